// The quality-independent half of libjpeg-turbo's compressor is redone here,
// step for step, so that its coefficients can be quantised again at every
// quality: colour conversion (jccolor.c), edge replication (jcprepct.c,
// jcsample.c), h2v2 downsampling (jcsample.c), the islow forward DCT
// (jfdctint.c) and the reciprocal quantisation (jcdctmgr.c) of libjpeg-turbo
// 2.1, whose SIMD paths give the same results as its C code. This software
// is based in part on the work of the Independent JPEG Group.
//
// The coefficients are kept in the order the entropy coder meets them: MCU
// after MCU, the blocks of an MCU in order (four luma, Cb, Cr; one block for
// grey), each block in zigzag order, with the dummy blocks libjpeg adds at the
// right and bottom edges of an interleaved scan (AC zero, DC copied from the
// block before), so that one pass over the array sees exactly the symbols
// libjpeg's Huffman statistics pass sees.
#include "JpegSizeLoop.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <thread>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fb {
namespace {

constexpr int kMaxDimension = 65500;  // libjpeg's JPEG_MAX_DIMENSION
constexpr int kLowestLoopQuality = 10;

// Zigzag position -> natural (row-major) position in an 8x8 block.
constexpr std::array<int, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ---------------------------------------------------------------------------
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
void computeReciprocal(unsigned divisor, Divisors& d, int i) {
    const int b = static_cast<int>(std::bit_width(divisor)) - 1;
    int r = 16 + b;
    std::uint32_t fq = (std::uint32_t{1} << r) / divisor;
    const std::uint32_t fr = (std::uint32_t{1} << r) % divisor;
    std::uint32_t c = divisor / 2;
    if (fr == 0) {  // a power of two: fq is one bit too large for 16 bits
        fq >>= 1;
        --r;
    } else if (fr <= divisor / 2) {
        ++c;
    } else {
        ++fq;
    }
    d.reciprocal[i] = static_cast<std::uint16_t>(fq);
    d.correction[i] = static_cast<std::uint16_t>(c);
    d.scale[i] = static_cast<std::uint16_t>(1u << (32 - r));
    d.shift[i] = static_cast<std::uint8_t>(r);
}

Divisors makeDivisors(const std::uint16_t* quantvals) {
    Divisors d;
    for (int i = 0; i < 64; ++i) {
        computeReciprocal(static_cast<unsigned>(quantvals[i]) << 3, d, i);
    }
    return d;
}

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

// ---------------------------------------------------------------------------
// The quantisation tables of jpeg_set_quality(quality, TRUE), taken from
// libjpeg itself once: [quality][table][zigzag position].

using QuantTables = std::array<std::array<std::array<std::uint16_t, 64>, 2>, 101>;

struct QuietErrors {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<QuietErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->escape, 1);
}

void ignoreMessage(j_common_ptr, int) {}

bool readQuantTables(QuantTables& tables) {
    jpeg_compress_struct cinfo;
    QuietErrors errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = ignoreMessage;
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    for (int quality = 1; quality <= 100; ++quality) {
        jpeg_set_quality(&cinfo, quality, TRUE);
        for (int t = 0; t < 2; ++t) {
            for (int k = 0; k < 64; ++k) {
                tables[quality][t][k] = cinfo.quant_tbl_ptrs[t]->quantval[kNaturalOrder[k]];
            }
        }
    }
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct DivisorTables {
    bool ok = false;
    QuantTables quantvals{};
    std::array<std::array<Divisors, 2>, 101> divisors{};
};

const DivisorTables& divisorTables() {
    static const DivisorTables tables = [] {
        DivisorTables t;
        t.ok = readQuantTables(t.quantvals);
        for (int quality = 1; quality <= 100 && t.ok; ++quality) {
            for (int table = 0; table < 2; ++table) {
                t.divisors[quality][table] = makeDivisors(t.quantvals[quality][table].data());
            }
        }
        return t;
    }();
    return tables;
}

// ---------------------------------------------------------------------------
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

#if defined(__SSE2__)
// Two 16-bit constants for _mm_madd_epi16 on (a, b) pairs.
inline __m128i pairOf(std::int32_t a, std::int32_t b) {
    return _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(b) << 16) |
                                                    (static_cast<std::uint32_t>(a) & 0xFFFF)));
}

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

// ---------------------------------------------------------------------------
// The islow forward DCT (jfdctint.c), in place on a block in natural order;
// results scaled up by 8. Intermediate values fit in 32 bits for 8-bit data
// (libjpeg-turbo's SIMD version computes them in 32 bits too).

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr std::int32_t F_0_298 = 2446, F_0_390 = 3196, F_0_541 = 4433, F_0_765 = 6270,
                       F_0_899 = 7373, F_1_175 = 9633, F_1_501 = 12299, F_1_847 = 15137,
                       F_1_961 = 16069, F_2_053 = 16819, F_2_562 = 20995, F_3_072 = 25172;

constexpr std::int32_t descale(std::int32_t x, int n) {
    return (x + (1 << (n - 1))) >> n;
}

void fdctIslow(std::int16_t* data) {
    std::int16_t* p = data;
    for (int row = 0; row < 8; ++row, p += 8) {
        const std::int32_t tmp0 = p[0] + p[7], tmp7 = p[0] - p[7];
        const std::int32_t tmp1 = p[1] + p[6], tmp6 = p[1] - p[6];
        const std::int32_t tmp2 = p[2] + p[5], tmp5 = p[2] - p[5];
        const std::int32_t tmp3 = p[3] + p[4], tmp4 = p[3] - p[4];

        const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const std::int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        p[0] = static_cast<std::int16_t>((tmp10 + tmp11) * (1 << kPass1Bits));
        p[4] = static_cast<std::int16_t>((tmp10 - tmp11) * (1 << kPass1Bits));
        const std::int32_t z1e = (tmp12 + tmp13) * F_0_541;
        p[2] = static_cast<std::int16_t>(descale(z1e + tmp13 * F_0_765, kConstBits - kPass1Bits));
        p[6] = static_cast<std::int16_t>(descale(z1e + tmp12 * -F_1_847, kConstBits - kPass1Bits));

        std::int32_t z1 = tmp4 + tmp7, z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
        const std::int32_t z5 = (z3 + z4) * F_1_175;
        const std::int32_t t4 = tmp4 * F_0_298, t5 = tmp5 * F_2_053, t6 = tmp6 * F_3_072,
                           t7 = tmp7 * F_1_501;
        z1 *= -F_0_899;
        z2 *= -F_2_562;
        z3 = z3 * -F_1_961 + z5;
        z4 = z4 * -F_0_390 + z5;
        p[7] = static_cast<std::int16_t>(descale(t4 + z1 + z3, kConstBits - kPass1Bits));
        p[5] = static_cast<std::int16_t>(descale(t5 + z2 + z4, kConstBits - kPass1Bits));
        p[3] = static_cast<std::int16_t>(descale(t6 + z2 + z3, kConstBits - kPass1Bits));
        p[1] = static_cast<std::int16_t>(descale(t7 + z1 + z4, kConstBits - kPass1Bits));
    }
    p = data;
    for (int col = 0; col < 8; ++col, ++p) {
        const std::int32_t tmp0 = p[0] + p[56], tmp7 = p[0] - p[56];
        const std::int32_t tmp1 = p[8] + p[48], tmp6 = p[8] - p[48];
        const std::int32_t tmp2 = p[16] + p[40], tmp5 = p[16] - p[40];
        const std::int32_t tmp3 = p[24] + p[32], tmp4 = p[24] - p[32];

        const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const std::int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        p[0] = static_cast<std::int16_t>(descale(tmp10 + tmp11, kPass1Bits));
        p[32] = static_cast<std::int16_t>(descale(tmp10 - tmp11, kPass1Bits));
        const std::int32_t z1e = (tmp12 + tmp13) * F_0_541;
        p[16] = static_cast<std::int16_t>(descale(z1e + tmp13 * F_0_765, kConstBits + kPass1Bits));
        p[48] = static_cast<std::int16_t>(descale(z1e + tmp12 * -F_1_847, kConstBits + kPass1Bits));

        std::int32_t z1 = tmp4 + tmp7, z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
        const std::int32_t z5 = (z3 + z4) * F_1_175;
        const std::int32_t t4 = tmp4 * F_0_298, t5 = tmp5 * F_2_053, t6 = tmp6 * F_3_072,
                           t7 = tmp7 * F_1_501;
        z1 *= -F_0_899;
        z2 *= -F_2_562;
        z3 = z3 * -F_1_961 + z5;
        z4 = z4 * -F_0_390 + z5;
        p[56] = static_cast<std::int16_t>(descale(t4 + z1 + z3, kConstBits + kPass1Bits));
        p[40] = static_cast<std::int16_t>(descale(t5 + z2 + z4, kConstBits + kPass1Bits));
        p[24] = static_cast<std::int16_t>(descale(t6 + z2 + z3, kConstBits + kPass1Bits));
        p[8] = static_cast<std::int16_t>(descale(t7 + z1 + z4, kConstBits + kPass1Bits));
    }
}

// Samples of one 8x8 block (rows `rowStride` apart) -> DCT, natural order.
void forwardDctPlain(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out) {
    for (int r = 0; r < 8; ++r) {
        const std::uint8_t* row = samples + r * rowStride;
        for (int c = 0; c < 8; ++c) {
            out[r * 8 + c] = static_cast<std::int16_t>(row[c] - 128);
        }
    }
    fdctIslow(out);
}

