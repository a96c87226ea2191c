// Finding a picture's EXIF and XMP in its header: JPEG segments, PNG and
// WebP chunks and a TIFF's directories (HEIF boxes: HeifMetadata.h) are
// walked by their lengths, reading each piece's few header bytes and only the pieces that
// hold metadata. Every length is checked against the file before it is
// followed, walks have a fixed number of steps, and what is read for one
// piece is capped.
#include "HeaderDate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "HeifMetadata.h"
#include "PhotoFormat.h"

namespace fb {
namespace {

// The most read for one EXIF or XMP piece (an XMP packet may be larger than
// a JPEG segment in the other formats).
constexpr std::size_t kMaxPieceBytes = 1 << 20;
// Segments, chunks or boxes walked before a walk gives up.
constexpr int kMaxSteps = 100000;

constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};

using Bytes = std::vector<unsigned char>;

bool startsWith(std::span<const unsigned char> bytes, std::string_view prefix, std::size_t at = 0) {
    return bytes.size() >= at + prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// EXIF as the formats other than JPEG carry it: a TIFF structure, sometimes
// behind "Exif\0\0".
Bytes withoutExifHeader(Bytes exif) {
    if (startsWith(exif, kExifHeader)) {
        exif.erase(exif.begin(), exif.begin() + kExifHeader.size());
    }
    return exif;
}

std::optional<PhotoDate> dateOf(const MetadataPieces& found) {
    if (!found.exif.empty()) {
        MemorySource exif(found.exif);
        if (auto date = exifDateTaken(exif)) {
            return PhotoDate{*date, DateSource::Exif};
        }
    }
    if (auto date = xmpDateTaken(found.xmp)) {
        return PhotoDate{*date, DateSource::Xmp};
    }
    return std::nullopt;
}

// JPEG: the segments before the first scan, as libjpeg reads them (fill
// bytes before a marker, markers without a length).
MetadataPieces jpegMetadata(ByteSource& file) {
    MetadataPieces found;
    std::uint64_t pos = 2;
    bool exifSeen = false;
    bool xmpSeen = false;
    for (int step = 0; step < kMaxSteps && !(exifSeen && xmpSeen); ++step) {
        std::array<unsigned char, 4> head{};
        if (file.readAt(pos, head) < 2 || head[0] != 0xFF) {
            break;
        }
        if (head[1] == 0xFF) {
            ++pos;  // a fill byte
            continue;
        }
        const unsigned char marker = head[1];
        if (marker == 0xDA || marker == 0xD9) {
            break;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const std::size_t length = (std::size_t{head[2]} << 8) | head[3];
        if (length < 2) {
            break;
        }
        if (marker == 0xE1 && (!exifSeen || !xmpSeen)) {
            const Bytes payload = file.bytesAt(pos + 4, length - 2);
            if (payload.size() != length - 2) {
                break;
            }
            if (!exifSeen && startsWith(payload, kExifHeader)) {
                exifSeen = true;
                found.exif.assign(payload.begin() + kExifHeader.size(), payload.end());
            } else if (!xmpSeen && startsWith(payload, kXmpHeader)) {
                xmpSeen = true;
                found.xmp.assign(payload.begin() + kXmpHeader.size(), payload.end());
            }
        }
        pos += 2 + length;
    }
    return found;
}

// PNG: eXIf, and the XMP in an uncompressed iTXt chunk keyed
// "XML:com.adobe.xmp". Chunks after the picture data are read too (eXIf may
// stand there); the picture data is passed over.
MetadataPieces pngMetadata(ByteSource& file) {
    MetadataPieces found;
    std::uint64_t pos = 8;
    for (int step = 0; step < kMaxSteps; ++step) {
        std::array<unsigned char, 8> head{};
        if (file.readAt(pos, head) != head.size()) {
            break;
        }
        const std::uint32_t length = be32(head.data());
        const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
        if (type == "IEND" || length > 0x7FFFFFFFu) {
            break;
        }
        if (length <= kMaxPieceBytes) {
            if (type == "eXIf" && found.exif.empty()) {
                found.exif = withoutExifHeader(file.bytesAt(pos + 8, length));
            } else if (type == "iTXt" && found.xmp.empty()) {
                const Bytes text = file.bytesAt(pos + 8, length);
                constexpr std::string_view kKey{"XML:com.adobe.xmp\0", 18};
                // Keyword, compression flag and method, language, translated
                // keyword, then the text.
                if (startsWith(text, kKey) && text.size() > kKey.size() + 2 &&
                    text[kKey.size()] == 0) {
                    std::size_t at = kKey.size() + 2;
                    for (int nul = 0; nul < 2 && at < text.size(); ++at) {
                        nul += text[at] == 0;
                    }
                    found.xmp.assign(text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
                }
            }
        }
        if (!found.exif.empty() && !found.xmp.empty()) {
            break;
        }
        pos += std::uint64_t{12} + length;
    }
    return found;
}

// WebP: the RIFF chunks "EXIF" and "XMP ".
MetadataPieces webpMetadata(ByteSource& file) {
    MetadataPieces found;
    std::array<unsigned char, 12> riff{};
    if (file.readAt(0, riff) != riff.size()) {
        return found;
    }
    const std::uint64_t end = std::uint64_t{8} + le32(riff.data() + 4);
    std::uint64_t pos = 12;
    for (int step = 0; step < kMaxSteps && pos + 8 <= end; ++step) {
        std::array<unsigned char, 8> head{};
        if (file.readAt(pos, head) != head.size()) {
            break;
        }
        const std::string_view type(reinterpret_cast<const char*>(head.data()), 4);
        const std::uint32_t length = le32(head.data() + 4);
        if (length <= kMaxPieceBytes) {
            if (type == "EXIF" && found.exif.empty()) {
                found.exif = withoutExifHeader(file.bytesAt(pos + 8, length));
            } else if (type == "XMP " && found.xmp.empty()) {
                found.xmp = file.bytesAt(pos + 8, length);
            }
        }
        pos += std::uint64_t{8} + length + (length & 1);
    }
    return found;
}

// TIFF: the file is its own EXIF; XMP in IFD0's tag 700.
std::optional<PhotoDate> tiffDate(ByteSource& file) {
    if (auto date = exifDateTaken(file)) {
        return PhotoDate{*date, DateSource::Exif};
    }
    std::array<unsigned char, 8> header{};
    if (file.readAt(0, header) != header.size()) {
        return std::nullopt;
    }
    const bool little = header[0] == 'I';
    auto u16 = [&](const unsigned char* p) {
        return little ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
    };
    auto u32 = [&](const unsigned char* p) { return little ? le32(p) : be32(p); };
    const std::uint32_t first = u32(header.data() + 4);
    std::array<unsigned char, 2> countBytes{};
    if (file.readAt(first, countBytes) != countBytes.size()) {
        return std::nullopt;
    }
    const std::size_t count = std::min(1024, u16(countBytes.data()));
    const Bytes entries = file.bytesAt(std::uint64_t{first} + 2, 12 * count);
    for (std::size_t at = 0; at + 12 <= entries.size(); at += 12) {
        const unsigned char* entry = entries.data() + at;
        const auto type = u16(entry + 2);
        const std::uint32_t count = u32(entry + 4);
        if (u16(entry) == 700 && (type == 1 || type == 7) && count > 4 && count <= kMaxPieceBytes) {
            if (auto date = xmpDateTaken(file.bytesAt(u32(entry + 8), count))) {
                return PhotoDate{*date, DateSource::Xmp};
            }
            break;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<PhotoDate> metadataDateOf(ByteSource& file) {
    std::array<unsigned char, kSniffBytes> head{};
    const std::size_t got = file.readAt(0, head);
    switch (sniffPhotoFormat({head.data(), got})) {
        case PhotoFormat::Jpeg:
            return dateOf(jpegMetadata(file));
        case PhotoFormat::Png:
            return dateOf(pngMetadata(file));
        case PhotoFormat::WebP:
            return dateOf(webpMetadata(file));
        case PhotoFormat::Tiff:
            return tiffDate(file);
        case PhotoFormat::Heif:
            return dateOf(heifMetadata(file, kMaxPieceBytes));
        case PhotoFormat::Unknown:
            break;
    }
    return std::nullopt;
}

std::optional<PhotoDate> metadataDateOf(const std::string& path) {
    FileSource file(path);
    if (!file.isOpen()) {
        return std::nullopt;
    }
    return metadataDateOf(file);
}

}  // namespace fb
