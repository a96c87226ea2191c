// Downsampling, the size loop's second stage: libjpeg-turbo 2.1's
// h2v2_downsample (jcsample.c) for 4:2:0 colour, eight output samples at a
// time with SSE2 and the rest in C, with the same values. This software is
// based in part on the work of the Independent JPEG Group.
#include "JpegDownsample.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fb::sizeloop {

// h2v2_downsample of jcsample.c: the mean of each 2x2 square, with a bias
// of 1 and 2 in turn so that rounding does not drift.
void downsampleRows(const std::uint8_t* in0, const std::uint8_t* in1, int outWidth,
                    std::uint8_t* out) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0xFF);
    const __m128i bias = _mm_set1_epi32(0x00020001);
    for (; x + 8 <= outWidth; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in0 + 2 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in1 + 2 * x));
        __m128i sum = _mm_add_epi16(_mm_and_si128(a, low), _mm_srli_epi16(a, 8));
        sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_and_si128(b, low), _mm_srli_epi16(b, 8)));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, bias), 2);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(sum, sum));
    }
#endif
    for (; x < outWidth; ++x) {
        const int bias = 1 + (x & 1);
        out[x] = static_cast<std::uint8_t>(
            (in0[2 * x] + in0[2 * x + 1] + in1[2 * x] + in1[2 * x + 1] + bias) >> 2);
    }
}

}  // namespace fb::sizeloop
