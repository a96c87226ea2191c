// EXIF: the kept fields read from a TIFF structure's directories (IFD0 and
// the EXIF and GPS directories it points to) and written afresh for the
// written picture. Every read is bounded by the bytes it was given: offsets
// and counts are checked in 64 bits before use, each directory is visited at
// most once, and values have fixed caps.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "KeptFields.h"
#include "Metadata.h"
#include "MetadataPayloads.h"

namespace fb {

using namespace metadatadetail;

namespace {

// Turns a TIFF block into lists of raw fields and builds a new EXIF payload from such lists.
// Reading checks the header, walks the first directory for kept tags and for the two pointers,
// then walks the directories those name. Values are copied as raw bytes in the source's byte
// order, so the writer must use the same order, carried along in littleEndian. Writing first
// settles every list, then works out directory sizes and offsets, and only then emits bytes; a
// field added after the sizes are known would make the offsets wrong.
constexpr std::uint16_t kTagOrientation = 0x0112;
constexpr std::uint16_t kTagExifPointer = 0x8769;
constexpr std::uint16_t kTagGpsPointer = 0x8825;
constexpr std::uint16_t kTagExifVersion = 0x9000;
constexpr std::uint16_t kTagColourSpace = 0xA001;
constexpr std::uint16_t kTagPixelWidth = 0xA002;
constexpr std::uint16_t kTagPixelHeight = 0xA003;

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeUndefined = 7;
// Accepted for pointers only. typeSize gives it 0, which makes forEachEntry treat the value as
// held in the entry, and that is where a single four-byte offset lies.
constexpr std::uint16_t kTypeIfd = 13;

// Bytes per value of a TIFF type; 0 for a type we do not copy.
std::size_t typeSize(std::uint16_t type) {
    switch (type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 0;
    }
}

// Reads integers in the block's byte order. A read that does not fit gives nullopt rather than a
// partial value, so callers can pass offsets straight from the file.
class TiffReader {
  public:
    TiffReader(std::span<const unsigned char> tiff, bool little) : tiff_(tiff), little_(little) {}

    std::optional<std::uint32_t> u16(std::uint64_t at) const {
        // The first test keeps the subtraction from wrapping when `at` lies past the end.
        if (at > tiff_.size() || tiff_.size() - at < 2) {
            return std::nullopt;
        }
        const auto i = static_cast<std::size_t>(at);
        return little_ ? tiff_[i] | (tiff_[i + 1] << 8) : (tiff_[i] << 8) | tiff_[i + 1];
    }
    std::optional<std::uint32_t> u32(std::uint64_t at) const {
        const auto a = u16(at);
        const auto b = u16(at + 2);
        if (!a || !b) {
            return std::nullopt;
        }
        // The half at the lower address is the low one in little-endian order and the high one in
        // big-endian: bytes 08 00 00 00 read as 8 when little, as 0x08000000 when big.
        return little_ ? (*b << 16) | *a : (*a << 16) | *b;
    }
    std::span<const unsigned char> bytes() const { return tiff_; }

