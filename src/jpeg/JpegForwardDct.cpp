// The forward DCT, the size loop's third stage: libjpeg-turbo 2.1's islow
// transform (jfdctint.c) in its plain C arithmetic, which its SIMD path, and
// the SSE2 transform in JpegForwardDct.h, match value for value. This
// software is based in part on the work of the Independent JPEG Group.
#include "JpegForwardDct.h"

#include "JpegSizeLoop.h"

namespace fb::sizeloop {
namespace {

// Divides by 2^n, rounding to nearest with halves going up: for n = 2, 6 gives 2 and -6 gives -1.
// n must be at least 1, as the rounding term shifts by n - 1.
constexpr std::int32_t descale(std::int32_t x, int n) {
    return (x + (1 << (n - 1))) >> n;
}

// Works in place, rows first and then columns. Pass 1 rounds, so swapping the passes could change
// the results.
void fdctIslow(std::int16_t* data) {
    std::int16_t* p = data;
    for (int row = 0; row < 8; ++row, p += 8) {
        // These four lines read the whole row before any output overwrites it.
        const std::int32_t tmp0 = p[0] + p[7], tmp7 = p[0] - p[7];
        const std::int32_t tmp1 = p[1] + p[6], tmp6 = p[1] - p[6];
        const std::int32_t tmp2 = p[2] + p[5], tmp5 = p[2] - p[5];
        const std::int32_t tmp3 = p[3] + p[4], tmp4 = p[3] - p[4];

        const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const std::int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        // Sums carry no constant, so they are only scaled by 4, two extra bits of precision for
        // pass 2. A row of 127s gives 8 * 127 * 4 = 4064.
        p[0] = static_cast<std::int16_t>((tmp10 + tmp11) * (1 << kPass1Bits));
        p[4] = static_cast<std::int16_t>((tmp10 - tmp11) * (1 << kPass1Bits));
        // The product shared by outputs 2 and 6 makes their rotation cost three multiplications
        // instead of four.
        const std::int32_t z1e = (tmp12 + tmp13) * F_0_541;
        // The constants are scaled by 2^13; shifting by 13 - 2 = 11 leaves the same factor of 4 as
        // in p[0].
        p[2] = static_cast<std::int16_t>(descale(z1e + tmp13 * F_0_765, kConstBits - kPass1Bits));
        p[6] = static_cast<std::int16_t>(descale(z1e + tmp12 * -F_1_847, kConstBits - kPass1Bits));

        std::int32_t z1 = tmp4 + tmp7, z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
        // Must be taken before z3 and z4 are scaled below, since both reuse it.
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
    // Pass 2 takes the columns, whose elements lie 8 apart.
    p = data;
    for (int col = 0; col < 8; ++col, ++p) {
        const std::int32_t tmp0 = p[0] + p[56], tmp7 = p[0] - p[56];
        const std::int32_t tmp1 = p[8] + p[48], tmp6 = p[8] - p[48];
        const std::int32_t tmp2 = p[16] + p[40], tmp5 = p[16] - p[40];
        const std::int32_t tmp3 = p[24] + p[32], tmp4 = p[24] - p[32];

        const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const std::int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        // Removes pass 1's factor of 4. A block of 127s has 4064 in each row's first place, so
        // this gives 8 * 4064 / 4 = 8128, eight times the true DC of 1016.
        p[0] = static_cast<std::int16_t>(descale(tmp10 + tmp11, kPass1Bits));
        p[32] = static_cast<std::int16_t>(descale(tmp10 - tmp11, kPass1Bits));
        const std::int32_t z1e = (tmp12 + tmp13) * F_0_541;
        // Shifting by 13 + 2 = 15 takes off both the constants' scale and pass 1's.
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

}  // namespace

// Samples of one 8x8 block (rows `rowStride` apart) -> DCT, natural order.
void forwardDctPlain(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out) {
    for (int r = 0; r < 8; ++r) {
        const std::uint8_t* row = samples + r * rowStride;
        for (int c = 0; c < 8; ++c) {
            // Centres the samples on zero, 0..255 becoming -128..127, which keeps the results
            // within 16 bits.
            out[r * 8 + c] = static_cast<std::int16_t>(row[c] - 128);
        }
    }
    fdctIslow(out);
}

}  // namespace fb::sizeloop

namespace fb::jpegdetail {

// Runs the SSE2 transform where the build has it, otherwise the plain one. Without the sizeloop::
// qualifier the call would find this function and recurse.
void forwardDct(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out) {
    sizeloop::forwardDct(samples, rowStride, out);
}

// Takes the plain arithmetic in every build, so its output can be compared with forwardDct()'s;
// without SSE2 both run the same code.
void forwardDctReference(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out) {
    sizeloop::forwardDctPlain(samples, rowStride, out);
}

}  // namespace fb::jpegdetail
