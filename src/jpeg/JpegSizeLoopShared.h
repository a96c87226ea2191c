// What the size loop's stage files share: the zigzag order of a block's
// coefficients, libjpeg's errors caught with a jump back, and the pairs of
// 16-bit constants the SSE2 paths multiply by.
#pragma once

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fb::sizeloop {

// Zigzag position -> natural (row-major) position in an 8x8 block.
constexpr std::array<int, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// libjpeg's errors: the message kept, then a jump back past the call that
// failed (onError); warnings are not shown (ignoreMessage).
struct QuietErrors {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

inline void onError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<QuietErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->escape, 1);
}

inline void ignoreMessage(j_common_ptr, int) {}

#if defined(__SSE2__)
// Two 16-bit constants for _mm_madd_epi16 on (a, b) pairs.
inline __m128i pairOf(std::int32_t a, std::int32_t b) {
    return _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(b) << 16) |
                                                    (static_cast<std::uint32_t>(a) & 0xFFFF)));
}
#endif

}  // namespace fb::sizeloop