#if defined(__SSE2__)
void transpose8x8(__m128i* v) {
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
__m128i combine(__m128i a, __m128i b, __m128i ab, __m128i c, __m128i d, __m128i cd, int n) {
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
void dctPass(__m128i* v, bool first) {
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

void forwardDct(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out) {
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
void forwardDct(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out) {
    forwardDctPlain(samples, rowStride, out);
}
#endif

// Samples of one 8x8 block -> DCT -> zigzag order.
void transformBlock(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* zigzag) {
    alignas(16) std::int16_t block[64];
    forwardDct(samples, rowStride, block);
    for (int k = 0; k < 64; ++k) {
        zigzag[k] = block[kNaturalOrder[k]];
    }
}

// ---------------------------------------------------------------------------
// Huffman statistics (jchuff.c's gather pass) and the optimal code.

constexpr int kMaxAcBits = 10;  // MAX_COEF_BITS: larger values make libjpeg fail
constexpr int kMaxDcBits = 11;  // a difference may take one bit more

// What the gather pass of a range of MCUs finds: the symbol counts of the
// DC and AC tables (the low 4 bits of a symbol are the length of the extra
// bits that follow its code), and every coded unit in order (symbol, table, extra bits), so that
// the exact bit stream can be laid out once the codes are known.
struct Statistics {
    // Symbol counts of the code tables 0..3 (DC 0, AC 0, DC 1, AC 1).
    std::array<std::int64_t, 4 * 256> counts{};
    bool outOfRange = false;
    // symbol | code table << 8 | extra bits << 10; the extra bits' length is
    // the low four bits of the symbol.
    std::vector<std::uint32_t> units;
    std::size_t unitCount = 0;

    std::int64_t count(int table, int symbol) const { return counts[table * 256 + symbol]; }
    void clear() {
        counts.fill(0);
        outOfRange = false;
        unitCount = 0;
    }
};

// The 0xFF bytes of a bit stream written most significant bit first, as
// jchuff.c writes it. A stream may be laid out in parts: a part after the
// first starts `offset` bits into a byte (placeholder zeros, so that byte is
// never counted here), and a part before the last keeps its last partial
// byte for the next part to complete (see joinStuffing).
struct StuffingCounter {
    std::uint64_t pending = 0;
    int count = 0;  // bits in `pending` not yet counted, at most 31 between puts
    std::int64_t stuffed = 0;
    bool started = false;
    unsigned firstByte = 0;  // the first whole byte, placeholders included
    unsigned tail = 0;       // what end() left of the last partial byte
    int tailBits = 0;

    explicit StuffingCounter(int offset = 0) : count(offset) {}

    void put(std::uint32_t bits, int length) {
        pending = (pending << length) | bits;
        count += length;
        if (count >= 32) {
            count -= 32;
            const auto word = static_cast<std::uint32_t>(pending >> count);
            if (!started) {
                started = true;
                firstByte = word >> 24;
            }
            // A byte of `word` is 0xFF exactly when that byte of ~word is 0.
            if (((~word - 0x01010101u) & word & 0x80808080u) != 0) {
                for (int shift = 0; shift < 32; shift += 8) {
                    stuffed += ((word >> shift) & 0xFF) == 0xFF;
                }
            }
        }
    }
    void countByte(unsigned byte) {
        if (!started) {
            started = true;
            firstByte = byte;
        }
        stuffed += byte == 0xFF;
    }
    // The end of the stream: the last byte filled up with 1 bits
    // (jchuff.c's flush_bits).
    void finish() {
        const int fill = (8 - count % 8) % 8;
        pending = (pending << fill) | ((1u << fill) - 1);
        count += fill;
        end();
    }
    // The end of a part: whole bytes counted, the partial one kept.
    void end() {
        while (count >= 8) {
            count -= 8;
            countByte(static_cast<unsigned>(pending >> count) & 0xFF);
        }
        tailBits = count;
        tail = static_cast<unsigned>(pending) & ((1u << count) - 1);
    }
};

// The byte where one part of a stream meets the next: the first part's
// partial byte completed by the next part's first bits.
bool joinedByteIsFF(const StuffingCounter& before, const StuffingCounter& after) {
    if (before.tailBits == 0) {
        return false;  // the next part's first byte was whole and counted
    }
    const int rest = 8 - before.tailBits;
    return ((before.tail << rest) | (after.firstByte & ((1u << rest) - 1))) == 0xFF;
}

// What an AC value adds to its unit, for every value the quantiser can
// give: the length of its extra bits (the low four bits of its symbol) and
// the extra bits themselves (the value, or its complement when negative)
// from bit 10; kOutOfRange for values beyond JPEG's range.
constexpr int kValueSpan = 4096;
constexpr std::uint32_t kOutOfRange = 1u << 31;

const std::array<std::uint32_t, 2 * kValueSpan + 1>& valueUnits() {
    static const auto units = [] {
        std::array<std::uint32_t, 2 * kValueSpan + 1> u{};
        for (int v = -kValueSpan; v <= kValueSpan; ++v) {
            const auto magnitude = static_cast<unsigned>(v < 0 ? -v : v);
            const auto length = static_cast<unsigned>(std::bit_width(magnitude));
            const unsigned bits = static_cast<unsigned>(v + (v >> 31)) & ((1u << length) - 1);
            u[static_cast<std::size_t>(v + kValueSpan)] =
                length > kMaxAcBits ? kOutOfRange : (length | bits << 10);
        }
        return u;
    }();
    return units;
}

struct HuffmanCode {
    std::array<std::uint8_t, 17> bits{};  // bits[l]: symbols of code length l
    int symbols = 0;
    std::array<std::uint8_t, 256> length{};
    std::array<std::uint16_t, 256> code{};
};

// jpeg_gen_optimal_table() of jchuff.c, the same ties broken the same way,
// then the canonical codes of jpeg_make_c_derived_tbl().
HuffmanCode optimalCode(const std::array<std::int64_t, 257>& counts) {
    constexpr int kMaxCodeLength = 32;
    std::array<std::int64_t, 257> freq = counts;
    std::array<int, kMaxCodeLength + 1> bits{};
    std::array<int, 257> codesize{};
    std::array<int, 257> others;
    others.fill(-1);
    freq[256] = 1;

    // Symbols still in play, ascending, as libjpeg scans 0..256.
    std::array<int, 257> live;
    int liveCount = 0;
    for (int i = 0; i <= 256; ++i) {
        if (freq[i] != 0) {
            live[liveCount++] = i;
        }
    }
    for (;;) {
        int c1 = -1;
        std::int64_t v = 1000000000L;
        for (int n = 0; n < liveCount; ++n) {
            const int i = live[n];
            if (freq[i] <= v) {
                v = freq[i];
                c1 = i;
            }
        }
        int c2 = -1;
        int c2At = -1;
        v = 1000000000L;
        for (int n = 0; n < liveCount; ++n) {
            const int i = live[n];
            if (freq[i] <= v && i != c1) {
                v = freq[i];
                c2 = i;
                c2At = n;
            }
        }
        if (c2 < 0) {
            break;
        }
        freq[c1] += freq[c2];
        freq[c2] = 0;
        std::copy(live.begin() + c2At + 1, live.begin() + liveCount, live.begin() + c2At);
        --liveCount;

        ++codesize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codesize[c1];
        }
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codesize[c2];
        }
    }
    // Symbols by code size, then by value: huffval[] (the pseudo-symbol 256
    // is left out). Counting, as there are at most 32 sizes.
    std::array<int, kMaxCodeLength + 2> first{};
    for (int i = 0; i <= 256; ++i) {
        if (codesize[i] != 0) {
            // libjpeg fails beyond 32 (JERR_HUFF_CLEN_OVERFLOW); counts
            // below 2^32 cannot get there.
            const int size = std::min(codesize[i], kMaxCodeLength);
            ++bits[size];
            if (i < 256) {
                ++first[size + 1];
            }
        }
    }
    for (int size = 1; size <= kMaxCodeLength; ++size) {
        first[size + 1] += first[size];
    }
    std::array<std::uint8_t, 256> huffval{};
    for (int symbol = 0; symbol < 256; ++symbol) {
        if (codesize[symbol] != 0) {
            huffval[first[std::min(codesize[symbol], kMaxCodeLength)]++] =
                static_cast<std::uint8_t>(symbol);
        }
    }
    int i = kMaxCodeLength;
    for (; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) {
                --j;
            }
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    while (bits[i] == 0) {
        --i;
    }
    bits[i] -= 1;

    HuffmanCode huffman;
    int assigned = 0;
    unsigned code = 0;
    for (int length = 1; length <= 16; ++length) {
        huffman.bits[length] = static_cast<std::uint8_t>(bits[length]);
        for (int n = 0; n < bits[length]; ++n, ++assigned, ++code) {
            huffman.length[huffval[assigned]] = static_cast<std::uint8_t>(length);
            huffman.code[huffval[assigned]] = static_cast<std::uint16_t>(code);
        }
        code <<= 1;
    }
    huffman.symbols = assigned;
    return huffman;
}

// The optimal codes of the four tables (DC 0, AC 0, DC 1, AC 1) for their
// symbol counts, and the size of every header segment before the scan.
struct CodeSet {
    std::array<HuffmanCode, 4> tables{};
    // For every symbol: its code followed by room for its extra bits, and
    // the length of both from bit 27.
    std::array<std::uint32_t, 4 * 256> codes{};
    std::int64_t header = 0;

    // Bits of a unit of `symbol` in table `id`, extra bits included.
    int bits(int id, int symbol) const {
        return static_cast<int>(codes[static_cast<std::size_t>(id * 256 + symbol)] >> 27);
    }
};

CodeSet buildCodes(const std::array<std::array<std::int64_t, 257>, 4>& counts, bool colour) {
    CodeSet set;
    const int tables = colour ? 2 : 1;
    const int components = colour ? 3 : 1;
    // SOI, JFIF APP0, DQT per table, SOF0, SOS; a DHT per code table below.
    set.header = 2 + 18 + 69 * tables + (10 + 3 * components) + (8 + 2 * components);
    for (int id = 0; id < 2 * tables; ++id) {
        set.tables[static_cast<std::size_t>(id)] =
            optimalCode(counts[static_cast<std::size_t>(id)]);
        const HuffmanCode& code = set.tables[static_cast<std::size_t>(id)];
        set.header += 21 + code.symbols;
        for (int s = 0; s < 256; ++s) {
            const int length = code.length[static_cast<std::size_t>(s)] + (s & 15);
            set.codes[static_cast<std::size_t>(id * 256 + s)] =
                std::uint32_t{code.code[static_cast<std::size_t>(s)]} << (s & 15) |
                static_cast<std::uint32_t>(length) << 27;
        }
    }
    return set;
}

// ---------------------------------------------------------------------------
// A second thread that runs one piece of work at a time beside the caller.

class Helper {
  public:
    Helper() : thread_([this] { serve(); }) {}
    ~Helper() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Runs `there` on the helper and `here` on the calling thread; returns
    // when both are done, rethrowing what either threw.
    void both(const std::function<void()>& here, const std::function<void()>& there) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = &there;
            failure_ = nullptr;
        }
        wake_.notify_all();
        std::exception_ptr mine;
        try {
            here();
        } catch (...) {
            mine = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return task_ == nullptr; });
        if (mine) {
            std::rethrow_exception(mine);
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

  private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || task_ != nullptr; });
            if (stop_) {
                return;
            }
            const std::function<void()>* task = task_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                (*task)();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            task_ = nullptr;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void()>* task_ = nullptr;
    std::exception_ptr failure_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once the rest is set up
};

