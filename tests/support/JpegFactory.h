// Real JPEG files for tests, made with libvips: a picture with detail (so
// that a lower quality gives a smaller file) and a corner mark (so that a
// test can tell which way up it is).
#pragma once

#include <string>
#include <vector>

namespace fb::test {

struct JpegRecipe {
    int width = 64;
    int height = 48;
    int quality = 90;
    bool progressive = false;
    bool grey = false;
    int orientation = 0;  // EXIF orientation 1..8; 0 writes no EXIF block
    bool noise = true;    // random detail; false gives a smooth gradient
    unsigned seed = 1;
};

// Starts libvips for the test process (idempotent).
void initTestVips();

std::vector<unsigned char> makeJpeg(const JpegRecipe& recipe);
// Writes makeJpeg(recipe) to `path` and returns `path`.
std::string writeJpeg(const std::string& path, const JpegRecipe& recipe);

struct Decoded {
    int width = 0;
    int height = 0;
    int bands = 0;
    bool ok = false;
};
// Decodes a JPEG file fully (fail on any error) and tells its size.
Decoded decodeJpeg(const std::string& path);

// The mean colour (r, g, b) of a small square at the top-left corner of the
// decoded picture: makeJpeg paints that corner bright red.
struct Rgb {
    double r = 0, g = 0, b = 0;
};
Rgb cornerColour(const std::string& path, int corner /*0 TL, 1 TR, 2 BR, 3 BL*/);

}  // namespace fb::test
