// The items of a HEIF file's meta box: the item list (iinf) names the Exif
// item and the XMP one (a "mime" item of type application/rdf+xml), the
// location list (iloc) says where their bytes lie, in the file or in the meta
// box's idat. Every box and number is checked against the bytes it lies in.
#include "HeifMetadata.h"

#include <array>
#include <cstring>
#include <string_view>

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;

// A meta box lists items and where they lie; real ones are a few K.
constexpr std::size_t kMaxMetaBoxBytes = 4 << 20;
// Boxes walked, items and extents read, before a walk gives up.
constexpr int kMaxSteps = 100000;

// The first byte is widened before its shift because it would otherwise promote to int, where a
// value of 0x80 or more shifted by 24 overflows; the smaller shifts fit.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The length is given because the literal holds NULs; without it the view would end after the four
// letters.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};

// ISO base media boxes: a box's type, where its content starts and ends.
struct Box {
    // Points into the head buffer handed to boxAt, so it is good only until something else is read
    // into that buffer.
    std::string_view type;
    std::uint64_t content = 0;
    std::uint64_t end = 0;
};

// The box at `pos` of bytes that end at `limit`; false when it does not fit.
bool boxAt(ByteSource& file, std::uint64_t pos, std::uint64_t limit, Box& box,
           std::array<unsigned char, 16>& head) {
    if (pos + 8 > limit || file.readAt(pos, head) < 8) {
        return false;
    }
    box.type = std::string_view(reinterpret_cast<const char*>(head.data() + 4), 4);
    std::uint64_t size = be32(head.data());
    box.content = pos + 8;
    // A size of 1 means the real size follows the type as 64 bits, making the header 16 bytes
    // long. The second read starts at the same position, so box.type still shows the same four
    // letters.
    if (size == 1) {
        if (file.readAt(pos, head) < 16) {
            return false;
        }
        size = (std::uint64_t{be32(head.data() + 8)} << 32) | be32(head.data() + 12);
        box.content = pos + 16;
    } else if (size == 0) {
        size = limit - pos;  // to the end
    }
    // The size counts the header too. At pos 100 a size of 8 gives an empty box with content and
    // end both at 108, while a size of 5 is refused. After this test end lies past pos and within
    // limit, so a walk that steps to end moves forward.
    if (size < box.content - pos || size > limit - pos) {
        return false;
    }
    box.end = pos + size;
    return true;
}

// Reads big-endian numbers of 0, 2, 4 or 8 bytes from a box's bytes.
class BoxReader {
  public:
    BoxReader(std::span<const unsigned char> bytes, std::size_t at) : bytes_(bytes), at_(at) {}
    // A failure sticks: later reads give 0 or an empty view, so a caller can read a run of fields
    // and ask once at the end.
    bool ok() const { return ok_; }
    std::size_t at() const { return at_; }
    // Bytes 01 2C read with size 2 give 300. Size 0 gives 0 and moves nothing, which is how iloc's
    // absent fields are read; a size such as 3 marks the reader as failed.
    std::uint64_t number(std::size_t size) {
        if (size != 0 && size != 1 && size != 2 && size != 4 && size != 8) {
            ok_ = false;
        }
        if (!ok_ || bytes_.size() - at_ < size) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            value = (value << 8) | bytes_[at_ + i];
        }
        at_ += size;
        return value;
    }
    // A NUL-terminated string.
    std::string_view text() {
        if (!ok_) {
            return {};
        }
        const auto* start = bytes_.data() + at_;
        const auto* nul =
            static_cast<const unsigned char*>(std::memchr(start, 0, bytes_.size() - at_));
        if (nul == nullptr) {
            ok_ = false;
            return {};
        }
        // Steps past the NUL, which the returned view leaves out. The view borrows the reader's
        // bytes.
        at_ += static_cast<std::size_t>(nul - start) + 1;
        return {reinterpret_cast<const char*>(start), static_cast<std::size_t>(nul - start)};
    }

  private:
    std::span<const unsigned char> bytes_;
    std::size_t at_;
    bool ok_ = true;
};

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
struct ItemPlace {
    std::uint32_t id = 0;
    int method = 0;  // 0: in the file, 1: in the idat box
    std::vector<Extent> extents;
};

}  // namespace