// The stuffed zero bytes of a finished file: one after every 0xFF of the
// entropy-coded data, which runs from the end of the SOS segment to EOI.
std::int64_t stuffedBytes(std::span<const unsigned char> jpeg) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        const bool scan = jpeg[at + 1] == 0xDA;
        at += 2 + length;
        if (scan) {
            std::int64_t stuffed = 0;
            for (std::size_t i = at; i + 3 < jpeg.size(); ++i) {
                stuffed += jpeg[i] == 0xFF && jpeg[i + 1] == 0x00;
            }
            return stuffed;
        }
    }
    return -1;
}

int coresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return CPU_COUNT(&set);
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool moreThanTwice(std::int64_t size, std::int64_t limit) {
    return static_cast<double>(size) / static_cast<double>(limit) > 2.0;
}

}  // namespace

// ---------------------------------------------------------------------------

struct PreparedJpeg::Impl {
    int width = 0;
    int height = 0;
    int bands = 0;
    bool colour = false;
    int mcusPerRow = 0;
    int mcuRows = 0;
    int blocksPerMcu = 0;
    // Per component (Y, Cb, Cr): blocks that hold picture.
    std::array<int, 3> widthInBlocks{};
    std::array<int, 3> heightInBlocks{};
    std::vector<std::int16_t> coefficients;  // encoding order, zigzag within a block
    std::string error;
    std::unique_ptr<Helper> helper;
    // The last gather, per half; kept so that their memory is reused.
    mutable std::array<Statistics, 2> statistics;

    std::size_t mcuCount() const { return std::size_t(mcusPerRow) * std::size_t(mcuRows); }
    const std::int16_t* block(std::size_t index) const { return coefficients.data() + index * 64; }
    std::int16_t* block(std::size_t index) { return coefficients.data() + index * 64; }

    // Index in encoding order of block (bx, by) of `component`.
    std::size_t blockIndex(int component, int bx, int by) const {
        if (!colour) {
            return std::size_t(by) * std::size_t(mcusPerRow) + std::size_t(bx);
        }
        if (component == 0) {
            const std::size_t mcu =
                std::size_t(by / 2) * std::size_t(mcusPerRow) + std::size_t(bx / 2);
            return mcu * 6 + std::size_t((by % 2) * 2 + bx % 2);
        }
        const std::size_t mcu = std::size_t(by) * std::size_t(mcusPerRow) + std::size_t(bx);
        return mcu * 6 + 3 + std::size_t(component);
    }

    void prepareRows(const unsigned char* pixels, std::size_t stride, int firstRow, int endRow);
    void prepareGreyRows(const unsigned char* pixels, std::size_t stride, int firstRow, int endRow);
    void gather(int quality, std::size_t firstMcu, std::size_t endMcu, Statistics& stats) const;
    void run(const std::function<void(int first, int end)>& part, int count) const;
    bool emit(int quality, unsigned char** out, unsigned long* outSize, char* message) const;
};

// Splits [0, count) in two for the helper, or runs it whole.
void PreparedJpeg::Impl::run(const std::function<void(int, int)>& part, int count) const {
    if (!helper || count < 2) {
        part(0, count);
        return;
    }
    const int middle = count / 2;
    helper->both([&] { part(0, middle); }, [&] { part(middle, count); });
}

// MCU rows [firstRow, endRow) of a colour picture: 16 picture rows each,
// the last picture row and column repeated past the edges as libjpeg's
// preprocessing does, then 2x2 downsampling of Cb and Cr with libjpeg's
// alternating bias of 1 and 2, then the DCT of every block.
void PreparedJpeg::Impl::prepareRows(const unsigned char* pixels, std::size_t stride, int firstRow,
                                     int endRow) {
    const int padded = mcusPerRow * 16;
    const int chromaWidth = mcusPerRow * 8;
    const int chromaRows = (height + 1) / 2;  // before padding to whole blocks
    std::vector<std::uint8_t> y(std::size_t(16) * padded), cb(y.size()), cr(y.size());
    std::vector<std::uint8_t> cbDown(std::size_t(8) * chromaWidth), crDown(cbDown.size());
    for (int mcuRow = firstRow; mcuRow < endRow; ++mcuRow) {
        int previous = -1;
        for (int r = 0; r < 16; ++r) {
            const int source = std::min(mcuRow * 16 + r, height - 1);
            std::uint8_t* yRow = y.data() + std::size_t(r) * padded;
            std::uint8_t* cbRow = cb.data() + std::size_t(r) * padded;
            std::uint8_t* crRow = cr.data() + std::size_t(r) * padded;
            if (source == previous) {
                std::copy_n(yRow - padded, padded, yRow);
                std::copy_n(cbRow - padded, padded, cbRow);
                std::copy_n(crRow - padded, padded, crRow);
            } else {
                convertRow(pixels + std::size_t(source) * stride, width, padded, yRow, cbRow,
                           crRow);
            }
            previous = source;
        }
        // Rows past the picture's last downsampled row repeat that row.
        for (int r = 0; r < 8; ++r) {
            const int down = std::min(mcuRow * 8 + r, chromaRows - 1);
            const std::size_t top = std::size_t(2 * down - 16 * mcuRow) * padded;
            for (int plane = 0; plane < 2; ++plane) {
                const std::uint8_t* in0 = (plane == 0 ? cb : cr).data() + top;
                downsampleRows(
                    in0, in0 + padded, chromaWidth,
                    (plane == 0 ? cbDown : crDown).data() + std::size_t(r) * chromaWidth);
            }
        }
        for (int half = 0; half < 2; ++half) {
            const int by = mcuRow * 2 + half;
            if (by >= heightInBlocks[0]) {
                break;
            }
            for (int bx = 0; bx < widthInBlocks[0]; ++bx) {
                transformBlock(y.data() + std::size_t(half) * 8 * padded + std::size_t(bx) * 8,
                               std::size_t(padded), block(blockIndex(0, bx, by)));
            }
        }
        for (int bx = 0; bx < mcusPerRow; ++bx) {
            transformBlock(cbDown.data() + std::size_t(bx) * 8, std::size_t(chromaWidth),
                           block(blockIndex(1, bx, mcuRow)));
            transformBlock(crDown.data() + std::size_t(bx) * 8, std::size_t(chromaWidth),
                           block(blockIndex(2, bx, mcuRow)));
        }
        // Dummy luma blocks past the right and bottom edges: AC zero, DC of
        // the block before in the MCU (jctrans.c, jccoefct.c).
        for (int mcuCol = 0; mcuCol < mcusPerRow; ++mcuCol) {
            const std::size_t first = (std::size_t(mcuRow) * mcusPerRow + mcuCol) * 6;
            for (int n = 1; n < 4; ++n) {
                const int bx = mcuCol * 2 + n % 2;
                const int by = mcuRow * 2 + n / 2;
                if (bx < widthInBlocks[0] && by < heightInBlocks[0]) {
                    continue;
                }
                std::int16_t* dummy = block(first + std::size_t(n));
                std::fill(dummy, dummy + 64, std::int16_t{0});
                dummy[0] = block(first + std::size_t(n) - 1)[0];
            }
        }
    }
}

// Block rows [firstRow, endRow) of a grey picture: 8 rows each, edges
// repeated, one block per MCU.
void PreparedJpeg::Impl::prepareGreyRows(const unsigned char* pixels, std::size_t stride,
                                         int firstRow, int endRow) {
    const int padded = mcusPerRow * 8;
    std::vector<std::uint8_t> rows(std::size_t(8) * padded);
    for (int blockRow = firstRow; blockRow < endRow; ++blockRow) {
        for (int r = 0; r < 8; ++r) {
            const int source = std::min(blockRow * 8 + r, height - 1);
            std::uint8_t* out = rows.data() + std::size_t(r) * padded;
            std::copy_n(pixels + std::size_t(source) * stride, width, out);
            std::fill(out + width, out + padded, out[width - 1]);
        }
        for (int bx = 0; bx < mcusPerRow; ++bx) {
            transformBlock(rows.data() + std::size_t(bx) * 8, std::size_t(padded),
                           block(blockIndex(0, bx, blockRow)));
        }
    }
}

