// Colour conversion, the size loop's first stage: libjpeg-turbo 2.1's
// jccolor.c, RGB to YCbCr in 16-bit fixed point, eight pixels at a time with
// its SIMD arithmetic and the rest with its C code, which give the same
// values. This software is based in part on the work of the Independent JPEG
// Group.
#include "JpegColorConvert.h"

#include <algorithm>
#include <cstring>

#include "JpegSizeLoop.h"
#include "JpegSizeLoopShared.h"

namespace fb::sizeloop {
namespace {

// Colour conversion (jccolor.c): 16-bit fixed point, Cb and Cr rounded with
// 0.5 - epsilon so that they never need clamping.

constexpr std::int32_t fix(double x) {
    return static_cast<std::int32_t>(x * 65536.0 + 0.5);
}

constexpr std::int32_t kOneHalf = 1 << 15;
constexpr std::int32_t kCbCrOffset = 128 << 16;
constexpr std::int32_t kRY = fix(0.29900), kGY = fix(0.58700), kBY = fix(0.11400);
constexpr std::int32_t kRCb = -fix(0.16874), kGCb = -fix(0.33126), kBCb = fix(0.50000);
constexpr std::int32_t kRCr = fix(0.50000), kGCr = -fix(0.41869), kBCr = -fix(0.08131);

// Pixels [first, end) of a row to Y, Cb and Cr, as jccolor.c's tables sum.
void convertPixelsPlain(const unsigned char* in, int first, int end, std::uint8_t* y,
                        std::uint8_t* cb, std::uint8_t* cr) {
    for (int x = first; x < end; ++x) {
        const std::int32_t r = in[3 * x], g = in[3 * x + 1], b = in[3 * x + 2];
        y[x] = static_cast<std::uint8_t>((kRY * r + kGY * g + kBY * b + kOneHalf) >> 16);
        cb[x] = static_cast<std::uint8_t>(
            (kRCb * r + kGCb * g + kBCb * b + kCbCrOffset + kOneHalf - 1) >> 16);
        cr[x] = static_cast<std::uint8_t>(
            (kRCr * r + kGCr * g + kBCr * b + kCbCrOffset + kOneHalf - 1) >> 16);
    }
}

}  // namespace

#if defined(__SSE2__)
// Eight pixels at a time, with libjpeg-turbo's SIMD arithmetic: the same
// integer sums, 0.587 split as 0.337 + 0.250 to fit 16-bit multipliers and
// the 0.5 terms as shifts.
void convertPixels(const unsigned char* in, int width, std::uint8_t* y, std::uint8_t* cb,
                   std::uint8_t* cr) {
    constexpr std::int32_t kGYLow = fix(0.25000);
    constexpr std::int32_t kGYHigh = kGY - kGYLow;
    const __m128i rgY = pairOf(kRY, kGYHigh), bgY = pairOf(kBY, kGYLow);
    const __m128i rgCb = pairOf(kRCb, kGCb), bgCr = pairOf(kBCr, kGCr);
    const __m128i halfY = _mm_set1_epi32(kOneHalf);
    const __m128i halfC = _mm_set1_epi32(kCbCrOffset + kOneHalf - 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_set1_epi32(0xFF), middle = _mm_set1_epi32(0xFF00);
    int x = 0;
    // Each pixel is read as four bytes, the next pixel's red included, so
    // one more pixel must follow the eight.
    for (; x + 9 <= width; x += 8) {
        __m128i outY[2], outCb[2], outCr[2];
        for (int h = 0; h < 2; ++h) {
            const unsigned char* p = in + 3 * (x + 4 * h);
            std::int32_t word[4];
            for (int i = 0; i < 4; ++i) {
                std::memcpy(&word[i], p + 3 * i, 4);
            }
            const __m128i v = _mm_set_epi32(word[3], word[2], word[1], word[0]);
            // 32-bit lanes: r | g << 16 and b | g << 16 pair up for
            // _mm_madd_epi16; r and b alone for the 0.5 terms.
            const __m128i r = _mm_and_si128(v, low);
            const __m128i b = _mm_and_si128(_mm_srli_epi32(v, 16), low);
            const __m128i g = _mm_slli_epi32(_mm_and_si128(v, middle), 8);
            const __m128i rg = _mm_or_si128(r, g), bg = _mm_or_si128(b, g);
            outY[h] = _mm_srli_epi32(
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, rgY), _mm_madd_epi16(bg, bgY)),
                              halfY),
                16);
            outCb[h] = _mm_srli_epi32(
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(rg, rgCb), _mm_slli_epi32(b, 15)),
                              halfC),
                16);
            outCr[h] = _mm_srli_epi32(
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(bg, bgCr), _mm_slli_epi32(r, 15)),
                              halfC),
                16);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + x),
                         _mm_packus_epi16(_mm_packs_epi32(outY[0], outY[1]), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x),
                         _mm_packus_epi16(_mm_packs_epi32(outCb[0], outCb[1]), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x),
                         _mm_packus_epi16(_mm_packs_epi32(outCr[0], outCr[1]), zero));
    }
    convertPixelsPlain(in, x, width, y, cb, cr);
}
#else
void convertPixels(const unsigned char* in, int width, std::uint8_t* y, std::uint8_t* cb,
                   std::uint8_t* cr) {
    convertPixelsPlain(in, 0, width, y, cb, cr);
}
#endif

// One picture row to Y, Cb and Cr, `width` pixels, then the last sample
// repeated up to `padded`.
void convertRow(const unsigned char* in, int width, int padded, std::uint8_t* y, std::uint8_t* cb,
                std::uint8_t* cr) {
    convertPixels(in, width, y, cb, cr);
    std::fill(y + width, y + padded, y[width - 1]);
    std::fill(cb + width, cb + padded, cb[width - 1]);
    std::fill(cr + width, cr + padded, cr[width - 1]);
}

}  // namespace fb::sizeloop

namespace fb::jpegdetail {

void convertRgb(const unsigned char* rgb, int width, std::uint8_t* y, std::uint8_t* cb,
                std::uint8_t* cr) {
    sizeloop::convertPixels(rgb, width, y, cb, cr);
}

}  // namespace fb::jpegdetail
