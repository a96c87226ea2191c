// The segments of a JPEG stream around its picture: the application segments
// a written JPEG carries besides the picture (metadata), where they go, and a
// walk over a stream's segments that tells them from the ones the decoder
// needs, without decoding anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "JpegStatus.h"

namespace fb {

inline constexpr unsigned char kJpegApp0 = 0xE0;
inline constexpr unsigned char kJpegApp1 = 0xE1;   // EXIF, XMP
inline constexpr unsigned char kJpegApp2 = 0xE2;   // ICC profile chunks
inline constexpr unsigned char kJpegApp13 = 0xED;  // Photoshop resources (IPTC)
inline constexpr unsigned char kJpegApp14 = 0xEE;  // Adobe (colour transform)
inline constexpr unsigned char kJpegComment = 0xFE;

// The most a segment's length field can count besides itself.
inline constexpr std::size_t kMaxSegmentPayload = 65533;

// A segment to write: its marker (0xE0..0xEF, 0xFE) and payload.
struct JpegSegment {
    unsigned char marker = 0;
    std::vector<unsigned char> payload;  // at most kMaxSegmentPayload bytes
    bool operator==(const JpegSegment&) const = default;
};

// The bytes the segments add to a file: 0xFF, marker, two length bytes and
// the payload of each.
[[nodiscard]] std::size_t segmentFileBytes(std::span<const JpegSegment> segments);

// The segments as they stand in a file, appended to `out`.
void appendSegments(std::span<const JpegSegment> segments, std::vector<unsigned char>& out);

// Where a writer puts its metadata segments: right after the start-of-image
// marker and a JFIF APP0 segment that directly follows it. This is where
// libjpeg's jpeg_write_marker puts segments written right after
// jpeg_start_compress. 0 when `jpeg` does not start with a start-of-image
// marker.
[[nodiscard]] std::size_t segmentInsertionOffset(std::span<const unsigned char> jpeg);

// `jpeg` with the segments inserted at segmentInsertionOffset(): the bytes a
// libjpeg encode would have given with the segments written through
// jpeg_write_marker. Empty when `jpeg` does not start with a start-of-image
// marker.
[[nodiscard]] std::vector<unsigned char> withSegments(std::span<const unsigned char> jpeg,
                                                      std::span<const JpegSegment> segments);

// A JPEG stream with its metadata taken out and the picture left exactly as
// it is: the same markers, tables, frame and compressed data, byte for byte.
struct StrippedJpeg {
    // NotJpeg: no start-of-image marker; Corrupt: a segment before the first
    // scan is malformed or cut off (what is metadata cannot be told).
    JpegStatus status = JpegStatus::Ok;
    std::vector<unsigned char> bytes;
    // The first EXIF segment's orientation (1..8, 1 when none), as the
    // decoder takes it, and the frame's stored size.
    int orientation = 1;
    int width = 0;
    int height = 0;
    // Where metadata segments go into `bytes` (segmentInsertionOffset).
    std::size_t insertAt = 0;
};

// Keeps what decoding and showing the picture needs: every marker that is not
// an application segment or a comment, the JFIF APP0 segment (without a
// thumbnail), the ICC profile's APP2 chunks and the Adobe APP14 segment.
// Everything else goes: EXIF and XMP (APP1), IPTC (APP13), MPF and FlashPix
// (APP2), maker segments, comments, bytes between segments that are no
// marker (which the decoder skips), and whatever follows the end-of-image
// marker (appended pictures, videos, trailers), wherever they stand. A
// stream cut off inside its compressed data is kept to its end, as a byte
// copy would be; other bytes after the first scan that are not a segment are
// kept as compressed data, as a decoder skips over them. A stripped stream is
// one a strip leaves as it is; damage that keeps changing what reads as a
// segment pass after pass makes the stream Corrupt.
[[nodiscard]] StrippedJpeg stripJpegMetadata(std::span<const unsigned char> jpeg);

// Calls `visit(marker, payload)` for each segment with a length before the
// first scan, in order, passing over bytes between segments as libjpeg
// does; stops early when `visit` returns false. False when the stream does
// not start with a start-of-image marker or a segment is malformed before
// the first scan.
template <typename Visit>
bool forEachHeaderSegment(std::span<const unsigned char> jpeg, Visit visit);

namespace jpegsegments {
// One step of the walk: the segment at `pos` (its 0xFF), or false.
struct Step {
    unsigned char marker = 0;
    std::size_t start = 0;        // offset of its first 0xFF (fill bytes included)
    std::size_t payloadAt = 0;    // after the length field
    std::size_t payloadSize = 0;  // length field less 2
    std::size_t end = 0;          // after the payload
    bool standalone = false;      // no length field (RSTn, TEM)
};
bool stepAt(std::span<const unsigned char> jpeg, std::size_t pos, Step& step);
// Where libjpeg finds the next marker after the start of image or a segment
// with a length (next_marker): past bytes other than 0xFF and past 0xFF runs
// that end in a stuffed zero, which it skips with a warning. `pos` itself
// when a marker starts there; the size of `jpeg` when none follows.
std::size_t nextMarkerAt(std::span<const unsigned char> jpeg, std::size_t pos);
}  // namespace jpegsegments

template <typename Visit>
bool forEachHeaderSegment(std::span<const unsigned char> jpeg, Visit visit) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return false;
    }
    std::size_t pos = 2;
    bool afterSegment = true;  // the start of image counts as one
    for (;;) {
        if (afterSegment) {
            pos = jpegsegments::nextMarkerAt(jpeg, pos);
        }
        jpegsegments::Step step;
        if (!jpegsegments::stepAt(jpeg, pos, step)) {
            return false;
        }
        if (step.marker == 0xDA || step.marker == 0xD9) {
            return true;
        }
        pos = step.end;
        afterSegment = !step.standalone;
        if (step.standalone) {
            continue;
        }
        if (!visit(step.marker, jpeg.subspan(step.payloadAt, step.payloadSize))) {
            return true;
        }
    }
}

}  // namespace fb