// The gather pass over MCUs [firstMcu, endMcu) at `quality`.
void PreparedJpeg::Impl::gather(int quality, std::size_t firstMcu, std::size_t endMcu,
                                Statistics& stats) const {
    const auto& tables = divisorTables();
    const Divisors* divisors[2] = {&tables.divisors[quality][0], &tables.divisors[quality][1]};
    const std::size_t perMcu = std::size_t(blocksPerMcu);
    // Component of each block of an MCU.
    static constexpr int kComponent[6] = {0, 0, 0, 0, 1, 2};
    // The DC predictions: the quantised DC of the component's last block
    // before the range (0 at the start of the scan).
    std::array<int, 3> lastDc{};
    if (firstMcu > 0) {
        for (int c = 0; c < (colour ? 3 : 1); ++c) {
            const std::size_t previous =
                (firstMcu - 1) * perMcu + (colour ? std::size_t(3 + c) : 0);
            lastDc[c] = quantiseOne(block(previous)[0], *divisors[c == 0 ? 0 : 1], 0);
        }
    }
    stats.clear();
    // A block codes at most 1 + 63 + 3 (runs of 16 zeros) + 1 units.
    constexpr std::size_t kMostUnitsPerBlock = 68;
    std::vector<std::uint32_t>& units = stats.units;
    std::size_t unitCount = 0;
    bool outOfRange = false;
    const std::uint32_t* const valueUnit = valueUnits().data() + kValueSpan;
    std::int64_t* const counts = stats.counts.data();
    std::uint32_t seen = 0;  // every unit or'ed: kOutOfRange when one was
    alignas(16) std::int16_t q[64];
    for (std::size_t mcu = firstMcu; mcu < endMcu; ++mcu) {
        if (units.size() - unitCount < perMcu * kMostUnitsPerBlock) {
            units.resize(std::max(units.size() * 2, unitCount + perMcu * kMostUnitsPerBlock * 64));
        }
        std::uint32_t* out = units.data() + unitCount;
        for (std::size_t b = 0; b < perMcu; ++b) {
            const int component = colour ? kComponent[b] : 0;
            const int table = component == 0 ? 0 : 1;
            const auto dcTable = static_cast<std::uint32_t>(2 * table) << 8;
            const auto acTable = static_cast<std::uint32_t>(2 * table + 1) << 8;
            std::uint64_t nonzero = quantise64(block(mcu * perMcu + b), *divisors[table], q);

            const int diff = q[0] - lastDc[component];
            lastDc[component] = q[0];
            const auto dcBits = static_cast<std::uint32_t>(
                std::bit_width(static_cast<unsigned>(diff < 0 ? -diff : diff)));
            if (dcBits > kMaxDcBits) {
                outOfRange = true;
                continue;
            }
            const std::uint32_t dcUnit =
                dcTable | dcBits |
                (static_cast<std::uint32_t>(diff + (diff >> 31)) & ((1u << dcBits) - 1)) << 10;
            ++counts[dcUnit & 0x3FF];
            *out++ = dcUnit;

            nonzero &= ~std::uint64_t{1};
            int last = 0;
            while (nonzero != 0) {
                const int k = std::countr_zero(nonzero);
                nonzero &= nonzero - 1;
                auto run = static_cast<std::uint32_t>(k - last - 1);
                last = k;
                if (run > 15) [[unlikely]] {
                    do {
                        ++counts[acTable | 0xF0];
                        *out++ = acTable | 0xF0;
                        run -= 16;
                    } while (run > 15);
                }
                const std::uint32_t unit = acTable | run << 4 | valueUnit[q[k]];
                seen |= unit;
                ++counts[unit & 0x3FF];
                *out++ = unit;
            }
            if (last != 63) {
                ++counts[acTable];  // end of block
                *out++ = acTable;
            }
        }
        unitCount = static_cast<std::size_t>(out - units.data());
    }
    outOfRange = outOfRange || (seen & kOutOfRange) != 0;
    stats.unitCount = unitCount;
    stats.outOfRange = outOfRange;
}

PreparedJpeg::PreparedJpeg(const unsigned char* pixels, int width, int height, int bands,
                           std::size_t stride, int threads)
    : impl_(std::make_unique<Impl>()) {
    Impl& p = *impl_;
    if (pixels == nullptr || width < 1 || height < 1 || (bands != 1 && bands != 3)) {
        p.error = "unsupported picture";
        return;
    }
    if (width > kMaxDimension || height > kMaxDimension) {
        p.error = "picture too large for JPEG";
        return;
    }
    if (!divisorTables().ok) {
        p.error = "libjpeg quantisation tables unavailable";
        return;
    }
    p.width = width;
    p.height = height;
    p.bands = bands;
    p.colour = bands == 3;
    if (p.colour) {
        p.mcusPerRow = (width + 15) / 16;
        p.mcuRows = (height + 15) / 16;
        p.blocksPerMcu = 6;
        p.widthInBlocks = {(width + 7) / 8, p.mcusPerRow, p.mcusPerRow};
        p.heightInBlocks = {(height + 7) / 8, p.mcuRows, p.mcuRows};
    } else {
        p.mcusPerRow = (width + 7) / 8;
        p.mcuRows = (height + 7) / 8;
        p.blocksPerMcu = 1;
        p.widthInBlocks = {p.mcusPerRow, 0, 0};
        p.heightInBlocks = {p.mcuRows, 0, 0};
    }
    try {
        if (threads > 1) {
            p.helper = std::make_unique<Helper>();
        }
        p.coefficients.resize(p.mcuCount() * std::size_t(p.blocksPerMcu) * 64);
        p.run(
            [&](int first, int end) {
                if (p.colour) {
                    p.prepareRows(pixels, stride, first, end);
                } else {
                    p.prepareGreyRows(pixels, stride, first, end);
                }
            },
            p.mcuRows);
    } catch (const std::bad_alloc&) {
        p.coefficients = {};
        p.error = "out of memory";
    } catch (const std::system_error&) {  // no thread to be had
        p.helper.reset();
        p.coefficients = {};
        p.error = "no thread";
    }
}

PreparedJpeg::~PreparedJpeg() = default;
PreparedJpeg::PreparedJpeg(PreparedJpeg&&) noexcept = default;
PreparedJpeg& PreparedJpeg::operator=(PreparedJpeg&&) noexcept = default;

bool PreparedJpeg::ok() const {
    return impl_->error.empty();
}

const std::string& PreparedJpeg::error() const {
    return impl_->error;
}

JpegSize PreparedJpeg::measure(int quality, std::int64_t exactUpTo) const {
    const Impl& p = *impl_;
    quality = std::clamp(quality, 1, 100);
    // Two halves on two threads: the counts add up, the units follow each
    // other; the second half starts from the DC of the blocks before it.
    const auto mcus = p.mcuCount();
    Statistics* parts[2] = {&p.statistics[0], &p.statistics[1]};
    const bool halves = p.helper && mcus >= 64;
    if (halves) {
        const std::size_t middle = mcus / 2;
        p.helper->both([&] { p.gather(quality, 0, middle, *parts[0]); },
                       [&] { p.gather(quality, middle, mcus, *parts[1]); });
    } else {
        p.gather(quality, 0, mcus, *parts[0]);
    }
    const int partCount = halves ? 2 : 1;

    JpegSize size;
    std::array<std::array<std::int64_t, 257>, 4> counts{};
    for (int n = 0; n < partCount; ++n) {
        if (parts[n]->outOfRange) {
            return size;
        }
        for (int t = 0; t < 2; ++t) {
            for (int s = 0; s < 256; ++s) {
                counts[2 * t][s] += parts[n]->count(2 * t, s);
                counts[2 * t + 1][s] += parts[n]->count(2 * t + 1, s);
            }
        }
    }
    const CodeSet set = buildCodes(counts, p.colour);
    const std::array<std::uint32_t, 4 * 256>& codes = set.codes;
    // Bits of each part: codes, and the extra bits whose length is the low
    // four bits of the symbol.
    std::int64_t partBits[2] = {0, 0};
    for (int id = 0; id < 4; ++id) {
        for (int s = 0; s < 256; ++s) {
            for (int n = 0; n < partCount; ++n) {
                partBits[n] += parts[n]->count(id, s) * set.bits(id, s);
            }
        }
    }
    const std::int64_t bits = partBits[0] + partBits[1];
    size.valid = true;
    size.lower = set.header + (bits + 7) / 8 + 2;
    if (size.lower > exactUpTo) {
        return size;
    }
    // Lay the bits out as the entropy coder does and count the bytes that
    // come out as 0xFF: each is followed by a stuffed zero byte.
    auto layOut = [&codes](const Statistics& part, StuffingCounter& counter) {
        const std::uint32_t* unit = part.units.data();
        const std::uint32_t* const end = unit + part.unitCount;
        for (; unit != end; ++unit) {
            const std::uint32_t u = *unit;
            const std::uint32_t entry = codes[u & 0x3FF];
            counter.put((entry & 0x7FFFFFF) | u >> 10, static_cast<int>(entry >> 27));
        }
    };
    StuffingCounter first;
    if (!halves) {
        layOut(*parts[0], first);
        first.finish();
        size.exact = size.lower + first.stuffed;
        return size;
    }
    StuffingCounter second(static_cast<int>(partBits[0] % 8));
    p.helper->both(
        [&] {
            layOut(*parts[0], first);
            first.end();
        },
        [&] {
            layOut(*parts[1], second);
            second.finish();
        });
    size.exact = size.lower + first.stuffed + second.stuffed + joinedByteIsFF(first, second);
    return size;
}