  private:
    std::span<const unsigned char> tiff_;
    bool little_;
};

struct RawEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint64_t valueAt;  // where the value's bytes start
    std::uint64_t size;     // count x type size (0 for an unknown type)
};

// Calls `visit` for each entry of the directory at `offset` that lies within
// the block.
template <typename Visit>
void forEachEntry(const TiffReader& tiff, std::uint64_t offset, Visit visit) {
    const auto count = tiff.u16(offset);
    if (!count) {
        return;
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
        // A directory is a two-byte count followed by 12-byte entries: tag at 0, type at 2, count
        // at 4, value or offset at 8. Entry 2 of a directory at 8 thus starts at 8 + 2 + 24 = 34.
        const std::uint64_t at = offset + 2 + 12 * std::uint64_t{i};
        const auto tag = tiff.u16(at);
        const auto type = tiff.u16(at + 2);
        const auto n = tiff.u32(at + 4);
        const auto inlineOrOffset = tiff.u32(at + 8);
        if (!tag || !type || !n || !inlineOrOffset) {
            return;  // the directory runs past the block
        }
        RawEntry entry{static_cast<std::uint16_t>(*tag), static_cast<std::uint16_t>(*type), *n, 0,
                       0};
        entry.size = std::uint64_t{*n} * typeSize(entry.type);
        // Values of up to four bytes sit in the entry itself, longer ones at the offset it holds.
        // Two SHORTs (4 bytes) are inline; three (6 bytes) are elsewhere. The offset is not
        // checked here: whoever reads the value must do that.
        entry.valueAt = entry.size <= 4 ? at + 8 : std::uint64_t{*inlineOrOffset};
        visit(entry);
    }
}

// Copies an entry's value out of the block. Unknown types and zero counts both arrive with size 0
// and are refused, as are values over the cap or reaching past the block, before anything is
// allocated.
std::optional<TiffField> fieldOf(const TiffReader& tiff, const RawEntry& entry) {
    if (entry.size == 0 || entry.size > kMaxFieldBytes) {
        return std::nullopt;
    }
    const auto bytes = tiff.bytes();
    if (entry.valueAt > bytes.size() || bytes.size() - entry.valueAt < entry.size) {
        return std::nullopt;
    }
    TiffField field{entry.tag, entry.type, entry.count, {}};
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(entry.valueAt);
    field.value.assign(from, from + static_cast<std::ptrdiff_t>(entry.size));
    return field;
}

// Reads a directory offset, requiring a single LONG or IFD value. The offset itself may still
// point past the block; forEachEntry then finds no count there and visits nothing.
std::optional<std::uint32_t> pointerOf(const TiffReader& tiff, const RawEntry& entry) {
    if ((entry.type != kTypeLong && entry.type != kTypeIfd) || entry.count != 1) {
        return std::nullopt;
    }
    return tiff.u32(entry.valueAt);
}

// Sorted by tag, the first of equal tags kept, as a directory must be.
void sortUnique(std::vector<TiffField>& fields) {
    // The sort must be stable: unique keeps the first of each run, which is then the field that
    // came first in the list. Callers that append fields rely on this, as an earlier field wins
    // over an appended one with the same tag.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    fields.erase(std::unique(fields.begin(), fields.end(),
                             [](const TiffField& a, const TiffField& b) { return a.tag == b.tag; }),
                 fields.end());
}

}  // namespace

ExifFields readExif(std::span<const unsigned char> tiff, bool keepGps) {
    ExifFields exif;
    // The TIFF header takes eight bytes: the byte order mark, the number 42 and the offset of the
    // first directory.
    if (tiff.size() < 8) {
        return exif;
    }
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        exif.littleEndian = true;
    } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
        return exif;
    }
    const TiffReader reader(tiff, exif.littleEndian);
    const auto first = reader.u32(4);
    if (reader.u16(2) != 42u || !first) {
        return exif;
    }
    std::optional<std::uint32_t> photoAt;
    std::optional<std::uint32_t> gpsAt;
    forEachEntry(reader, *first, [&](const RawEntry& entry) {
        if (entry.tag == kTagOrientation && (entry.type == kTypeShort || entry.type == kTypeLong) &&
            entry.count >= 1) {
            const auto value =
                entry.type == kTypeShort ? reader.u16(entry.valueAt) : reader.u32(entry.valueAt);
            // A value is taken only while the orientation is still 1, so the first one from 2 to 8
            // stays. Values outside 1 to 8 are ignored.
            if (value && *value >= 1 && *value <= 8 && exif.orientation == 1) {
                exif.orientation = static_cast<int>(*value);
            }
        } else if (entry.tag == kTagExifPointer) {
            // The first usable pointer wins; one with a wrong type or count leaves this empty, so
            // a later entry can still supply it.
            photoAt = photoAt ? photoAt : pointerOf(reader, entry);
        } else if (entry.tag == kTagGpsPointer) {
            gpsAt = gpsAt ? gpsAt : pointerOf(reader, entry);
        } else if (kept(kImageTags, entry.tag)) {
            if (auto field = fieldOf(reader, entry)) {
                exif.image.push_back(std::move(*field));
            }
        }
    });
    // Each directory is read once and points nowhere further, so a block
    // whose pointers run in circles is read like any other.
    if (photoAt && *photoAt != *first) {
        forEachEntry(reader, *photoAt, [&](const RawEntry& entry) {
            if (kept(kPhotoTags, entry.tag)) {
                if (auto field = fieldOf(reader, entry)) {
                    exif.photo.push_back(std::move(*field));
                }
            }
        });
    }
    // The GPS directory must differ from both others, or its entries would be read a second time
    // under another meaning.
    if (keepGps && gpsAt && *gpsAt != *first && (!photoAt || *gpsAt != *photoAt)) {
        forEachEntry(reader, *gpsAt, [&](const RawEntry& entry) {
            if (entry.tag <= 0x001F) {
                if (auto field = fieldOf(reader, entry)) {
                    exif.gps.push_back(std::move(*field));
                }
            }
        });
    }
    sortUnique(exif.image);
    sortUnique(exif.photo);
    sortUnique(exif.gps);
    return exif;
}

