// Marker walk over a JPEG stream in memory. It follows libjpeg's reading of
// the stream closely, so that the scans counted here are the scans the
// decoder would go through.
#include "JpegHeader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "JpegStreamCheck.h"

namespace fb {
namespace {

constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kTem = 0x01;

bool isRestart(unsigned char marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

// Every start-of-frame marker: 0xC0 to 0xCF except DHT (C4), JPG (C8) and
// DAC (CC).
bool isFrame(unsigned char marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isProgressiveFrame(unsigned char marker) {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

int bigEndian16(const unsigned char* p) {
    return (p[0] << 8) | p[1];
}

class MarkerWalk {
  public:
    explicit MarkerWalk(std::span<const unsigned char> bytes)
        : data_(bytes.data()), size_(bytes.size()) {}

    // The next marker at or after the position, skipping what libjpeg skips
    // on its way: any byte that is not 0xFF, fill bytes (0xFF runs) and
    // stuffed 0xFF00 pairs, which is also exactly how entropy-coded data is
    // stepped over. -1 when the data ends first.
    int next() {
        for (;;) {
            const void* found = std::memchr(data_ + pos_, 0xFF, size_ - pos_);
            if (found == nullptr) {
                pos_ = size_;
                return -1;
            }
            pos_ = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - data_) + 1;
            while (pos_ < size_ && data_[pos_] == 0xFF) {
                ++pos_;
            }
            if (pos_ >= size_) {
                return -1;
            }
            unsigned char marker = data_[pos_++];
            if (marker != 0x00) {
                return marker;
            }
        }
    }

    // The payload of the segment that starts at the position (after its
    // two length bytes); false when the length is malformed or runs past the
    // end of the data.
    bool segment(std::span<const unsigned char>& payload) {
        if (size_ - pos_ < 2) {
            return false;
        }
        auto length = static_cast<std::size_t>(bigEndian16(data_ + pos_));
        if (length < 2 || length > size_ - pos_) {
            return false;
        }
        payload = {data_ + pos_ + 2, length - 2};
        pos_ += length;
        return true;
    }

  private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 2;  // just past the start-of-image marker
};

// Frame header: precision, height, width, component count, then three bytes
// per component.
bool readFrame(std::span<const unsigned char> payload, JpegHeader& header) {
    if (payload.size() < 6) {
        return false;
    }
    int components = payload[5];
    if (payload.size() != 6 + 3 * static_cast<std::size_t>(components)) {
        return false;
    }
    header.height = bigEndian16(payload.data() + 1);
    header.width = bigEndian16(payload.data() + 3);
    header.components = components;
    // A zero height would be given later by a DNL marker, which libjpeg
    // does not support.
    if (header.width <= 0 || header.height <= 0 || components <= 0) {
        return false;
    }
    int maxH = 1, maxV = 1;
    for (int i = 0; i < components; ++i) {
        const unsigned char sampling = payload[6 + 3 * static_cast<std::size_t>(i) + 1];
        maxH = std::max(maxH, sampling >> 4);
        maxV = std::max(maxV, sampling & 0x0F);
    }
    // libjpeg's block arrays, each side rounded up to whole MCUs.
    std::uint64_t blocks = 0;
    for (int i = 0; i < components; ++i) {
        const unsigned char sampling = payload[6 + 3 * static_cast<std::size_t>(i) + 1];
        const std::uint64_t h = std::max(1, sampling >> 4);
        const std::uint64_t v = std::max(1, sampling & 0x0F);
        const std::uint64_t across =
            (static_cast<std::uint64_t>(header.width) * h + 8 * maxH - 1) / (8 * maxH);
        const std::uint64_t down =
            (static_cast<std::uint64_t>(header.height) * v + 8 * maxV - 1) / (8 * maxV);
        blocks += (across + h - 1) / h * h * ((down + v - 1) / v * v);
    }
    header.coefficientBytes = blocks * 128;
    for (std::size_t scale = 0; scale < header.coefficientsRead.size(); ++scale) {
        const int denominator = 1 << scale;
        std::uint64_t read = 0;
        for (int i = 0; i < components; ++i) {
            const unsigned char sampling = payload[6 + 3 * static_cast<std::size_t>(i) + 1];
            read |= coefficientsReadAtScale(denominator, std::max(1, sampling >> 4),
                                            std::max(1, sampling & 0x0F), maxH, maxV);
        }
        header.coefficientsRead[scale] = read;
    }
    return true;
}

// Scan header: component count (1 to 4), two bytes per component, then the
// three bytes of spectral selection and successive approximation.
bool readScan(std::span<const unsigned char> payload) {
    if (payload.empty()) {
        return false;
    }
    int components = payload[0];
    return components >= 1 && components <= 4 &&
           payload.size() == 1 + 2 * static_cast<std::size_t>(components) + 3;
}

}  // namespace

JpegHeaderResult readJpegHeader(std::span<const unsigned char> bytes, std::uint64_t maxPixels,
                                int maxScans) {
    JpegHeaderResult result;
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != kSoi) {
        result.status = JpegStatus::NotJpeg;
        return result;
    }
    auto corrupt = [&result] {
        result.status = JpegStatus::Corrupt;
        return result;
    };

    MarkerWalk walk(bytes);
    bool sawFrame = false;
    for (;;) {
        int next = walk.next();
        if (next < 0) {
            return corrupt();  // no end-of-image marker: the file is cut short
        }
        auto marker = static_cast<unsigned char>(next);
        if (marker == kEoi) {
            return result.header.scans > 0 ? result : corrupt();
        }
        if (marker == kSoi) {
            return corrupt();
        }
        if (isRestart(marker) || marker == kTem) {
            continue;  // markers without a length
        }
        std::span<const unsigned char> payload;
        if (!walk.segment(payload)) {
            return corrupt();
        }
        if (isFrame(marker)) {
            if (sawFrame || !readFrame(payload, result.header)) {
                return corrupt();
            }
            sawFrame = true;
            result.header.progressive = isProgressiveFrame(marker);
            auto pixels = static_cast<std::uint64_t>(result.header.width) *
                          static_cast<std::uint64_t>(result.header.height);
            if (pixels > maxPixels) {
                result.status = JpegStatus::TooLarge;
                return result;
            }
        } else if (marker == kSos) {
            if (!sawFrame || !readScan(payload)) {
                return corrupt();
            }
            if (++result.header.scans > maxScans) {
                result.status = JpegStatus::TooManyScans;
                return result;
            }
            // The entropy-coded data that follows is stepped over by next().
        }
    }
}

}  // namespace fb
