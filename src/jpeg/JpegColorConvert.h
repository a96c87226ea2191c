// The size loop's colour conversion (jccolor.c): RGB rows to Y, Cb and Cr
// as libjpeg-turbo 2.1 converts them, its SIMD path and its C code alike.
#pragma once

#include <cstdint>

namespace fb::sizeloop {

// Pixels [0, width) of an RGB row to Y, Cb and Cr.
void convertPixels(const unsigned char* in, int width, std::uint8_t* y, std::uint8_t* cb,
                   std::uint8_t* cr);

// One picture row to Y, Cb and Cr, `width` pixels, then the last sample
// repeated up to `padded`.
void convertRow(const unsigned char* in, int width, int padded, std::uint8_t* y, std::uint8_t* cb,
                std::uint8_t* cr);

}  // namespace fb::sizeloop
