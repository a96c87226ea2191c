// JPEG streams written by libjpeg-turbo's own encoder, for tests that need
// sampling factors, restart intervals and scan scripts chosen freely; and
// libjpeg's error exit as a jump back to the caller.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace fb::test {

// libjpeg's error manager with a place to jump back to.
struct Escape {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// An error_exit that jumps to the Escape's `jump`.
[[noreturn]] void escape(j_common_ptr cinfo);

// How a stream is written: libjpeg-turbo's own encoder, so that sampling
// factors, restart intervals and scan scripts can be chosen freely.
struct Recipe {
    const char* name;
    int width, height;
    int components;  // 1 grey, 3 YCbCr, 4 CMYK
    int h0, v0;      // sampling of the first component; the others 1x1
    int quality;
    bool progressive;
    int restartInterval;      // in MCUs
    bool ycck = false;        // CMYK stored as YCCK
    bool wideTables = false;  // quantisation tables past 255 (16-bit entries)
};

// The stream the recipe describes, of a picture with noise over a smooth
// ramp; empty (and a test failure) when libjpeg cannot write it.
std::vector<unsigned char> encode(const Recipe& r);

}  // namespace fb::test