// The entropy coding of one quality by libjpeg: the coefficients quantised
// into libjpeg's own block arrays, then jpeg_write_coefficients with
// optimised tables. Between setjmp and a longjmp only plain C objects live.
bool PreparedJpeg::Impl::emit(int quality, unsigned char** out, unsigned long* outSize,
                              char* message) const {
    const Impl& p = *this;
    jpeg_compress_struct cinfo;
    QuietErrors errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = ignoreMessage;
    errors.message[0] = '\0';
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_compress(&cinfo);
        for (int i = 0; i < JMSG_LENGTH_MAX && errors.message[i] != '\0'; ++i) {
            message[i] = errors.message[i];
            message[i + 1] = '\0';
        }
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(p.width);
    cinfo.image_height = static_cast<JDIMENSION>(p.height);
    cinfo.input_components = p.bands;
    cinfo.in_color_space = p.colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;

    const int components = p.colour ? 3 : 1;
    jvirt_barray_ptr arrays[3] = {nullptr, nullptr, nullptr};
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        const auto wide = static_cast<JDIMENSION>((p.widthInBlocks[c] + info.h_samp_factor - 1) /
                                                  info.h_samp_factor * info.h_samp_factor);
        const auto high = static_cast<JDIMENSION>((p.heightInBlocks[c] + info.v_samp_factor - 1) /
                                                  info.v_samp_factor * info.v_samp_factor);
        arrays[c] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                      JPOOL_IMAGE, FALSE, wide, high,
                                                      static_cast<JDIMENSION>(info.v_samp_factor));
    }
    (*cinfo.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&cinfo));
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[info.quant_tbl_no];
        std::uint16_t zigzag[64];
        for (int k = 0; k < 64; ++k) {
            zigzag[k] = table->quantval[kNaturalOrder[k]];
        }
        const Divisors divisors = makeDivisors(zigzag);
        const int high = (p.heightInBlocks[c] + info.v_samp_factor - 1) / info.v_samp_factor *
                         info.v_samp_factor;
        const int wide =
            (p.widthInBlocks[c] + info.h_samp_factor - 1) / info.h_samp_factor * info.h_samp_factor;
        for (int by = 0; by < high; ++by) {
            JBLOCKROW row =
                (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                 static_cast<JDIMENSION>(by), 1, TRUE)[0];
            for (int bx = 0; bx < wide; ++bx) {
                JCOEF* coef = row[bx];
                if (bx >= p.widthInBlocks[c] || by >= p.heightInBlocks[c]) {
                    std::fill(coef, coef + 64, JCOEF{0});  // never read: jctrans.c makes dummies
                    continue;
                }
                alignas(16) std::int16_t q[64];
                quantise64(p.block(p.blockIndex(c, bx, by)), divisors, q);
                for (int k = 0; k < 64; ++k) {
                    coef[kNaturalOrder[k]] = q[k];
                }
            }
        }
    }
    jpeg_write_coefficients(&cinfo, arrays);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

JpegEncoding PreparedJpeg::encode(int quality) const {
    JpegEncoding encoding;
    if (!ok()) {
        encoding.error = impl_->error;
        return encoding;
    }
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char message[JMSG_LENGTH_MAX + 1] = {};
    encoding.ok = impl_->emit(std::clamp(quality, 1, 100), &out, &outSize, message);
    if (encoding.ok) {
        encoding.bytes = EncodedBytes(out, outSize);  // jpeg_mem_dest's malloc'ed block
    } else {
        encoding.error = message;
        std::free(out);
    }
    return encoding;
}

// ---------------------------------------------------------------------------
// The sizes of falling qualities, one step at a time.
//
// From one quality to the next lower one every divisor stays or grows, so a
// quantised magnitude stays or shrinks and a zero stays zero. A step finds
// the coefficients whose value changes (per zigzag position, the magnitudes
// between the rounding points of the old and the new divisor, in a list
// sorted once) and updates the symbol counts around each of them; the DC
// differences, one per block, are counted again. The counts give the exact
// size less the stuffing, as a gather pass does, and a bound on the stuffing
// from the runs of 1 bits the codes and the extra bits can form.

namespace {

// What the extra bits of a value are made of: bits 0-3 their length, bit 4
// set when they are all 1 bits (no bits at all included), bits 8-12 their
// trailing and bits 16-20 their leading 1 bits when not all 1 (16 when all
// 1, a slot that is not counted).
constexpr int kFeatureSpan = 4096;
constexpr unsigned kNotCounted = 16;

const std::array<std::uint32_t, 2 * kFeatureSpan + 1>& valueFeatures() {
    static const auto features = [] {
        std::array<std::uint32_t, 2 * kFeatureSpan + 1> f{};
        for (int v = -kFeatureSpan; v <= kFeatureSpan; ++v) {
            const auto magnitude = static_cast<unsigned>(v < 0 ? -v : v);
            const auto length = static_cast<unsigned>(std::bit_width(magnitude));
            const unsigned bits = static_cast<unsigned>(v + (v >> 31)) & ((1u << length) - 1);
            unsigned feature = std::min(length, 15u);
            if (bits == (1u << length) - 1) {
                feature |= 1u << 4 | kNotCounted << 8 | kNotCounted << 16;
            } else {
                const auto trailing = static_cast<unsigned>(std::countr_one(bits));
                const auto leading = static_cast<unsigned>(std::countl_one(bits << (32 - length)));
                feature |= trailing << 8 | leading << 16;
            }
            f[static_cast<std::size_t>(v + kFeatureSpan)] = feature;
        }
        return f;
    }();
    return features;
}

inline unsigned featuresOf(int value) {
    return valueFeatures()[static_cast<std::size_t>(value + kFeatureSpan)];
}

// Symbol counts and the makeup of the extra bits of one half of the scan.
struct StepCounts {
    // By code table (DC 0, AC 0, DC 1, AC 1) and symbol: units, and units
    // whose extra bits are all 1 bits (for symbols without extra bits, every
    // unit).
    std::array<std::int64_t, 4 * 256> units{};
    std::array<std::int64_t, 4 * 256> allOnes{};
    // Units whose extra bits are not all 1, by their trailing and by their
    // leading 1 bits ([kNotCounted] is not read).
    std::array<std::int64_t, 17> trailing{};
    std::array<std::int64_t, 17> leading{};

    void clear() {
        units.fill(0);
        allOnes.fill(0);
        trailing.fill(0);
        leading.fill(0);
    }
    // One unit of `symbol` in table `id` followed by extra bits with these
    // features, added (+1) or taken away (-1).
    void unit(int id, unsigned symbol, unsigned features, int sign) {
        const std::size_t at = static_cast<std::size_t>(id * 256) + symbol;
        units[at] += sign;
        allOnes[at] += sign * static_cast<int>(features >> 4 & 1);
        trailing[features >> 8 & 31] += sign;
        leading[features >> 16 & 31] += sign;
    }
    // The units of a nonzero AC value (its features) after `run` zeros: the
    // runs of 16 zeros, then the value's own.
    void acValue(int id, int run, unsigned features, int sign) {
        units[static_cast<std::size_t>(id * 256 + 0xF0)] += sign * (run >> 4);
        unit(id, static_cast<unsigned>((run & 15) << 4) | (features & 15), features, sign);
    }
    // The same value after a different run: only its symbol moves (a kind
    // is a value's extra-bit length and its all-1 bit, features & 31).
    void rerun(int id, int run, int newRun, unsigned kind) {
        units[static_cast<std::size_t>(id * 256 + 0xF0)] += (newRun >> 4) - (run >> 4);
        const std::size_t from =
            static_cast<std::size_t>(id * 256 + ((run & 15) << 4)) + (kind & 15);
        const std::size_t to =
            static_cast<std::size_t>(id * 256 + ((newRun & 15) << 4)) + (kind & 15);
        units[from] -= 1;
        units[to] += 1;
        allOnes[from] -= kind >> 4;
        allOnes[to] += kind >> 4;
    }
};

// Charges for runs of 1 bits: each 0xFF byte lies in a run that ends a unit
// and goes on into the next one (T bits at the end of one unit, A at the
// start of the next: floor((T + A) / 8) <= tailCharge(T) + headCharge(A)),
// or inside a unit.
inline int tailCharge(int ones) {
    int charge = 0;
    for (int m = 1; 8 * m - 4 <= ones; ++m) {
        ++charge;
    }
    return charge;
}
inline int headCharge(int ones) {
    int charge = 0;
    for (int m = 1; 8 * m - 3 <= ones; ++m) {
        ++charge;
    }
    return charge;
}

// Leading and trailing 1 bits of a code, and the 0xFF bytes that runs of 1
// bits strictly inside it can hold.
struct CodeRuns {
    int leading = 0;
    int trailing = 0;
    int inner = 0;
};

CodeRuns runsOf(unsigned code, int length) {
    CodeRuns runs;
    int at = length - 1;
    while (at >= 0 && (code >> at & 1)) {
        ++runs.leading;
        --at;
    }
    int low = 0;
    while (low < length && (code >> low & 1)) {
        ++runs.trailing;
        ++low;
    }
    int run = 0;
    for (; at >= low; --at) {
        if (code >> at & 1) {
            ++run;
        } else {
            runs.inner += run / 8;
            run = 0;
        }
    }
    runs.inner += run / 8;
    return runs;
}

}  // namespace

struct JpegSizeSteps::Impl {
    const PreparedJpeg::Impl& picture;
    int quality = 0;
    bool usable = false;
    std::size_t blocks = 0;
    std::size_t middle = 0;  // first block of the second half (an MCU boundary)
    // What the counts need of each AC value at the current quality (zigzag,
    // its kind: features & 31) when a neighbour changes, the nonzero ones per
    // block, the raw DC and the DC difference.
    std::vector<std::uint8_t> kinds;
    std::vector<std::uint64_t> nonzero;
    std::vector<std::int16_t> rawDc;
    std::vector<std::int16_t> dcDiff;
    bool dcInRange = true;
    std::array<StepCounts, 2> dc;  // per half, counted again when the DC divisors change
    // The magnitude of a coefficient before quantisation, and its value at
    // the current quality.
    struct Entry {
        std::uint32_t block;
        std::uint16_t magnitude;
        std::int16_t value;
    };
    // Each half of the blocks on its own (two threads may step them): its
    // AC counts, kept up to date step by step, and per table class and
    // zigzag position the coefficients nonzero at the start, by magnitude
    // (list n is entries[listStart[n], listStart[n + 1])).
    struct Half {
        std::size_t first = 0;
        std::size_t end = 0;
        StepCounts ac;
        std::vector<Entry> entries;
        std::array<std::size_t, 2 * 64 + 1> listStart{};
    };
    std::array<Half, 2> halves;

    explicit Impl(const PreparedJpeg::Impl& p) : picture(p) {}

    int tableClass(std::size_t block) const { return picture.colour && block % 6 >= 4 ? 1 : 0; }
    int component(std::size_t block) const {
        return picture.colour ? std::max(0, static_cast<int>(block % 6) - 3) : 0;
    }
    int half(std::size_t block) const { return block < middle ? 0 : 1; }
    // Runs part(0) and part(1), on two threads when there are two halves.
    void forHalves(const std::function<void(int)>& part) const {
        if (picture.helper && middle < blocks) {
            picture.helper->both([&] { part(0); }, [&] { part(1); });
        } else {
            part(0);
            part(1);
        }
    }

