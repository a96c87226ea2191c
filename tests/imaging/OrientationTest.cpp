// The eight orientations: composed as applying one after the other, and
// rows placed where the orientation puts their pixels, whatever strips they
// come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Orientation.h"

namespace fb {
namespace {

// Checks orientation arithmetic against itself: the helper builds the values for EXIF codes 1 to 8
// in order, and the tests compare, compose and map them. The composition test holds then() to two
// map() calls in a row, and the strip test holds placeRows() to map(), so map() is the yardstick
// for both. One worked pixel in the first test ties map() to a real clockwise turn.
std::vector<Orientation> all() {
    std::vector<Orientation> result;
    for (int exif = 1; exif <= 8; ++exif) {
        result.push_back(Orientation::fromExif(exif));
    }
    return result;
}

TEST(Orientation, TheEightAreDistinctAndQuarterTurnsAddUp) {
    const std::vector<Orientation> eight = all();
    // Compares each pair once. Index i holds EXIF code i + 1, hence the + 1 in the failure
    // message.
    for (std::size_t i = 0; i < eight.size(); ++i) {
        for (std::size_t j = i + 1; j < eight.size(); ++j) {
            EXPECT_FALSE(eight[i] == eight[j]) << i + 1 << " and " << j + 1;
        }
    }
    EXPECT_EQ(Orientation::fromExif(6), Orientation::clockwise(1));
    EXPECT_EQ(Orientation::fromExif(3), Orientation::clockwise(2));
    EXPECT_EQ(Orientation::fromExif(8), Orientation::clockwise(3));
    // Four quarter turns come back to the identity, and the codes just outside 1 to 8 give the
    // identity as well.
    EXPECT_TRUE(Orientation::clockwise(4).isIdentity());
    EXPECT_TRUE(Orientation::fromExif(0).isIdentity());
    EXPECT_TRUE(Orientation::fromExif(9).isIdentity());
    EXPECT_EQ(Orientation::clockwise(1).then(Orientation::clockwise(3)), Orientation{});
    // Turned clockwise, the top-left pixel of a 4x3 picture is top right.
    EXPECT_EQ(Orientation::clockwise(1).map(0, 0, 4, 3), (Orientation::Point{2, 0}));
}

TEST(Orientation, ComposingIsApplyingOneAfterTheOther) {
    // Unequal sides make a mix-up of width and height show: a clockwise turn makes 5 x 3 into 3 x
    // 5 and takes pixel (4, 0) to (2, 4).
    const int width = 5, height = 3;
    for (const Orientation& first : all()) {
        for (int turns = 0; turns < 4; ++turns) {
            const Orientation second = Orientation::clockwise(turns);
            const Orientation both = first.then(second);
            // The second map() works on the picture the first one produced, so it needs that
            // picture's sides, exchanged when first.swap is set.
            const int midWidth = first.swap ? height : width;
            const int midHeight = first.swap ? width : height;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const Orientation::Point mid = first.map(x, y, width, height);
                    EXPECT_EQ(both.map(x, y, width, height),
                              second.map(mid.x, mid.y, midWidth, midHeight));
                }
            }
        }
    }
}

TEST(Orientation, RowsLandWhereTheirPixelsBelongInWhateverStripsTheyCome) {
    const int width = 37, height = 23;
    for (int bands : {1, 3, 4}) {
        // Each pixel holds its own position.
        const std::size_t stride = static_cast<std::size_t>(width * bands + 5);
        std::vector<unsigned char> source(stride * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int b = 0; b < bands; ++b) {
                    // The cast wraps modulo 256: the last pixel's fourth band is 252 + 66 + 3 =
                    // 321, stored as 65. The check below casts the same way.
                    source[static_cast<std::size_t>(y) * stride +
                           static_cast<std::size_t>(x * bands + b)] =
                        static_cast<unsigned char>(x * 7 + y * 3 + b);
                }
            }
        }
        for (const Orientation& o : all()) {
            const int outWidth = o.swap ? height : width;
            const int outHeight = o.swap ? width : height;
            const std::size_t outStride = static_cast<std::size_t>(outWidth * bands + 3);
            std::vector<unsigned char> picture(outStride * outHeight, 0);
            // Strips start at rows 0, 5, 10, 15 and 20, the last holding 3 rows. The source
            // pointer moves to the strip, while first, width and height place it within the whole
            // picture.
            for (int first = 0; first < height; first += 5) {
                const int count = std::min(5, height - first);
                placeRows(o, source.data() + static_cast<std::size_t>(first) * stride, stride,
                          first, count, width, height, bands, picture.data(), outStride);
            }
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const Orientation::Point to = o.map(x, y, width, height);
                    for (int b = 0; b < bands; ++b) {
                        ASSERT_EQ(picture[static_cast<std::size_t>(to.y) * outStride +
                                          static_cast<std::size_t>(to.x * bands + b)],
                                  static_cast<unsigned char>(x * 7 + y * 3 + b))
                            << "bands " << bands << " pixel " << x << "," << y;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace fb