namespace {

class TiffWriter {
  public:
    explicit TiffWriter(bool little) : little_(little) {}
    void u16(std::uint32_t v) {
        if (little_) {
            out_.push_back(static_cast<unsigned char>(v));
            out_.push_back(static_cast<unsigned char>(v >> 8));
        } else {
            out_.push_back(static_cast<unsigned char>(v >> 8));
            out_.push_back(static_cast<unsigned char>(v));
        }
    }
    void u32(std::uint32_t v) {
        if (little_) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    }
    std::vector<unsigned char>& out() { return out_; }
    bool little() const { return little_; }

  private:
    bool little_;
    std::vector<unsigned char> out_;
};

// Builds a SHORT field with its bytes already in the output order, since writeDirectory copies
// values without converting them.
TiffField shortField(bool little, std::uint16_t tag, std::uint16_t value) {
    TiffField field{tag, kTypeShort, 1, {}};
    field.value = little ? std::vector<unsigned char>{static_cast<unsigned char>(value),
                                                      static_cast<unsigned char>(value >> 8)}
                         : std::vector<unsigned char>{static_cast<unsigned char>(value >> 8),
                                                      static_cast<unsigned char>(value)};
    return field;
}

TiffField longField(bool little, std::uint16_t tag, std::uint32_t value) {
    TiffField field{tag, kTypeLong, 1, {}};
    for (int i = 0; i < 4; ++i) {
        // For 640 (0x0280) the shifts 0, 8, 16, 24 give 80 02 00 00 in little-endian order; 24,
        // 16, 8, 0 give 00 00 02 80 in big-endian.
        const int shift = little ? 8 * i : 8 * (3 - i);
        field.value.push_back(static_cast<unsigned char>(value >> shift));
    }
    return field;
}

// Must agree with what writeDirectory emits, as the offsets of later directories are computed from
// it. Two fields, one of them with a 5-byte value, take 2 + 24 + 4 + 6 = 36 bytes: the long value
// is padded to an even length.
std::size_t directoryBytes(const std::vector<TiffField>& fields) {
    std::size_t bytes = 2 + 12 * fields.size() + 4;
    for (const TiffField& field : fields) {
        if (field.value.size() > 4) {
            bytes += field.value.size() + field.value.size() % 2;
        }
    }
    return bytes;
}

// Writes a directory at the writer's end (which must be `at`), its values
// after it; no next directory.
void writeDirectory(TiffWriter& w, const std::vector<TiffField>& fields, std::size_t at) {
    // Long values start after the entries and the four-byte link to a next directory. Both `at`
    // and this offset count from the byte order mark, so they are six less than the index in the
    // output, which begins with the EXIF prefix.
    std::size_t data = at + 2 + 12 * fields.size() + 4;
    w.u16(static_cast<std::uint32_t>(fields.size()));
    for (const TiffField& field : fields) {
        w.u16(field.tag);
        w.u16(field.type);
        w.u32(field.count);
        if (field.value.size() <= 4) {
            auto& out = w.out();
            out.insert(out.end(), field.value.begin(), field.value.end());
            // A short value stands at the front of its four-byte slot in either byte order, with
            // the padding after it.
            out.insert(out.end(), 4 - field.value.size(), 0);
        } else {
            w.u32(static_cast<std::uint32_t>(data));
            data += field.value.size() + field.value.size() % 2;
        }
    }
    w.u32(0);
    // This pass must take the fields in the same order and pad them the same way as the one above,
    // which has already written their offsets.
    for (const TiffField& field : fields) {
        if (field.value.size() > 4) {
            auto& out = w.out();
            out.insert(out.end(), field.value.begin(), field.value.end());
            if (field.value.size() % 2 != 0) {
                out.push_back(0);
            }
        }
    }
}

}  // namespace