    void start(int q);
    bool startHalf(Half& half, int q);
    void stepHalf(Half& half, int next);
    void countDc();
    void apply(StepCounts& counts, std::size_t block, int position, int old, int value);
    void step();
    JpegSizeBounds bounds(CodeSet* set) const;
    std::int64_t exact() const;
};

void JpegSizeSteps::Impl::start(int q) {
    const auto& tables = divisorTables();
    quality = q;
    // Every divisor must stay or grow from one quality to the next lower.
    for (int k = 0; k < 64; ++k) {
        for (int t = 0; t < 2; ++t) {
            for (int lower = q - 1; lower >= 1; --lower) {
                if (tables.quantvals[lower][t][k] < tables.quantvals[lower + 1][t][k]) {
                    return;
                }
            }
        }
    }
    blocks = picture.mcuCount() * std::size_t(picture.blocksPerMcu);
    middle = picture.helper && picture.mcuCount() >= 64
                 ? picture.mcuCount() / 2 * std::size_t(picture.blocksPerMcu)
                 : blocks;
    halves[0].first = 0;
    halves[0].end = middle;
    halves[1].first = middle;
    halves[1].end = blocks;
    kinds.assign(blocks * 64, 0);
    nonzero.assign(blocks, 0);
    rawDc.resize(blocks);
    dcDiff.resize(blocks);
    bool ok[2] = {false, false};
    forHalves([&](int h) { ok[h] = startHalf(halves[static_cast<std::size_t>(h)], q); });
    if (!ok[0] || !ok[1]) {
        return;
    }
    countDc();
    usable = true;
}

// Quantises the half's blocks at `q`, counts their AC symbols and lists
// their nonzero coefficients by magnitude: first in block order, list by
// list, then each list sorted by counting (magnitudes of AC coefficients of
// 8-bit samples stay below 8192). False when a value is out of JPEG's range
// or the lists would take too much memory.
bool JpegSizeSteps::Impl::startHalf(Half& half, int q) {
    const auto& tables = divisorTables();
    constexpr int kMagnitudes = 8192;
    constexpr std::size_t kMostEntries = std::size_t{1} << 24;  // 128 MB of lists
    half.ac.clear();
    std::array<std::size_t, 2 * 64> sizes{};
    alignas(16) std::int16_t q64[64];
    for (std::size_t b = half.first; b < half.end; ++b) {
        const int t = tableClass(b);
        const std::int16_t* raw = picture.block(b);
        const std::uint64_t mask = quantise64(raw, tables.divisors[q][t], q64) & ~1ull;
        rawDc[b] = raw[0];
        nonzero[b] = mask;
        int last = 0;
        for (std::uint64_t m = mask; m != 0; m &= m - 1) {
            const int k = std::countr_zero(m);
            const int value = q64[k];
            if (value < -1023 || value > 1023 || raw[k] <= -kMagnitudes || raw[k] >= kMagnitudes) {
                return false;  // libjpeg refuses this quality; not worth stepping
            }
            const unsigned features = featuresOf(value);
            half.ac.acValue(2 * t + 1, k - last - 1, features, +1);
            kinds[b * 64 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(features & 31);
            last = k;
            ++sizes[static_cast<std::size_t>(t * 64 + k)];
        }
        if (last != 63) {
            half.ac.units[static_cast<std::size_t>((2 * t + 1) * 256)] += 1;  // end of block
        }
    }
    std::size_t count = 0;
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        half.listStart[n] = count;
        count += sizes[n];
    }
    half.listStart[sizes.size()] = count;
    if (count > kMostEntries) {
        return false;
    }
    const auto unsorted = std::make_unique_for_overwrite<Entry[]>(count);
    std::array<std::size_t, 2 * 64> fill{};
    std::copy_n(half.listStart.begin(), fill.size(), fill.begin());
    for (std::size_t b = half.first; b < half.end; ++b) {
        const int t = tableClass(b);
        const std::int16_t* raw = picture.block(b);
        for (std::uint64_t m = nonzero[b]; m != 0; m &= m - 1) {
            const int k = std::countr_zero(m);
            const int value = quantiseOne(raw[k], tables.divisors[q][t], k);
            unsorted[fill[static_cast<std::size_t>(t * 64 + k)]++] = {
                static_cast<std::uint32_t>(b),
                static_cast<std::uint16_t>(raw[k] < 0 ? -raw[k] : raw[k]),
                static_cast<std::int16_t>(value)};
        }
    }
    half.entries.resize(count);
    std::vector<std::uint32_t> place(kMagnitudes + 1);
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        const Entry* first = unsorted.get() + half.listStart[n];
        const Entry* const end = unsorted.get() + half.listStart[n + 1];
        int largest = 0;
        for (const Entry* e = first; e != end; ++e) {
            largest = std::max<int>(largest, e->magnitude);
        }
        std::fill_n(place.begin(), largest + 2, 0u);
        for (const Entry* e = first; e != end; ++e) {
            ++place[std::size_t{e->magnitude} + 1];
        }
        for (int m = 1; m <= largest + 1; ++m) {
            place[static_cast<std::size_t>(m)] += place[static_cast<std::size_t>(m - 1)];
        }
        Entry* sorted = half.entries.data() + half.listStart[n];
        for (const Entry* e = first; e != end; ++e) {
            sorted[place[e->magnitude]++] = *e;
        }
    }
    return true;
}

// The DC differences at the current quality, in scan order.
void JpegSizeSteps::Impl::countDc() {
    const auto& tables = divisorTables();
    dc[0].clear();
    dc[1].clear();
    dcInRange = true;
    std::array<int, 3> last{};
    const Divisors* divisors[2] = {&tables.divisors[quality][0], &tables.divisors[quality][1]};
    for (std::size_t b = 0; b < blocks; ++b) {
        const int t = tableClass(b);
        const int c = component(b);
        const int q = quantiseOne(rawDc[b], *divisors[t], 0);
        const int diff = q - last[static_cast<std::size_t>(c)];
        last[static_cast<std::size_t>(c)] = q;
        if (diff < -2047 || diff > 2047) {
            dcInRange = false;
            continue;
        }
        dcDiff[b] = static_cast<std::int16_t>(diff);
        const unsigned features = featuresOf(diff);
        dc[static_cast<std::size_t>(half(b))].unit(2 * t, features & 15, features, +1);
    }
}

// One coefficient's new value. When its extra bits keep their length and
// their all-1 bit, only their makeup changes; otherwise its unit changes, and
// when it becomes zero its run joins the next value's (or the block ends
// sooner).
void JpegSizeSteps::Impl::apply(StepCounts& counts, std::size_t b, int k, int old, int value) {
    const unsigned before = featuresOf(old);
    const unsigned after = featuresOf(value);
    if (value != 0 && ((before ^ after) & 31) == 0) {
        counts.trailing[before >> 8 & 31] -= 1;
        counts.leading[before >> 16 & 31] -= 1;
        counts.trailing[after >> 8 & 31] += 1;
        counts.leading[after >> 16 & 31] += 1;
        return;
    }
    const int id = 2 * tableClass(b) + 1;
    const std::uint64_t mask = nonzero[b];
    const std::uint64_t below = mask & ((std::uint64_t{1} << k) - 1);
    const int previous = below != 0 ? 63 - std::countl_zero(below) : 0;
    const int run = k - previous - 1;
    counts.acValue(id, run, before, -1);
    std::uint8_t* kind = kinds.data() + b * 64;
    if (value != 0) {
        counts.acValue(id, run, after, +1);
        kind[k] = static_cast<std::uint8_t>(after & 31);
        return;
    }
    nonzero[b] = mask & ~(std::uint64_t{1} << k);
    const std::uint64_t above = k == 63 ? 0 : mask >> (k + 1);
    if (above != 0) {
        const int next = k + 1 + std::countr_zero(above);
        counts.rerun(id, next - k - 1, next - previous - 1, kind[next]);
    } else if (k == 63) {
        counts.units[static_cast<std::size_t>(id * 256)] += 1;  // now ends with zeros
    }
}

void JpegSizeSteps::Impl::step() {
    const auto& tables = divisorTables();
    const int next = quality - 1;
    forHalves([&](int h) { stepHalf(halves[static_cast<std::size_t>(h)], next); });
    const bool dcChanged = tables.quantvals[quality][0][0] != tables.quantvals[next][0][0] ||
                           tables.quantvals[quality][1][0] != tables.quantvals[next][1][0];
    quality = next;
    if (dcChanged) {
        countDc();  // otherwise every DC difference stays as it is
    }
}

void JpegSizeSteps::Impl::stepHalf(Half& half, int next) {
    const auto& tables = divisorTables();
    for (int t = 0; t < (picture.colour ? 2 : 1); ++t) {
        const Divisors& divisors = tables.divisors[next][t];
        for (int k = 1; k < 64; ++k) {
            const int before = tables.quantvals[quality][t][k] * 8;
            const int after = tables.quantvals[next][t][k] * 8;
            const std::size_t n = static_cast<std::size_t>(t * 64 + k);
            const auto begin =
                half.entries.begin() + static_cast<std::ptrdiff_t>(half.listStart[n]);
            const auto end =
                half.entries.begin() + static_cast<std::ptrdiff_t>(half.listStart[n + 1]);
            if (before == after || begin == end) {
                continue;
            }
            // A magnitude m quantises to at least j while m >= j*d - d/2:
            // it falls below j when the divisor grows from `before` to
            // `after` exactly for m in [j*before - before/2, j*after - after/2).
            // The block's values are fetched a few entries ahead.
            auto change = [&](std::vector<Entry>::iterator e) {
                if (end - e > 8) {
                    const std::size_t ahead = e[8].block;
                    __builtin_prefetch(nonzero.data() + ahead);
                    __builtin_prefetch(kinds.data() + ahead * 64 + std::size_t(k));
                }
                const int magnitude = quantiseOne(e->magnitude, divisors, k);
                const int value = e->value < 0 ? -magnitude : magnitude;
                apply(half.ac, e->block, k, e->value, value);
                e->value = static_cast<std::int16_t>(value);
            };
            auto at = begin;
            const int largest = (end - 1)->magnitude;
            for (int j = 1;; ++j) {
                const int low = j * before - before / 2;
                if (low > largest) {
                    break;
                }
                const int high = j * after - after / 2;
                at = std::lower_bound(at, end, low,
                                      [](const Entry& e, int m) { return e.magnitude < m; });
                if (high >= (j + 1) * before - before / 2) {
                    // From here on the intervals meet: everything changes.
                    for (; at != end; ++at) {
                        change(at);
                    }
                    break;
                }
                for (; at != end && at->magnitude < high; ++at) {
                    change(at);
                }
            }
        }
    }
}

