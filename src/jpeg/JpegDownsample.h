// The size loop's downsampling (jcsample.c): Cb and Cr halved both ways.
#pragma once

#include <cstdint>

namespace fb::sizeloop {

// Two rows of samples to one of `outWidth` samples, each the mean of a 2x2
// square as h2v2_downsample rounds it.
void downsampleRows(const std::uint8_t* in0, const std::uint8_t* in1, int outWidth,
                    std::uint8_t* out);

}  // namespace fb::sizeloop
