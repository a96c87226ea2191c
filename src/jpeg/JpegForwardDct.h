// The size loop's forward DCT (jfdctint.c, islow): one 8x8 block of samples
// to its coefficients, scaled up by 8. The preparation transforms every block
// of the picture, so the SSE2 transform is here, inline; the plain C
// arithmetic it matches is in JpegForwardDct.cpp. This software is based in
// part on the work of the Independent JPEG Group.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JpegSizeLoopShared.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fb::sizeloop {

// The islow forward DCT (jfdctint.c), in place on a block in natural order;
// results scaled up by 8. Intermediate values fit in 32 bits for 8-bit data
// (libjpeg-turbo's SIMD version computes them in 32 bits too).

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr std::int32_t F_0_298 = 2446, F_0_390 = 3196, F_0_541 = 4433, F_0_765 = 6270,
                       F_0_899 = 7373, F_1_175 = 9633, F_1_501 = 12299, F_1_847 = 15137,
                       F_1_961 = 16069, F_2_053 = 16819, F_2_562 = 20995, F_3_072 = 25172;

// Samples of one 8x8 block (rows `rowStride` apart) -> DCT, natural order.
void forwardDctPlain(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out);

#if defined(__SSE2__)
inline void transpose8x8(__m128i* v) {
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

// descale(a * ca + b * cb [+ c * cc + d * cd], n) in 32 bits, eight lanes.
inline __m128i combine(__m128i a, __m128i b, __m128i ab, __m128i c, __m128i d, __m128i cd, int n) {
    const __m128i round = _mm_set1_epi32(1 << (n - 1));
    const __m128i count = _mm_cvtsi32_si128(n);
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), ab);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), ab);
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(c, d), cd));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(c, d), cd));
    lo = _mm_sra_epi32(_mm_add_epi32(lo, round), count);
    hi = _mm_sra_epi32(_mm_add_epi32(hi, round), count);
    return _mm_packs_epi32(lo, hi);
}

// One pass of the islow DCT on eight lanes at once: v[j] holds element j
// of eight rows (pass 1) or columns (pass 2); the C code's sums, in the
// order libjpeg-turbo's SSE2 version forms them.
inline void dctPass(__m128i* v, bool first) {
    const __m128i tmp0 = _mm_add_epi16(v[0], v[7]), tmp7 = _mm_sub_epi16(v[0], v[7]);
    const __m128i tmp1 = _mm_add_epi16(v[1], v[6]), tmp6 = _mm_sub_epi16(v[1], v[6]);
    const __m128i tmp2 = _mm_add_epi16(v[2], v[5]), tmp5 = _mm_sub_epi16(v[2], v[5]);
    const __m128i tmp3 = _mm_add_epi16(v[3], v[4]), tmp4 = _mm_sub_epi16(v[3], v[4]);
    const __m128i tmp10 = _mm_add_epi16(tmp0, tmp3), tmp13 = _mm_sub_epi16(tmp0, tmp3);
    const __m128i tmp11 = _mm_add_epi16(tmp1, tmp2), tmp12 = _mm_sub_epi16(tmp1, tmp2);
    if (first) {
        v[0] = _mm_slli_epi16(_mm_add_epi16(tmp10, tmp11), kPass1Bits);
        v[4] = _mm_slli_epi16(_mm_sub_epi16(tmp10, tmp11), kPass1Bits);
    } else {
        const __m128i round = _mm_set1_epi16(1 << (kPass1Bits - 1));
        v[0] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(tmp10, tmp11), round), kPass1Bits);
        v[4] = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(tmp10, tmp11), round), kPass1Bits);
    }
    const int n = first ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
    const __m128i zero = _mm_setzero_si128();
    const __m128i none = pairOf(0, 0);
    v[2] = combine(tmp13, tmp12, pairOf(F_0_541 + F_0_765, F_0_541), zero, zero, none, n);
    v[6] = combine(tmp13, tmp12, pairOf(F_0_541, F_0_541 - F_1_847), zero, zero, none, n);

    const __m128i z3 = _mm_add_epi16(tmp4, tmp6), z4 = _mm_add_epi16(tmp5, tmp7);
    const __m128i z3Pair = pairOf(F_1_175 - F_1_961, F_1_175);
    const __m128i z4Pair = pairOf(F_1_175, F_1_175 - F_0_390);
    v[7] = combine(tmp4, tmp7, pairOf(F_0_298 - F_0_899, -F_0_899), z3, z4, z3Pair, n);
    v[1] = combine(tmp4, tmp7, pairOf(-F_0_899, F_1_501 - F_0_899), z3, z4, z4Pair, n);
    v[5] = combine(tmp5, tmp6, pairOf(F_2_053 - F_2_562, -F_2_562), z3, z4, z4Pair, n);
    v[3] = combine(tmp5, tmp6, pairOf(-F_2_562, F_3_072 - F_2_562), z3, z4, z3Pair, n);
}

inline void forwardDct(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(128);
    __m128i v[8];
    for (int r = 0; r < 8; ++r) {
        const __m128i row =
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + r * rowStride));
        v[r] = _mm_sub_epi16(_mm_unpacklo_epi8(row, zero), centre);
    }
    transpose8x8(v);  // v[j]: column j of every row
    dctPass(v, true);
    transpose8x8(v);  // v[j]: row j of every column
    dctPass(v, false);
    for (int r = 0; r < 8; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r), v[r]);
    }
}
#else
inline void forwardDct(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out) {
    forwardDctPlain(samples, rowStride, out);
}
#endif

// Samples of one 8x8 block -> DCT -> zigzag order.
inline void transformBlock(const std::uint8_t* samples, std::size_t rowStride,
                           std::int16_t* zigzag) {
    alignas(16) std::int16_t block[64];
    forwardDct(samples, rowStride, block);
    for (int k = 0; k < 64; ++k) {
        zigzag[k] = block[kNaturalOrder[k]];
    }
}

}  // namespace fb::sizeloop