JpegSizeBounds JpegSizeSteps::Impl::bounds(CodeSet* codesOut) const {
    JpegSizeBounds result;
    if (!dcInRange) {
        return result;
    }
    StepCounts total;
    for (const auto* part : {&halves[0].ac, &halves[1].ac, &dc[0], &dc[1]}) {
        for (std::size_t i = 0; i < total.units.size(); ++i) {
            total.units[i] += part->units[i];
            total.allOnes[i] += part->allOnes[i];
        }
        for (std::size_t i = 0; i < kNotCounted; ++i) {
            total.trailing[i] += part->trailing[i];
            total.leading[i] += part->leading[i];
        }
    }
    std::array<std::array<std::int64_t, 257>, 4> counts{};
    for (std::size_t id = 0; id < 4; ++id) {
        for (std::size_t s = 0; s < 256; ++s) {
            counts[id][s] = total.units[id * 256 + s];
        }
    }
    const CodeSet set = buildCodes(counts, picture.colour);
    std::int64_t bits = 0;
    std::int64_t stuffing = 1;  // the last byte, filled with 1 bits
    for (int id = 0; id < 4; ++id) {
        const HuffmanCode& code = set.tables[static_cast<std::size_t>(id)];
        for (int s = 0; s < 256; ++s) {
            const std::int64_t n = total.units[static_cast<std::size_t>(id * 256 + s)];
            if (n == 0) {
                continue;
            }
            bits += n * set.bits(id, s);
            const int extra = s & 15;
            const std::int64_t allOnes =
                extra == 0 ? n : total.allOnes[static_cast<std::size_t>(id * 256 + s)];
            const CodeRuns runs = runsOf(code.code[static_cast<std::size_t>(s)],
                                         code.length[static_cast<std::size_t>(s)]);
            // A unit starts with its code's leading 1 bits; it ends with
            // its extra bits' trailing ones, or with all of them and the
            // code's trailing ones; inside, the code's trailing ones meet
            // the extra bits' leading ones.
            stuffing += n * (headCharge(runs.leading) + runs.inner + (extra >= 10 ? 1 : 0));
            stuffing += allOnes * tailCharge(extra + runs.trailing);
            stuffing += (n - allOnes) * tailCharge(runs.trailing);
        }
    }
    for (int ones = 0; ones < static_cast<int>(kNotCounted); ++ones) {
        stuffing += total.trailing[static_cast<std::size_t>(ones)] * tailCharge(ones);
        stuffing += total.leading[static_cast<std::size_t>(ones)] * headCharge(ones);
    }
    result.valid = true;
    result.lower = set.header + (bits + 7) / 8 + 2;
    result.stuffing = stuffing;
    if (codesOut != nullptr) {
        *codesOut = set;
    }
    return result;
}

// Lays the bits out as the entropy coder would and counts the 0xFF bytes.
std::int64_t JpegSizeSteps::Impl::exact() const {
    CodeSet set;
    const JpegSizeBounds b = bounds(&set);
    if (!b.valid) {
        return -1;
    }
    const auto& codes = set.codes;
    const std::uint32_t* const valueUnit = valueUnits().data() + kValueSpan;
    const auto& divisors = divisorTables().divisors[quality];
    // The values are quantised again: a step keeps only what its counts need.
    auto layOut = [&](std::size_t first, std::size_t end, StuffingCounter& counter) {
        alignas(16) std::int16_t q64[64];
        for (std::size_t blk = first; blk < end; ++blk) {
            const int t = tableClass(blk);
            const int diff = dcDiff[blk];
            const unsigned dcFeatures = featuresOf(diff);
            const std::uint32_t dcEntry =
                codes[static_cast<std::size_t>(2 * t * 256) + (dcFeatures & 15)];
            counter.put((dcEntry & 0x7FFFFFF) | (static_cast<std::uint32_t>(diff + (diff >> 31)) &
                                                 ((1u << (dcFeatures & 15)) - 1)),
                        static_cast<int>(dcEntry >> 27));
            const std::uint32_t* acCodes = codes.data() + (2 * t + 1) * 256;
            const std::uint64_t mask = quantise64(picture.block(blk), divisors[t], q64) & ~1ull;
            int last = 0;
            for (std::uint64_t m = mask; m != 0; m &= m - 1) {
                const int k = std::countr_zero(m);
                int run = k - last - 1;
                last = k;
                for (; run > 15; run -= 16) {
                    counter.put(acCodes[0xF0] & 0x7FFFFFF, static_cast<int>(acCodes[0xF0] >> 27));
                }
                const std::uint32_t unit = valueUnit[q64[k]];
                const std::uint32_t entry = acCodes[static_cast<unsigned>(run << 4) | (unit & 15)];
                counter.put((entry & 0x7FFFFFF) | unit >> 10, static_cast<int>(entry >> 27));
            }
            if (last != 63) {
                counter.put(acCodes[0] & 0x7FFFFFF, static_cast<int>(acCodes[0] >> 27));
            }
        }
    };
    StuffingCounter first;
    if (!picture.helper || middle >= blocks) {
        layOut(0, blocks, first);
        first.finish();
        return b.lower + first.stuffed;
    }
    // The first half's length, from its counts, places the second half.
    std::int64_t firstBits = 0;
    for (const auto* part : {&halves[0].ac, &dc[0]}) {
        for (int id = 0; id < 4; ++id) {
            for (int s = 0; s < 256; ++s) {
                firstBits += part->units[static_cast<std::size_t>(id * 256 + s)] * set.bits(id, s);
            }
        }
    }
    StuffingCounter second(static_cast<int>(firstBits % 8));
    picture.helper->both(
        [&] {
            layOut(0, middle, first);
            first.end();
        },
        [&] {
            layOut(middle, blocks, second);
            second.finish();
        });
    return b.lower + first.stuffed + second.stuffed + joinedByteIsFF(first, second);
}

JpegSizeSteps::JpegSizeSteps(const PreparedJpeg& picture, int quality)
    : impl_(std::make_unique<Impl>(*picture.impl_)) {
    if (picture.ok()) {
        try {
            impl_->start(std::clamp(quality, 1, 100));
        } catch (const std::bad_alloc&) {
            impl_->usable = false;
        }
    }
}

JpegSizeSteps::~JpegSizeSteps() = default;
JpegSizeSteps::JpegSizeSteps(JpegSizeSteps&&) noexcept = default;
JpegSizeSteps& JpegSizeSteps::operator=(JpegSizeSteps&&) noexcept = default;

bool JpegSizeSteps::usable() const {
    return impl_->usable;
}
int JpegSizeSteps::quality() const {
    return impl_->quality;
}
JpegSizeBounds JpegSizeSteps::bounds() const {
    return impl_->bounds(nullptr);
}
std::int64_t JpegSizeSteps::exactSize() const {
    return impl_->exact();
}

bool JpegSizeSteps::step() {
    if (!impl_->usable || impl_->quality <= 1) {
        return false;
    }
    impl_->step();
    return true;
}

// ---------------------------------------------------------------------------

JpegSizeVerdict jpegSizeVerdict(std::int64_t size, std::int64_t limitBytes) {
    if (limitBytes <= 0 || size <= limitBytes) {
        return JpegSizeVerdict::Fits;
    }
    return moreThanTwice(size, limitBytes) ? JpegSizeVerdict::MoreThanTwice
                                           : JpegSizeVerdict::TooLarge;
}

JpegSizeLoopResult runLiteralJpegSizeLoop(const unsigned char* pixels, int width, int height,
                                          int bands, std::size_t stride, int startQuality,
                                          std::int64_t limitBytes,
                                          std::span<const JpegSegment> segments) {
    JpegSizeLoopResult result;
    int quality = std::clamp(startQuality, 1, 100);
    for (;;) {
        JpegEncoding jpeg = encodeBaselineJpeg(pixels, width, height, bands, stride, quality,
                                               HuffmanPasses::Auto, segments);
        ++result.fullEncodes;
        if (!jpeg.ok) {
            result.error = jpeg.error;
            result.bytes.clear();
            return result;
        }
        const auto size = static_cast<std::int64_t>(jpeg.bytes.size());
        const JpegSizeVerdict verdict = jpegSizeVerdict(size, limitBytes);
        result.steps.push_back({quality, verdict});
        result.quality = quality;
        result.bytes = std::move(jpeg.bytes);
        if (verdict == JpegSizeVerdict::Fits) {
            result.fits = true;
            break;
        }
        if (--quality < kLowestLoopQuality) {
            break;
        }
    }
    result.ok = true;
    return result;
}

namespace {

// The prepared picture holds its coefficients and, stepping, their
// quantised values and lists: about 12 bytes a pixel. Beyond this the
// literal loop, which holds one encode's worth at a time, is the safer.
constexpr std::int64_t kFastLoopMostPixels = 25'000'000;
constexpr std::uint64_t kFastLoopBytesPerPixel = 12;

// The bytes of an encode without segments with them inserted, where the
// encoder writes them.
EncodedBytes withSegmentsEncoded(const EncodedBytes& jpeg, std::span<const JpegSegment> segments) {
    if (segments.empty()) {
        return EncodedBytes(jpeg);
    }
    const std::vector<unsigned char> joined = withSegments(jpeg.bytes(), segments);
    auto* data = static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(joined.size(), 1)));
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(data, joined.data(), joined.size());
    return EncodedBytes(data, joined.size());
}

