// Encodes 8-bit pixels held in memory as a baseline JPEG with libjpeg-turbo
// directly: optimised Huffman tables, colour sampled 4:2:0, nothing but the
// picture and the metadata segments it is given (no ICC profile). The size
// loop encodes one picture many times, two at once; a plain call per encode
// keeps that cheap.
//
// libjpeg optimises its tables by keeping every quantised coefficient of the
// picture until the end, as much memory again as the picture itself. A large
// picture is encoded in two passes instead: once with the standard tables,
// whose output is parsed to count the symbols, then again with the tables
// built from those counts as libjpeg builds them. The bytes are the same.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "JpegSegments.h"

namespace fb {

// Encoded bytes, malloc'ed so that they grow in place while libjpeg writes.
class EncodedBytes {
  public:
    EncodedBytes() = default;
    // Takes `data`, allocated with malloc.
    EncodedBytes(unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    EncodedBytes(EncodedBytes&&) noexcept = default;
    EncodedBytes& operator=(EncodedBytes&&) noexcept = default;
    // Copies are made only where asked for (tests, benchmarks); a copy that
    // cannot be allocated throws std::bad_alloc.
    EncodedBytes(const EncodedBytes& other);
    EncodedBytes& operator=(const EncodedBytes& other);

    std::span<const unsigned char> bytes() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        data_.reset();
        size_ = 0;
    }
    // The same bytes.
    friend bool operator==(const EncodedBytes& a, const EncodedBytes& b);

  private:
    struct Free {
        void operator()(unsigned char* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> data_;
    std::size_t size_ = 0;
};

struct JpegEncoding {
    bool ok = false;
    std::string error;  // libjpeg's message when !ok
    EncodedBytes bytes;
};

// How the optimised Huffman tables are made: by libjpeg in one pass with a
// coefficient buffer, in two passes without one, or chosen by the picture's
// size (two passes once the buffer would pass kOnePassLimitBytes).
enum class HuffmanPasses { Auto, One, Two };
inline constexpr std::size_t kOnePassLimitBytes = 64u << 20;

// `pixels` holds `height` rows of `width` pixels of `bands` bytes each (1:
// grey, 3: RGB), rows `stride` bytes apart. Quality 1..100. `segments`
// (metadata) are written right after the JFIF header, as withSegments()
// would insert them: the file is segmentFileBytes(segments) larger.
JpegEncoding encodeBaselineJpeg(const unsigned char* pixels, int width, int height, int bands,
                                std::size_t stride, int quality,
                                HuffmanPasses passes = HuffmanPasses::Auto,
                                std::span<const JpegSegment> segments = {});

// The memory libjpeg's one-pass optimisation would hold for such a picture.
std::size_t coefficientBufferBytes(int width, int height, int bands);

// The same picture as one sequential scan, coefficient for coefficient
// (nothing is decoded or quantised again; markers other than the tables are
// dropped). A progressive stream decoded at full size needs its coefficients
// and the decoded picture at once; after this it needs only the picture.
// Any libjpeg warning fails the transcode.
JpegEncoding transcodeToSequential(std::span<const unsigned char> jpeg);

}  // namespace fb