// Walks the top-level boxes to the meta box, gathers item ids and places from its children in
// whatever order they stand, and joins the two by id only after that walk.
MetadataPieces heifMetadata(ByteSource& file, std::size_t maxPieceBytes) {
    MetadataPieces found;
    std::array<unsigned char, 16> head{};
    Box box;
    std::uint64_t pos = 0;
    // An upper limit used in place of the file's length; past the last box the walk ends because
    // boxAt reads fewer than 8 bytes. Half the range keeps pos + 8 from wrapping.
    const std::uint64_t fileEnd = UINT64_MAX / 2;
    bool meta = false;
    for (int step = 0; step < kMaxSteps && boxAt(file, pos, fileEnd, box, head); ++step) {
        if (box.type == "meta") {
            meta = true;
            break;
        }
        if (box.end <= pos) {
            break;
        }
        pos = box.end;
    }
    // The size is tested before the content is read into memory, so a huge claimed size costs
    // nothing. The extra 4 bytes are the version and flags.
    if (!meta || box.end - box.content > kMaxMetaBoxBytes + 4) {
        return found;
    }
    const std::uint64_t metaAt = box.content;
    const Bytes bytes = file.bytesAt(metaAt, static_cast<std::size_t>(box.end - box.content));
    MemorySource inMeta(bytes);
    // For both ids 0 means "not found yet", so an item numbered 0 is never picked up.
    std::uint32_t exifId = 0;
    std::uint32_t xmpId = 0;
    std::vector<ItemPlace> places;
    std::uint64_t idatAt = 0;
    std::uint64_t idatSize = 0;
    // A full box: version and flags, then the child boxes.
    for (std::uint64_t at = 4; boxAt(inMeta, at, bytes.size(), box, head) && box.end > at;
         at = box.end) {
        const std::span<const unsigned char> content(
            bytes.data() + box.content, static_cast<std::size_t>(box.end - box.content));
        if (box.type == "idat") {
            // Child positions count from the meta box's content, while the bytes are later read
            // from the file: with metaAt 40 and the idat content at 200, idatAt is 240.
            idatAt = metaAt + box.content;
            idatSize = box.end - box.content;
        } else if (box.type == "iinf" && !content.empty()) {
            BoxReader reader(content, 4);
            const std::uint64_t count = reader.number(content[0] == 0 ? 2 : 4);
            std::uint64_t entryAt = reader.at();
            // The entries need a box and head buffer of their own, since the outer loop still
            // steps by box.end.
            Box entry;
            std::array<unsigned char, 16> entryHead{};
            MemorySource inInfo(content);
            for (std::uint64_t i = 0; reader.ok() && i < count &&
                                      boxAt(inInfo, entryAt, content.size(), entry, entryHead);
                 ++i, entryAt = entry.end) {
                if (entry.type != "infe" || entry.end <= entryAt) {
                    break;
                }
                const auto infe =
                    content.subspan(static_cast<std::size_t>(entry.content),
                                    static_cast<std::size_t>(entry.end - entry.content));
                if (infe.empty() || infe[0] < 2) {
                    continue;  // versions 0 and 1 name no item type
                }
                BoxReader item(infe, 4);
                // Version 2 has a 16-bit id, later ones 32 bits. The fields lie one after another,
                // so the unused ones must be read too, to reach the type and the name.
                const auto id = static_cast<std::uint32_t>(item.number(infe[0] == 2 ? 2 : 4));
                (void)item.number(2);  // protection index
                const std::uint64_t type = item.number(4);
                (void)item.text();  // name
                if (!item.ok()) {
                    // The loop's step still moves to entry.end, so one malformed entry does not
                    // hide those after it.
                    continue;
                }
                // The type was read as a number, so the letters are turned into one the same way.
                // The first match wins.
                if (type == be32(reinterpret_cast<const unsigned char*>("Exif")) && exifId == 0) {
                    exifId = id;
                } else if (type == be32(reinterpret_cast<const unsigned char*>("mime")) &&
                           xmpId == 0 && item.text() == "application/rdf+xml" && item.ok()) {
                    xmpId = id;
                }
            }
        } else if (box.type == "iloc" && !content.empty()) {
            const int version = content[0];
            BoxReader reader(content, 4);
            const std::uint64_t sizes = reader.number(2);
            // Four nibbles give the byte widths of the fields below: 0x4480 means 4-byte offsets,
            // 4-byte lengths, 8-byte bases and no index.
            const std::size_t offsetSize = (sizes >> 12) & 15;
            const std::size_t lengthSize = (sizes >> 8) & 15;
            const std::size_t baseSize = (sizes >> 4) & 15;
            // Outside versions 1 and 2 the low nibble is ignored, and the width 0 makes the index
            // read below a no-op.
            const std::size_t indexSize = version == 1 || version == 2 ? sizes & 15 : 0;
            const std::uint64_t count = reader.number(version < 2 ? 2 : 4);
            for (std::uint64_t i = 0; reader.ok() && i < count && i < kMaxSteps; ++i) {
                ItemPlace place;
                place.id = static_cast<std::uint32_t>(reader.number(version < 2 ? 2 : 4));
                if (version == 1 || version == 2) {
                    place.method = static_cast<int>(reader.number(2) & 15);
                }
                (void)reader.number(2);  // data reference index
                const std::uint64_t base = reader.number(baseSize);
                const std::uint64_t extents = reader.number(2);
                for (std::uint64_t e = 0; reader.ok() && e < extents; ++e) {
                    (void)reader.number(indexSize);
                    const std::uint64_t offset = reader.number(offsetSize);
                    const std::uint64_t length = reader.number(lengthSize);
                    place.extents.push_back({base + offset, length});
                }
                // A place is kept only when its whole entry was read; places stored earlier stay
                // usable.
                if (reader.ok()) {
                    places.push_back(std::move(place));
                }
            }
        }
    }
    // Joins an item's extents in their listed order. A failing extent empties the whole result, so
    // a caller never sees part of an item.
    auto itemBytes = [&](std::uint32_t id) {
        Bytes item;
        for (const ItemPlace& place : places) {
            // A place with another method is passed over, not taken as a failure. Of several
            // usable places with the same id, the first is used.
            if (place.id != id || id == 0 || (place.method != 0 && place.method != 1)) {
                continue;
            }
            for (const Extent& extent : place.extents) {
                // Each piece added was no longer than the room left, so this subtraction cannot
                // wrap.
                if (extent.length > maxPieceBytes - item.size()) {
                    return Bytes{};
                }
                // Offset first, then length against what remains: this order avoids both a
                // wrapping sum and a wrapping difference. Without an idat box idatSize is 0, and
                // an extent with bytes in it is refused.
                if (place.method == 1 &&
                    (extent.offset > idatSize || extent.length > idatSize - extent.offset)) {
                    return Bytes{};
                }
                const std::uint64_t at = place.method == 1 ? idatAt + extent.offset : extent.offset;
                const Bytes piece = file.bytesAt(at, static_cast<std::size_t>(extent.length));
                if (piece.size() != extent.length) {
                    return Bytes{};
                }
                item.insert(item.end(), piece.begin(), piece.end());
            }
            break;
        }
        return item;
    };
    // The Exif item starts with the offset of the TIFF header after it.
    if (Bytes exif = itemBytes(exifId); exif.size() >= 4) {
        // An offset of 6 over "Exif\0\0" gives a skip of 10, straight to the TIFF header. The sum
        // is 64 bits wide, so a large offset cannot wrap round to a small skip.
        const std::uint64_t skip = std::uint64_t{4} + be32(exif.data());
        if (skip < exif.size()) {
            found.exif.assign(exif.begin() + static_cast<std::ptrdiff_t>(skip), exif.end());
            // With an offset of 0 the "Exif\0\0" header may still stand in front, and is dropped
            // here.
            if (found.exif.size() >= kExifHeader.size() &&
                std::memcmp(found.exif.data(), kExifHeader.data(), kExifHeader.size()) == 0) {
                found.exif.erase(found.exif.begin(), found.exif.begin() + kExifHeader.size());
            }
        }
    }
    found.xmp = itemBytes(xmpId);
    return found;
}

}  // namespace fb