JpegSizeLoopResult fastLoop(const unsigned char* pixels, int width, int height, int bands,
                            std::size_t stride, int startQuality, std::int64_t limitBytes,
                            JpegSizeLoopOptions options) {
    auto literal = [&] {
        return runLiteralJpegSizeLoop(pixels, width, height, bands, stride, startQuality,
                                      limitBytes, options.segments);
    };
    // Measured sizes are the picture's alone; the segments add their bytes.
    const auto extra = static_cast<std::int64_t>(segmentFileBytes(options.segments));
    int quality = std::clamp(startQuality, 1, 100);
    if (limitBytes <= 0 || quality < kLowestLoopQuality + 1) {
        return literal();  // one encode, whatever it gives
    }
    if (static_cast<std::int64_t>(width) * height > kFastLoopMostPixels) {
        return literal();
    }
    const int threads =
        options.threads > 0 ? std::min(options.threads, 2) : std::min(coresAvailable(), 2);
    // The start quality is encoded by the encoder itself: a photo that fits
    // at once (the common case) costs one encode, as in the literal loop.
    // The picture is prepared only for a loop that goes on. (Preparing it
    // meanwhile on the second core was tried: it saved a few milliseconds
    // when that core was free and cost as many when it was not.)
    JpegSizeLoopResult result;
    // Encodes `quality` as the literal loop does and records its verdict;
    // true when the loop ends there (the file fits, the next quality would
    // be below 10, or the encoder failed).
    auto encodeLiterally = [&] {
        JpegEncoding jpeg = encodeBaselineJpeg(pixels, width, height, bands, stride, quality,
                                               HuffmanPasses::Auto, options.segments);
        ++result.fullEncodes;
        if (!jpeg.ok) {
            result.error = jpeg.error;
            result.bytes.clear();
            return true;
        }
        const JpegSizeVerdict verdict =
            jpegSizeVerdict(static_cast<std::int64_t>(jpeg.bytes.size()), limitBytes);
        result.steps.push_back({quality, verdict});
        result.quality = quality;
        result.bytes = std::move(jpeg.bytes);
        if (verdict == JpegSizeVerdict::Fits) {
            result.fits = true;
            return true;
        }
        return quality - 1 < kLowestLoopQuality;
    };
    // A file just above the limit is likely to fit within a few steps:
    // those are encoded as they come. Further down, the prepared picture
    // takes over.
    constexpr double kNearLimit = 1.15;
    constexpr int kMostEncodedFirst = 4;
    for (;;) {
        if (encodeLiterally()) {
            result.ok = result.error.empty();
            return result;
        }
        if (options.measureAfterStart ||
            static_cast<double>(result.bytes.size()) >
                kNearLimit * static_cast<double>(limitBytes) ||
            result.fullEncodes >= kMostEncodedFirst) {
            break;
        }
        --quality;
    }
    if (options.beforePreparing) {
        options.beforePreparing();
    }
    PreparedJpeg prepared(pixels, width, height, bands, stride, threads);
    if (!prepared.ok()) {
        return literal();  // whatever the literal loop says about this picture is the answer
    }
    int bytesQuality = quality;
    --quality;
    // What is known of the size of the last quality tried.
    std::int64_t lower = -1;
    std::int64_t exact = -1;
    // Encodes `q` for its bytes: false when libjpeg fails (as the literal
    // loop would on that encode) or `mismatch` when the bytes do not have
    // the size measured for them.
    auto emit = [&](int q, bool& mismatch) {
        JpegEncoding jpeg = prepared.encode(q);
        ++result.fullEncodes;
        if (!jpeg.ok) {
            result.error = jpeg.error;
            result.bytes.clear();
            return false;
        }
        const auto size = static_cast<std::int64_t>(jpeg.bytes.size()) + extra;
        if ((exact >= 0 && size != exact) ||
            (lower >= 0 && size != lower + stuffedBytes(jpeg.bytes.bytes()))) {
            mismatch = true;
            return false;
        }
        result.bytes = options.segments.empty() ? std::move(jpeg.bytes)
                                                : withSegmentsEncoded(jpeg.bytes, options.segments);
        bytesQuality = q;
        return true;
    };
    const std::int64_t twice = limitBytes > std::numeric_limits<std::int64_t>::max() / 2
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : 2 * limitBytes;
    // Qualities are measured whole while the file is within 20 % of the
    // limit (a few more steps, at 2 to 5 % a step) and for at most six;
    // further away, stepping down pays for setting it up (about four
    // measures' worth).
    constexpr double kFarFromLimit = 1.2;
    constexpr int kMostMeasured = 6;
    int measured = 0;
    std::optional<JpegSizeSteps> steps;
    bool stepping = true;
    for (;;) {
        JpegSizeVerdict verdict = JpegSizeVerdict::Fits;
        lower = exact = -1;
        bool valid = true;
        if (steps) {
            const JpegSizeBounds bounds = steps->bounds();
            valid = bounds.valid;
            if (valid) {
                lower = bounds.lower + extra;
                if (moreThanTwice(lower, limitBytes)) {
                    verdict = JpegSizeVerdict::MoreThanTwice;
                    ++result.boundedOnly;
                } else if (lower > limitBytes &&
                           !moreThanTwice(lower + bounds.stuffing, limitBytes)) {
                    verdict = JpegSizeVerdict::TooLarge;
                    ++result.boundedOnly;
                } else {
                    exact = steps->exactSize() + extra;
                    verdict = jpegSizeVerdict(exact, limitBytes);
                    ++result.counted;
                }
            }
        } else {
            JpegSize measured = prepared.measure(quality, twice - extra);
            if (measured.valid && measured.exact < 0 &&
                !moreThanTwice(measured.lower + extra, limitBytes)) {
                measured = prepared.measure(quality);
            }
            valid = measured.valid;
            if (valid) {
                lower = measured.lower + extra;
                exact = measured.exact < 0 ? -1 : measured.exact + extra;
                if (exact < 0) {
                    verdict = JpegSizeVerdict::MoreThanTwice;
                    ++result.boundedOnly;
                } else {
                    verdict = jpegSizeVerdict(exact, limitBytes);
                    ++result.counted;
                }
            }
        }
        if (!valid) {
            // libjpeg refuses this quality (a coefficient out of range); let
            // it say so, as it would in the literal loop.
            bool mismatch = false;
            if (!emit(quality, mismatch)) {
                return mismatch ? literal() : result;
            }
            verdict = jpegSizeVerdict(static_cast<std::int64_t>(result.bytes.size()), limitBytes);
        }
        result.steps.push_back({quality, verdict});
        result.quality = quality;
        if (verdict == JpegSizeVerdict::Fits) {
            result.fits = true;
            break;
        }
        if (--quality < kLowestLoopQuality) {
            break;
        }
        if (steps) {
            steps->step();
        } else if (stepping &&
                   (++measured >= kMostMeasured ||
                    static_cast<double>(lower) > kFarFromLimit * static_cast<double>(limitBytes))) {
            steps.emplace(prepared, quality);
            if (!steps->usable()) {
                steps.reset();
                stepping = false;
            }
        }
    }
    if (bytesQuality != result.quality) {
        bool mismatch = false;
        if (!emit(result.quality, mismatch)) {
            if (mismatch) {
                // The measured size is not libjpeg's: this encoder no longer
                // matches the library it imitates, and the literal loop is
                // the one to trust.
                return literal();
            }
            // The literal loop fails on this encode, before its verdict.
            result.steps.pop_back();
            result.quality = result.steps.empty() ? 0 : result.steps.back().quality;
            result.fits = false;
            return result;
        }
    }
    result.ok = true;
    return result;
}

}  // namespace

std::uint64_t jpegSizeLoopBytes(int width, int height, int bands) {
    const auto pixels = static_cast<std::uint64_t>(std::max(width, 0)) *
                        static_cast<std::uint64_t>(std::max(height, 0));
    // The bytes of the last encode kept (well under half the picture's),
    // beside libjpeg's coefficient buffer while it encodes, or beside the
    // prepared picture once the loop measures.
    const std::uint64_t encoded = pixels * static_cast<std::uint64_t>(bands) / 2;
    const std::uint64_t coefficients =
        std::min<std::uint64_t>(coefficientBufferBytes(width, height, bands), kOnePassLimitBytes);
    if (static_cast<std::int64_t>(pixels) > kFastLoopMostPixels) {
        return encoded + coefficients;
    }
    return encoded + std::max(kFastLoopBytesPerPixel * pixels, coefficients);
}

JpegSizeLoopResult runJpegSizeLoop(const unsigned char* pixels, int width, int height, int bands,
                                   std::size_t stride, int startQuality, std::int64_t limitBytes,
                                   JpegSizeLoopOptions options) {
    try {
        return fastLoop(pixels, width, height, bands, stride, startQuality, limitBytes, options);
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {  // no thread to be had
    }
    // The literal loop needs less memory and one thread.
    return runLiteralJpegSizeLoop(pixels, width, height, bands, stride, startQuality, limitBytes,
                                  options.segments);
}

namespace jpegdetail {

int quantise(int value, int quantval) {
    Divisors d;
    computeReciprocal(static_cast<unsigned>(quantval) << 3, d, 0);
    return quantiseOne(value, d, 0);
}

std::uint64_t quantiseBlock(const std::int16_t* values, const std::uint16_t* quantvals,
                            std::int16_t* out) {
    return quantise64(values, makeDivisors(quantvals), out);
}

void forwardDct(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out) {
    fb::forwardDct(samples, rowStride, out);
}

void forwardDctReference(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out) {
    forwardDctPlain(samples, rowStride, out);
}

void convertRgb(const unsigned char* rgb, int width, std::uint8_t* y, std::uint8_t* cb,
                std::uint8_t* cr) {
    convertPixels(rgb, width, y, cb, cr);
}

}  // namespace jpegdetail

}  // namespace fb
