// The reduction tests' pictures and comparisons.
#include "ReductionTestSupport.h"

#include <algorithm>
#include <random>

namespace fb::test {

vips::VImage noisePicture(int width, int height, int bands, unsigned seed) {
    std::mt19937 random(seed);
    // The width is widened to size_t first, so the whole product is computed in that type and a
    // large picture does not overflow int.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * bands);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // One draw serves all choices: bits 8 and 9 both clear (one draw in four) give an extreme,
        // 255 or 0 by bit 0; otherwise bits 16 to 23 are the byte.
        const auto draw = static_cast<unsigned>(random());
        pixels[i] = (draw & 0x300) == 0 ? ((draw & 1) != 0 ? 255 : 0)
                                        : static_cast<unsigned char>(draw >> 16);
    }
    // The copying constructor is needed because pixels dies on return.
    return vips::VImage(vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height,
                                                        bands, VIPS_FORMAT_UCHAR));
}

std::vector<unsigned char> bytesOf(const vips::VImage& image) {
    std::size_t size = 0;
    void* data = image.write_to_memory(&size);
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(data),
                                     static_cast<unsigned char*>(data) + size);
    // write_to_memory hands its buffer to the caller, so it is freed once the vector has its copy.
    g_free(data);
    return bytes;
}

std::string difference(const std::vector<unsigned char>& got,
                       const std::vector<unsigned char>& expected) {
    if (got.size() != expected.size()) {
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size());
    }
    // Starting past the end lets min keep the lowest index; got[first] is read only when count is
    // above 0.
    std::size_t first = got.size(), count = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
            first = std::min(first, i);
            ++count;
        }
    }
    if (count == 0) {
        return {};
    }
    return std::to_string(count) + " bytes differ, the first at " + std::to_string(first) + ": " +
           std::to_string(got[first]) + " for " + std::to_string(expected[first]);
}

}  // namespace fb::test
