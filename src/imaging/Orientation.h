// The eight ways a picture can be turned and mirrored: the EXIF orientations
// and the run's quarter turns, composed into one and applied while rows are
// copied into the final picture, so that a turned picture is never held
// twice.
#pragma once

#include <cstddef>

namespace fb {

struct Orientation {
    // Applied in this order to a pixel (x, y): swap x and y (the picture's
    // width and height exchange), then mirror left to right, then top to
    // bottom.
    bool swap = false;
    bool flipX = false;
    bool flipY = false;

    // What brings a picture stored with EXIF orientation 1..8 upright
    // (anything else: nothing).
    static Orientation fromExif(int exifOrientation);
    // `quarterTurns` x 90 degrees clockwise.
    static Orientation clockwise(int quarterTurns);

    // This one first, then `next`.
    [[nodiscard]] Orientation then(const Orientation& next) const;
    bool isIdentity() const { return !swap && !flipX && !flipY; }
    bool operator==(const Orientation&) const = default;

    // Where pixel (x, y) of a width x height picture lands.
    struct Point {
        int x = 0;
        int y = 0;
        bool operator==(const Point&) const = default;
    };
    [[nodiscard]] Point map(int x, int y, int width, int height) const;
};

// Copies `count` rows of a `width` x `height` picture with `bands` bytes per
// pixel (1, 3 or 4), starting at row `first`, from `rows` (`rowStride`
// bytes apart) to where `orientation` puts them in `picture` (the turned
// picture, `pictureStride` bytes per row).
void placeRows(const Orientation& orientation, const unsigned char* rows, std::size_t rowStride,
               int first, int count, int width, int height, int bands, unsigned char* picture,
               std::size_t pictureStride);

}  // namespace fb
