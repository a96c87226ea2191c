// The whole photo's metadata: what is read (a JPEG's first EXIF, XMP and
// Photoshop segments before its first scan; the blobs libvips hands over for
// other formats) and what is written (one segment each for EXIF, XMP and
// IPTC, each leaving out its largest values until it fits). The formats'
// readers and writers are Exif.cpp, Xmp.cpp and Iptc.cpp; what they keep is
// KeptFields.h.
#include "Metadata.h"

#include <algorithm>
#include <type_traits>

#include "MetadataPayloads.h"

namespace fb {

using namespace metadatadetail;

// Gathers a photo's EXIF, XMP and IPTC into one PhotoMetadata, and turns such a value back into
// JPEG segments. The two read functions only find where each block starts and hand it to its
// format's reader: a JPEG is searched segment by segment, while other formats arrive as three
// separate blobs. metadataSegments goes the other way on its own copies: it has each payload
// built, and while one is too large it drops the largest value and builds again.
PhotoMetadata readJpegMetadata(std::span<const unsigned char> jpeg, bool keepGps) {
    PhotoMetadata metadata;
    bool exifSeen = false;
    bool xmpSeen = false;
    bool iptcSeen = false;
    (void)forEachHeaderSegment(
        jpeg, [&](unsigned char marker, std::span<const unsigned char> payload) {
            // The flag, not the result, marks EXIF as found, so a first block that yields no
            // fields still shuts out later ones. The prefix length is spelled out because the
            // literal holds NULs, which would otherwise end it at "Exif".
            if (marker == kJpegApp1 && !exifSeen && startsWith(payload, {"Exif\0\0", 6})) {
                exifSeen = true;
                metadata.exif = readExif(payload.subspan(6), keepGps);
            } else if (marker == kJpegApp1 && !xmpSeen && startsWith(payload, kXmpHeader)) {
                xmpSeen = true;
                metadata.xmp = readXmp(payload.subspan(kXmpHeader.size()));
            } else if (marker == kJpegApp13 && !iptcSeen && startsWith(payload, kPhotoshopHeader)) {
                iptcSeen = true;
                // The header stays on here, unlike for EXIF and XMP, since readIptc accepts
                // Photoshop resources with it.
                metadata.iptc = readIptc(payload);
            }
            return !(exifSeen && xmpSeen && iptcSeen);
        });
    return metadata;
}

namespace {

bool isTiffHeader(std::span<const unsigned char> bytes) {
    return startsWith(bytes, {"II*\0", 4}) || startsWith(bytes, {"MM\0*", 4});
}

// The TIFF structure in an EXIF blob, however it is wrapped.
std::span<const unsigned char> tiffOfExifBlob(std::span<const unsigned char> blob) {
    if (startsWith(blob, {"Exif\0\0", 6})) {
        return blob.subspan(6);
    }
    if (isTiffHeader(blob)) {
        return blob;
    }
    // HEIF: a four-byte offset from its end to the TIFF header.
    if (blob.size() >= 4) {
        const std::uint64_t offset =
            (std::uint64_t{blob[0]} << 24) | (blob[1] << 16) | (blob[2] << 8) | blob[3];
        // Comparing with the size less the four offset bytes keeps the subspan in bounds, and the
        // check above keeps that subtraction from wrapping. For 00 00 00 06 followed by "Exif\0\0"
        // and "MM\0*", the offset is 6 and the TIFF header is found at byte 4 + 6 = 10.
        if (offset <= blob.size() - 4) {
            const auto rest = blob.subspan(4 + static_cast<std::size_t>(offset));
            if (isTiffHeader(rest)) {
                return rest;
            }
        }
        // The offset did not lead to a TIFF header, so the bytes straight after it are tried, with
        // and without the EXIF prefix.
        const auto after = blob.subspan(4);
        if (startsWith(after, {"Exif\0\0", 6})) {
            return after.subspan(6);
        }
        if (isTiffHeader(after)) {
            return after;
        }
    }
    return {};
}

}  // namespace

PhotoMetadata readMetadataBlobs(std::span<const unsigned char> exif,
                                std::span<const unsigned char> xmp,
                                std::span<const unsigned char> iptc, bool keepGps) {
    PhotoMetadata metadata;
    metadata.exif = readExif(tiffOfExifBlob(exif), keepGps);
    if (startsWith(xmp, kXmpHeader)) {
        xmp = xmp.subspan(kXmpHeader.size());
    }
    metadata.xmp = readXmp(xmp);
    metadata.iptc = readIptc(iptc);
    return metadata;
}

namespace {

// Counts content only; for XMP that is the text and language of all items together. The number
// just ranks values, as the fit is judged on the finished payload.
template <typename T>
std::size_t valueBytes(const T& value) {
    if constexpr (std::is_same_v<T, IptcDataset>) {
        return value.value.size();
    } else {
        std::size_t bytes = 0;
        for (const XmpItem& item : value.items) {
            bytes += item.text.size() + item.lang.size();
        }
        return bytes;
    }
}

// Of equally large values the first goes, and an XMP property goes with all its items. Each call
// on a filled list shortens it by one, which is what ends the loops in metadataSegments.
template <typename T>
void dropLargest(std::vector<T>& values) {
    auto largest = std::max_element(values.begin(), values.end(), [](const T& a, const T& b) {
        return valueBytes(a) < valueBytes(b);
    });
    if (largest != values.end()) {
        values.erase(largest);
    }
}

}  // namespace

std::vector<JpegSegment> metadataSegments(const PhotoMetadata& metadata,
                                          const MetadataTarget& target) {
    std::vector<JpegSegment> segments;
    ExifFields exif = metadata.exif;
    for (;;) {
        std::vector<unsigned char> payload = exifPayload(exif, target);
        if (payload.size() <= kMaxSegmentPayload) {
            if (!payload.empty()) {
                segments.push_back({kJpegApp1, std::move(payload)});
            }
            break;
        }
        // Still too large with no field left to drop: no EXIF segment is written.
        if (!dropLargestField(exif)) {
            break;
        }
    }
    std::vector<XmpValue> xmp = metadata.xmp;
    while (!xmp.empty()) {
        std::vector<unsigned char> payload = xmpPayload(xmp);
        if (payload.size() <= kMaxSegmentPayload) {
            segments.push_back({kJpegApp1, std::move(payload)});
            break;
        }
        dropLargest(xmp);
    }
    std::vector<IptcDataset> iptc = metadata.iptc;
    while (!iptc.empty()) {
        std::vector<unsigned char> payload = iptcPayload(iptc);
        if (payload.empty()) {
            break;
        }
        if (payload.size() <= kMaxSegmentPayload) {
            segments.push_back({kJpegApp13, std::move(payload)});
            break;
        }
        dropLargest(iptc);
    }
    return segments;
}

}  // namespace fb