namespace metadatadetail {

// The EXIF segment's payload; empty when there is nothing to say.
std::vector<unsigned char> exifPayload(const ExifFields& exif, const MetadataTarget& target) {
    const bool little = exif.littleEndian;
    std::vector<TiffField> photo;
    std::optional<TiffField> sourceColourSpace;
    for (const TiffField& field : exif.photo) {
        if (field.tag == kTagColourSpace) {
            // Held back for two reasons: a colour space alone does not call for a photo directory,
            // and left in the list it would win over the sRGB value appended below when sortUnique
            // drops duplicates.
            sourceColourSpace = field;
        } else {
            photo.push_back(field);
        }
    }
    const int orientation =
        target.orientation >= 1 && target.orientation <= 8 ? target.orientation : 1;
    // The version alone says nothing about the photo.
    const bool photoSays = std::any_of(photo.begin(), photo.end(),
                                       [](const TiffField& f) { return f.tag != kTagExifVersion; });
    if (!photoSays) {
        // An empty list from here on means no photo directory and no pointer to one.
        photo.clear();
    }
    // Orientation 1 is what a reader assumes without EXIF, so it needs no segment of its own.
    if (exif.image.empty() && photo.empty() && exif.gps.empty() && orientation == 1) {
        return {};
    }
    if (!photo.empty()) {
        const bool hasVersion = std::any_of(photo.begin(), photo.end(), [](const TiffField& f) {
            return f.tag == kTagExifVersion;
        });
        if (!hasVersion) {
            photo.push_back(TiffField{kTagExifVersion, kTypeUndefined, 4, {'0', '2', '3', '2'}});
        }
        // An sRGB target replaces whatever the source declared; otherwise the source's own entry,
        // if any, is carried over.
        if (target.srgb) {
            photo.push_back(shortField(little, kTagColourSpace, 1));
        } else if (sourceColourSpace) {
            photo.push_back(*sourceColourSpace);
        }
        photo.push_back(
            longField(little, kTagPixelWidth, static_cast<std::uint32_t>(target.width)));
        photo.push_back(
            longField(little, kTagPixelHeight, static_cast<std::uint32_t>(target.height)));
        sortUnique(photo);
    }
    std::vector<TiffField> image = exif.image;
    // readExif takes orientation and both pointers out before it looks at the kept tags, so its
    // image list has no earlier copy that could win over these.
    image.push_back(shortField(little, kTagOrientation, static_cast<std::uint16_t>(orientation)));
    // Pointers first with a placeholder: their values depend on the sizes.
    if (!photo.empty()) {
        image.push_back(longField(little, kTagExifPointer, 0));
    }
    if (!exif.gps.empty()) {
        image.push_back(longField(little, kTagGpsPointer, 0));
    }
    sortUnique(image);
    const std::size_t imageAt = 8;
    // The image directory follows the eight-byte header. With just an orientation and a photo
    // pointer it takes 2 + 24 + 4 = 30 bytes, which puts the photo directory at 38.
    const std::size_t photoAt = imageAt + directoryBytes(image);
    const std::size_t gpsAt = photoAt + (photo.empty() ? 0 : directoryBytes(photo));
    for (TiffField& field : image) {
        if (field.tag == kTagExifPointer) {
            // A LONG replaces a LONG under the same tag, so neither the directory's size nor its
            // sort order changes and the offsets stay valid.
            field = longField(little, kTagExifPointer, static_cast<std::uint32_t>(photoAt));
        } else if (field.tag == kTagGpsPointer) {
            field = longField(little, kTagGpsPointer, static_cast<std::uint32_t>(gpsAt));
        }
    }
    TiffWriter w(little);
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    const std::string_view header{"Exif\0\0", 6};
    w.out().insert(w.out().end(), header.begin(), header.end());
    w.out().push_back(little ? 'I' : 'M');
    w.out().push_back(little ? 'I' : 'M');
    w.u16(42);
    w.u32(static_cast<std::uint32_t>(imageAt));
    writeDirectory(w, image, imageAt);
    if (!photo.empty()) {
        writeDirectory(w, photo, photoAt);
    }
    if (!exif.gps.empty()) {
        writeDirectory(w, exif.gps, gpsAt);
    }
    // out() returns a reference, so without the move the whole payload would be copied.
    return std::move(w.out());
}

// Removes the largest value of the three lists; false when there is none.
bool dropLargestField(ExifFields& exif) {
    // Each call removes one field, so a caller can repeat it to shrink the payload step by step
    // until false says that all three lists are empty.
    std::vector<TiffField>* from = nullptr;
    std::size_t index = 0;
    std::size_t largest = 0;
    for (std::vector<TiffField>* list : {&exif.image, &exif.photo, &exif.gps}) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            // The null test lets the first field be chosen even if its value is empty. The strict
            // comparison settles ties for the field met first: with sizes 8 and 20 in image and 20
            // in photo, the image field goes.
            if (from == nullptr || (*list)[i].value.size() > largest) {
                from = list;
                index = i;
                largest = (*list)[i].value.size();
            }
        }
    }
    if (from == nullptr) {
        return false;
    }
    from->erase(from->begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

}  // namespace metadatadetail

}  // namespace fb
