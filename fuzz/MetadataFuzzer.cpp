// The metadata readers and writers on any bytes: a JPEG stream's segments
// (kept metadata, and the stream stripped of it), a bare EXIF/TIFF block, an
// XMP packet, IPTC data, and libvips-style blobs. Whatever the bytes, nothing
// may crash, leak or read outside them; and
// - the segments written for what was read fit their length fields, and read
//   back to what they were written from (a second round writes the same
//   bytes);
// - a stripped stream is no longer than the stream, holds no EXIF, XMP, IPTC
//   or comment segment before its picture, and stripping it again changes
//   nothing;
// - a date taken, read from any picture's header or from EXIF or XMP alone,
//   is a date of the calendar.
// The first byte chooses the reader; the rest is its input. The date of the
// input as a whole picture file is read whatever the first byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "FuzzCheck.h"
#include "HeaderDate.h"
#include "JpegSegments.h"
#include "Metadata.h"
#include "TakenDate.h"

namespace {

using Bytes = std::vector<unsigned char>;
using fb::JpegSegment;
using fb::MetadataTarget;
using fb::PhotoMetadata;

void checkSegmentsRoundTrip(const PhotoMetadata& metadata) {
    for (const MetadataTarget target :
         {MetadataTarget{640, 480, 1, true}, MetadataTarget{1, 65535, 6, false}}) {
        const std::vector<JpegSegment> first = fb::metadataSegments(metadata, target);
        FB_CHECK(first.size() <= 3, "at most an EXIF, an XMP and an IPTC segment", "");
        for (const JpegSegment& segment : first) {
            FB_CHECK(segment.payload.size() <= fb::kMaxSegmentPayload,
                     "every segment fits its length field", std::to_string(segment.payload.size()));
            FB_CHECK(segment.marker == fb::kJpegApp1 || segment.marker == fb::kJpegApp13,
                     "only APP1 and APP13 segments are written", "");
        }
        Bytes jpeg = {0xFF, 0xD8};
        fb::appendSegments(first, jpeg);
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
        const PhotoMetadata again = fb::readJpegMetadata(jpeg, true);
        FB_CHECK(fb::metadataSegments(again, target) == first,
                 "written segments read back to what they were written from", "");
    }
}

bool holdsMetadataSegment(std::span<const unsigned char> jpeg) {
    bool found = false;
    (void)fb::forEachHeaderSegment(jpeg, [&](unsigned char marker, std::span<const unsigned char>) {
        found = found || marker == fb::kJpegApp1 || marker == fb::kJpegApp13 ||
                marker == fb::kJpegComment;
        return !found;
    });
    return found;
}

void checkStrip(std::span<const unsigned char> jpeg) {
    const fb::StrippedJpeg stripped = fb::stripJpegMetadata(jpeg);
    if (stripped.status != fb::JpegStatus::Ok) {
        FB_CHECK(stripped.bytes.empty(), "a failed strip gives no bytes", "");
        return;
    }
    FB_CHECK(stripped.bytes.size() <= jpeg.size(), "stripping never adds bytes",
             std::to_string(stripped.bytes.size()) + " > " + std::to_string(jpeg.size()));
    FB_CHECK(stripped.orientation >= 1 && stripped.orientation <= 8, "an orientation is 1..8",
             std::to_string(stripped.orientation));
    FB_CHECK(stripped.insertAt >= 2 && stripped.insertAt <= stripped.bytes.size(),
             "the insertion point lies in the stream", std::to_string(stripped.insertAt));
    FB_CHECK(!holdsMetadataSegment(stripped.bytes), "a stripped stream holds no metadata", "");
    const fb::StrippedJpeg twice = fb::stripJpegMetadata(stripped.bytes);
    FB_CHECK(twice.status == fb::JpegStatus::Ok && twice.bytes == stripped.bytes,
             "stripping a stripped stream changes nothing", "");
    // The kept metadata goes in where a writer puts it, and the stream still
    // walks.
    const std::vector<JpegSegment> segments = fb::metadataSegments(
        fb::readJpegMetadata(jpeg, false),
        MetadataTarget{stripped.width, stripped.height, stripped.orientation, false});
    const Bytes with = fb::withSegments(stripped.bytes, segments);
    FB_CHECK(with.size() == stripped.bytes.size() + fb::segmentFileBytes(segments),
             "inserting segments adds exactly their bytes", "");
}

void checkDate(const std::optional<fb::TakenDate>& date) {
    if (!date) {
        return;
    }
    const bool valid = date->year >= 1 && date->year <= 9999 && date->month >= 1 &&
                       date->month <= 12 && date->day >= 1 && date->day <= 31 && date->hour >= 0 &&
                       date->hour <= 23 && date->minute >= 0 && date->minute <= 59 &&
                       date->second >= 0 && date->second <= 60 && date->nanosecond >= 0 &&
                       date->nanosecond < 1000000000 &&
                       (!date->offsetMinutes ||
                        (*date->offsetMinutes > -24 * 60 && *date->offsetMinutes < 24 * 60));
    FB_CHECK(valid, "a date read is a date of the calendar", fb::isoText(*date));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const unsigned char> input(data + 1, size - 1);
    PhotoMetadata metadata;
    switch (data[0] % 5) {
        case 0:
            metadata = fb::readJpegMetadata(input, true);
            checkStrip(input);
            break;
        case 1: {
            metadata.exif = fb::readExif(input, true);
            fb::MemorySource tiff(input);
            checkDate(fb::exifDateTaken(tiff));
            break;
        }
        case 2:
            metadata.xmp = fb::readXmp(input);
            checkDate(fb::xmpDateTaken(input));
            break;
        case 3:
            metadata.iptc = fb::readIptc(input);
            break;
        default: {
            // Three blobs, their sizes in the first two bytes of each.
            std::span<const unsigned char> rest = input;
            std::span<const unsigned char> blobs[3];
            for (auto& blob : blobs) {
                if (rest.size() < 2) {
                    break;
                }
                const std::size_t length =
                    std::min<std::size_t>((rest[0] << 8) | rest[1], rest.size() - 2);
                blob = rest.subspan(2, length);
                rest = rest.subspan(2 + length);
            }
            metadata = fb::readMetadataBlobs(blobs[0], blobs[1], blobs[2], data[0] % 2 == 0);
            break;
        }
    }
    checkSegmentsRoundTrip(metadata);
    fb::MemorySource file(input);
    if (const auto date = fb::metadataDateOf(file)) {
        checkDate(date->date);
    }
    return 0;
}
