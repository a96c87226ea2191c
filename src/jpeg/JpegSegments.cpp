// Segment walks over JPEG streams in memory. Every offset is checked against
// the end of the data before it is used; the walk moves forward on every step,
// so it ends after at most one step per byte.
#include "JpegSegments.h"

#include <cstring>
#include <string_view>

#include "JpegDecoder.h"

namespace fb {
namespace {

bool isRestart(unsigned char marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

bool isFrame(unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool startsWith(std::span<const unsigned char> payload, std::string_view prefix) {
    return payload.size() >= prefix.size() &&
           std::memcmp(payload.data(), prefix.data(), prefix.size()) == 0;
}

// The JFIF identifier with its NUL, and the size of the segment's fixed part:
// version, density units, two densities, thumbnail width and height.
constexpr std::string_view kJfif{"JFIF\0", 5};
constexpr std::size_t kJfifFixedBytes = 14;

// The end of the entropy-coded data that starts at `from`: the offset of the
// 0xFF of the first marker that is not a stuffed zero or a restart marker,
// or the end of the data.
std::size_t entropyDataEnd(std::span<const unsigned char> jpeg, std::size_t from) {
    const std::size_t size = jpeg.size();
    std::size_t pos = from;
    while (pos < size) {
        const void* found = std::memchr(jpeg.data() + pos, 0xFF, size - pos);
        if (found == nullptr) {
            return size;
        }
        const auto at =
            static_cast<std::size_t>(static_cast<const unsigned char*>(found) - jpeg.data());
        std::size_t next = at + 1;
        while (next < size && jpeg[next] == 0xFF) {
            ++next;
        }
        if (next >= size) {
            return size;
        }
        if (jpeg[next] != 0x00 && !isRestart(jpeg[next])) {
            return at;
        }
        pos = next + 1;
    }
    return size;
}

}  // namespace

namespace jpegsegments {

bool stepAt(std::span<const unsigned char> jpeg, std::size_t pos, Step& step) {
    const std::size_t size = jpeg.size();
    if (pos >= size || jpeg[pos] != 0xFF) {
        return false;
    }
    step.start = pos;
    while (pos < size && jpeg[pos] == 0xFF) {
        ++pos;
    }
    if (pos >= size) {
        return false;
    }
    step.marker = jpeg[pos++];
    if (step.marker == 0x00 || step.marker == 0xD8) {
        return false;
    }
    if (step.marker == 0xD9 || step.marker == 0x01 || isRestart(step.marker)) {
        step.standalone = true;
        step.payloadAt = pos;
        step.payloadSize = 0;
        step.end = pos;
        return true;
    }
    if (size - pos < 2) {
        return false;
    }
    const std::size_t length = (std::size_t{jpeg[pos]} << 8) | jpeg[pos + 1];
    if (length < 2 || length > size - pos) {
        return false;
    }
    step.standalone = false;
    step.payloadAt = pos + 2;
    step.payloadSize = length - 2;
    step.end = pos + length;
    return true;
}

std::size_t nextMarkerAt(std::span<const unsigned char> jpeg, std::size_t pos) {
    const std::size_t size = jpeg.size();
    while (pos < size) {
        const void* found = std::memchr(jpeg.data() + pos, 0xFF, size - pos);
        if (found == nullptr) {
            return size;
        }
        pos = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - jpeg.data());
        std::size_t next = pos + 1;
        while (next < size && jpeg[next] == 0xFF) {
            ++next;
        }
        if (next >= size) {
            return size;
        }
        if (jpeg[next] != 0x00) {
            return pos;
        }
        pos = next + 1;
    }
    return size;
}

}  // namespace jpegsegments

std::size_t segmentFileBytes(std::span<const JpegSegment> segments) {
    std::size_t bytes = 0;
    for (const JpegSegment& segment : segments) {
        bytes += 4 + segment.payload.size();
    }
    return bytes;
}

void appendSegments(std::span<const JpegSegment> segments, std::vector<unsigned char>& out) {
    for (const JpegSegment& segment : segments) {
        const std::size_t length = segment.payload.size() + 2;
        out.push_back(0xFF);
        out.push_back(segment.marker);
        out.push_back(static_cast<unsigned char>(length >> 8));
        out.push_back(static_cast<unsigned char>(length & 0xFF));
        out.insert(out.end(), segment.payload.begin(), segment.payload.end());
    }
}

std::size_t segmentInsertionOffset(std::span<const unsigned char> jpeg) {
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return 0;
    }
    jpegsegments::Step step;
    if (jpegsegments::stepAt(jpeg, 2, step) && step.start == 2 && step.marker == kJpegApp0 &&
        !step.standalone && startsWith(jpeg.subspan(step.payloadAt, step.payloadSize), kJfif)) {
        return step.end;
    }
    return 2;
}

std::vector<unsigned char> withSegments(std::span<const unsigned char> jpeg,
                                        std::span<const JpegSegment> segments) {
    const std::size_t at = segmentInsertionOffset(jpeg);
    std::vector<unsigned char> out;
    if (at == 0) {
        return out;
    }
    out.reserve(jpeg.size() + segmentFileBytes(segments));
    out.insert(out.end(), jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at));
    appendSegments(segments, out);
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

namespace {

// One pass over the stream. Its result is not always final: bytes after the
// first scan that are damaged are kept as compressed data up to the next
// marker, and once a metadata segment right behind them is gone, what
// follows them may read as a segment of its own.
StrippedJpeg stripOnce(std::span<const unsigned char> jpeg) {
    StrippedJpeg result;
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        result.status = JpegStatus::NotJpeg;
        return result;
    }
    std::vector<unsigned char>& out = result.bytes;
    out.reserve(jpeg.size());
    out.push_back(0xFF);
    out.push_back(0xD8);
    auto copy = [&](std::size_t from, std::size_t to) {
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(from),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(to));
    };
    bool scanSeen = false;
    bool ended = false;
    bool exifSeen = false;
    std::size_t pos = 2;
    bool afterSegment = true;  // the start of image counts as one
    while (pos < jpeg.size()) {
        if (afterSegment) {
            pos = jpegsegments::nextMarkerAt(jpeg, pos);  // what lies between goes
            afterSegment = false;
            continue;
        }
        jpegsegments::Step step;
        if (!jpegsegments::stepAt(jpeg, pos, step)) {
            if (!scanSeen) {
                result.status = JpegStatus::Corrupt;
                result.bytes.clear();
                return result;
            }
            // Damaged after the picture began: taken as compressed data up
            // to the next marker, as a decoder skips it; a segment after it
            // is judged like any other.
            std::size_t next = pos;
            while (next < jpeg.size() && jpeg[next] == 0xFF) {
                ++next;
            }
            const std::size_t end = entropyDataEnd(jpeg, std::min(jpeg.size(), next + 1));
            copy(pos, end);
            pos = end;
            continue;
        }
        const std::span<const unsigned char> payload =
            jpeg.subspan(step.payloadAt, step.payloadSize);
        const unsigned char marker = step.marker;
        if (marker == 0xD9) {
            copy(step.start, step.end);
            ended = true;
            break;  // what follows the picture goes
        }
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == kJpegComment) {
            // The decoder takes the orientation from the headers alone.
            if (marker == kJpegApp1 && !exifSeen && !scanSeen &&
                startsWith(payload, {"Exif\0\0", 6})) {
                exifSeen = true;
                result.orientation = exifOrientation(payload);
            }
            if (marker == kJpegApp0 && startsWith(payload, kJfif) &&
                payload.size() >= kJfifFixedBytes) {
                // Without the thumbnail a JFIF segment may carry.
                out.push_back(0xFF);
                out.push_back(kJpegApp0);
                out.push_back(0);
                out.push_back(static_cast<unsigned char>(kJfifFixedBytes + 2));
                copy(step.payloadAt, step.payloadAt + kJfifFixedBytes - 2);
                out.push_back(0);
                out.push_back(0);
            } else if ((marker == kJpegApp2 && startsWith(payload, {"ICC_PROFILE\0", 12})) ||
                       (marker == kJpegApp14 && startsWith(payload, "Adobe"))) {
                copy(step.start, step.end);
            }
            pos = step.end;
            afterSegment = true;
            continue;
        }
        if (isFrame(marker) && payload.size() >= 5 && result.width == 0) {
            result.height = (payload[1] << 8) | payload[2];
            result.width = (payload[3] << 8) | payload[4];
        }
        copy(step.start, step.end);
        pos = step.end;
        afterSegment = !step.standalone;
        if (marker == 0xDA) {
            afterSegment = false;
            scanSeen = true;
            const std::size_t dataEnd = entropyDataEnd(jpeg, pos);
            copy(pos, dataEnd);
            pos = dataEnd;
        }
    }
    if (!ended && !scanSeen) {
        result.status = JpegStatus::Corrupt;  // cut off before the picture
        result.bytes.clear();
        return result;
    }
    result.insertAt = segmentInsertionOffset(out);
    return result;
}

}  // namespace

StrippedJpeg stripJpegMetadata(std::span<const unsigned char> jpeg) {
    StrippedJpeg result = stripOnce(jpeg);
    // Stripped again until nothing more goes, so that a stripped stream is
    // one a strip leaves as it is. Every pass that changes the bytes of a
    // damaged stream takes some away, and damage that takes more than a few
    // passes is not worth telling apart from metadata.
    constexpr int kMostPasses = 8;
    for (int pass = 1; result.status == JpegStatus::Ok; ++pass) {
        StrippedJpeg again = stripOnce(result.bytes);
        if (again.status == JpegStatus::Ok && again.bytes == result.bytes) {
            break;
        }
        if (again.status != JpegStatus::Ok || pass == kMostPasses) {
            result = {};
            result.status = JpegStatus::Corrupt;
            break;
        }
        // The orientation and the frame are the first pass's: the stream
        // read, not what is left of it.
        result.bytes = std::move(again.bytes);
        result.insertAt = again.insertAt;
    }
    return result;
}

}  // namespace fb
