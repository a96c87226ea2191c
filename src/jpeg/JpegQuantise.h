// The size loop's quantisation (jcdctmgr.c): the reciprocal divisors of
// every quality's tables, and the quantisation of one block, inline, since
// every stage after the DCT quantises block after block. This software is
// based in part on the work of the Independent JPEG Group.
#pragma once

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fb::sizeloop {

// Quantisation (jcdctmgr.c): the divisor of the islow DCT is the table entry
// times 8; libjpeg-turbo multiplies by a 16-bit reciprocal with a correction
// term instead of dividing, in two 16x16->high-16 steps on its SIMD path.

struct Divisors {
    alignas(16) std::array<std::uint16_t, 64> reciprocal{};
    alignas(16) std::array<std::uint16_t, 64> correction{};
    alignas(16) std::array<std::uint16_t, 64> scale{};
    std::array<std::uint8_t, 64> shift{};  // reciprocal * (x + correction) >> shift
};

// compute_reciprocal() of jcdctmgr.c for a divisor of 8 or more.
void computeReciprocal(unsigned divisor, Divisors& d, int i);

// The divisors of a quantisation table (zigzag order).
Divisors makeDivisors(const std::uint16_t* quantvals);

inline int quantiseOne(int value, const Divisors& d, int i) {
    const std::uint32_t magnitude = static_cast<std::uint32_t>(value < 0 ? -value : value);
    const auto q =
        static_cast<int>(((magnitude + d.correction[i]) * d.reciprocal[i]) >> d.shift[i]);
    return value < 0 ? -q : q;
}

// Quantises 64 values; returns the mask of the nonzero results.
inline std::uint64_t quantise64(const std::int16_t* in, const Divisors& d, std::int16_t* out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t zeros = 0;
    for (int i = 0; i < 64; i += 16) {
        __m128i z[2];
        for (int h = 0; h < 2; ++h) {
            const int at = i + 8 * h;
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
            const __m128i sign = _mm_srai_epi16(x, 15);
            __m128i a = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
            a = _mm_add_epi16(
                a, _mm_load_si128(reinterpret_cast<const __m128i*>(d.correction.data() + at)));
            a = _mm_mulhi_epu16(
                a, _mm_load_si128(reinterpret_cast<const __m128i*>(d.reciprocal.data() + at)));
            a = _mm_mulhi_epu16(
                a, _mm_load_si128(reinterpret_cast<const __m128i*>(d.scale.data() + at)));
            const __m128i q = _mm_sub_epi16(_mm_xor_si128(a, sign), sign);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), q);
            z[h] = _mm_cmpeq_epi16(q, zero);
        }
        const auto bits =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(z[0], z[1])));
        zeros |= static_cast<std::uint64_t>(bits) << i;
    }
    return ~zeros;
#else
    std::uint64_t nonzero = 0;
    for (int i = 0; i < 64; ++i) {
        const int q = quantiseOne(in[i], d, i);
        out[i] = static_cast<std::int16_t>(q);
        nonzero |= static_cast<std::uint64_t>(q != 0) << i;
    }
    return nonzero;
#endif
}

// The quantisation tables of jpeg_set_quality(quality, TRUE), taken from
// libjpeg itself once: [quality][table][zigzag position].

using QuantTables = std::array<std::array<std::array<std::uint16_t, 64>, 2>, 101>;

struct DivisorTables {
    bool ok = false;
    QuantTables quantvals{};
    std::array<std::array<Divisors, 2>, 101> divisors{};
};

// The tables and divisors of every quality, read from libjpeg at the first
// call; `ok` is false when libjpeg could not give them.
const DivisorTables& divisorTables();

}  // namespace fb::sizeloop
