/*
 * Describes a turn or mirroring as three flags and moves pixels accordingly. The flags come from
 * an EXIF code or a number of quarter turns, and two sets can be merged into one, so the pixels
 * are moved in a single pass. The point mapping defines what the flags mean; the row copier
 * repeats the same arithmetic in its loops, so a change to one must be made in the other. Strips
 * of rows can be placed separately, since each source pixel has its own target.
 */
#include "Orientation.h"

#include <algorithm>
#include <cstring>

namespace fb {

// The flags follow the order swap, flipX, flipY. For code 6, pixel (0, 0) of a 3 x 2 picture stays
// at (0, 0) in the swap, then flipX moves it to (1, 0), the top right corner of the 2 x 3 result.
Orientation Orientation::fromExif(int exifOrientation) {
    switch (exifOrientation) {
        case 2:  // mirrored
            return {false, true, false};
        case 3:  // upside down
            return {false, true, true};
        case 4:  // mirrored upside down
            return {false, false, true};
        case 5:  // mirrored along the main diagonal
            return {true, false, false};
        case 6:  // needs a quarter turn clockwise
            return {true, true, false};
        case 7:  // mirrored along the other diagonal
            return {true, true, true};
        case 8:  // needs a quarter turn anticlockwise
            return {true, false, true};
        default:
            return {};
    }
}

Orientation Orientation::clockwise(int quarterTurns) {
    // The remainder of a negative number is negative in C++, hence the added 4: -1 gives (-1 + 4)
    // % 4 = 3, one turn anticlockwise.
    switch (((quarterTurns % 4) + 4) % 4) {
        case 1:
            return {true, true, false};
        case 2:
            return {false, true, true};
        case 3:
            return {true, false, true};
        default:
            return {};
    }
}

Orientation::Point Orientation::map(int x, int y, int width, int height) const {
    if (swap) {
        // The size is swapped along with the point, because the flips below mirror within the
        // turned picture.
        std::swap(x, y);
        std::swap(width, height);
    }
    return {flipX ? width - 1 - x : x, flipY ? height - 1 - y : y};
}

Orientation Orientation::then(const Orientation& next) const {
    // The composition is one of the eight; it is found as the one that moves
    // three corners of a picture that is not square where the two in turn
    // move them.
    constexpr int kWidth = 3, kHeight = 2;
    // The second step sees the picture as the first one left it, so its size is exchanged after a
    // swap.
    const int midWidth = swap ? kHeight : kWidth;
    const int midHeight = swap ? kWidth : kHeight;
    for (int code = 0; code < 8; ++code) {
        // The three bits of code stand for swap, flipX and flipY. Two clockwise quarter turns send
        // (0, 0) to (1, 0) and then to (2, 1), which code 3, both flips without a swap, also does.
        const Orientation candidate{(code & 4) != 0, (code & 2) != 0, (code & 1) != 0};
        bool same = true;
        for (Point p : {Point{0, 0}, Point{kWidth - 1, 0}, Point{0, kHeight - 1}}) {
            const Point mid = map(p.x, p.y, kWidth, kHeight);
            if (candidate.map(p.x, p.y, kWidth, kHeight) !=
                next.map(mid.x, mid.y, midWidth, midHeight)) {
                same = false;
                break;
            }
        }
        if (same) {
            return candidate;
        }
    }
    // Not reached in practice, since composing two of the eight gives one of the eight again.
    return {};
}

namespace {

// With Bands known at compile time, each per-pixel memcpy has a constant size.
template <int Bands>
void place(const Orientation& o, const unsigned char* rows, std::size_t rowStride, int first,
           int count, int width, int height, unsigned char* picture, std::size_t pictureStride) {
    const int outWidth = o.swap ? height : width;
    const int outHeight = o.swap ? width : height;
    if (!o.swap) {
        for (int i = 0; i < count; ++i) {
            // The index i counts within the strip, y within the whole picture; flips need y.
            const int y = first + i;
            const unsigned char* from = rows + static_cast<std::size_t>(i) * rowStride;
            const int to = o.flipY ? outHeight - 1 - y : y;
            unsigned char* into = picture + static_cast<std::size_t>(to) * pictureStride;
            if (!o.flipX) {
                std::memcpy(into, from, static_cast<std::size_t>(width) * Bands);
                continue;
            }
            for (int x = 0; x < width; ++x) {
                std::memcpy(into + static_cast<std::size_t>(width - 1 - x) * Bands,
                            from + static_cast<std::size_t>(x) * Bands, Bands);
            }
        }
        return;
    }
    // A row of the strip becomes a column: walked in tiles of columns so
    // that both sides stay in the cache.
    constexpr int kTile = 32;
    for (int x0 = 0; x0 < width; x0 += kTile) {
        const int x1 = std::min(width, x0 + kTile);
        for (int x = x0; x < x1; ++x) {
            const int to = o.flipY ? outHeight - 1 - x : x;
            unsigned char* into = picture + static_cast<std::size_t>(to) * pictureStride;
            const unsigned char* from = rows + static_cast<std::size_t>(x) * Bands;
            for (int i = 0; i < count; ++i) {
                const int y = first + i;
                // Source row y becomes a column: with flipX, row 1 of a 3 x 2 picture lands in
                // column 2 - 1 - 1 = 0.
                const int column = o.flipX ? outWidth - 1 - y : y;
                std::memcpy(into + static_cast<std::size_t>(column) * Bands,
                            from + static_cast<std::size_t>(i) * rowStride, Bands);
            }
        }
    }
}

}  // namespace

void placeRows(const Orientation& orientation, const unsigned char* rows, std::size_t rowStride,
               int first, int count, int width, int height, int bands, unsigned char* picture,
               std::size_t pictureStride) {
    switch (bands) {
        case 1:
            place<1>(orientation, rows, rowStride, first, count, width, height, picture,
                     pictureStride);
            break;
        case 3:
            place<3>(orientation, rows, rowStride, first, count, width, height, picture,
                     pictureStride);
            break;
        // Stands for 4 bands; a caller must not pass another count, as four bytes per pixel would
        // be copied.
        default:
            place<4>(orientation, rows, rowStride, first, count, width, height, picture,
                     pictureStride);
            break;
    }
}

}  // namespace fb
