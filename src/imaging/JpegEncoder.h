// Encodes 8-bit pixels held in memory as a baseline JPEG with libjpeg-turbo
// directly: optimised Huffman tables, colour sampled 4:2:0, nothing but the
// picture (no EXIF, no ICC profile). The size loop encodes one picture many
// times, two at once; a plain call per encode keeps that cheap.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fb {

struct JpegEncoding {
    bool ok = false;
    std::string error;  // libjpeg's message when !ok
    std::vector<unsigned char> bytes;
};

// `pixels` holds `height` rows of `width` pixels of `bands` bytes each (1:
// grey, 3: RGB), rows `stride` bytes apart. Quality 1..100.
JpegEncoding encodeBaselineJpeg(const unsigned char* pixels, int width, int height, int bands,
                                std::size_t stride, int quality);

}  // namespace fb
