// The library decoding from the coefficients its stream check keeps: once it
// knows the size a run resamples to it keeps them, decodes from them, and
// writes the very files it writes without them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LibjpegStreams.h"
#include "PictureDecode.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"
#include "VipsStart.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;
using test::encode;
using test::Recipe;

// The library keeps coefficients once it knows the size a run resamples
// to, decodes from them, and writes the very files it writes without them.
TEST(KeptCoefficients, TheLibraryWritesTheSameFilesFromKeptCoefficients) {
    ASSERT_TRUE(initVips());
    test::TempDir dir;
    std::vector<std::string> photos;
    const std::vector<Recipe> recipes = {
        {"baseline", 640, 480, 3, 2, 2, 85, false, 0},
        {"progressive", 640, 480, 3, 2, 2, 85, true, 0},
        {"grey", 300, 500, 1, 1, 1, 80, false, 0},
        {"CMYK", 320, 240, 4, 1, 1, 80, true, 0},
        {"small", 90, 60, 3, 2, 2, 90, true, 0},
    };
    for (const Recipe& recipe : recipes) {
        const Bytes jpeg = encode(recipe);
        photos.push_back(dir.write(std::string(recipe.name) + ".jpg",
                                   {reinterpret_cast<const char*>(jpeg.data()), jpeg.size()}));
    }
    ImageLimits never;
    never.keptCoefficientBytes = 0;
    // Every photo fitted into 120 x 90, turned or not, then encoded.
    auto run = [&photos](VipsImageLibrary& library) {
        std::vector<Bytes> outputs;
        const ImageHandle image = library.MclImgCreate();
        for (int turn : {0, 1}) {
            for (const std::string& photo : photos) {
                EXPECT_EQ(library.MclSimpleReadImage(photo, 0, image), MclStatus::Ok);
                EXPECT_EQ(library.MclImgResampleToFit(image, 120, 90, 0, 0), MclStatus::Ok);
                if (turn != 0) {
                    EXPECT_EQ(library.MclImgRotate(image, turn), MclStatus::Ok);
                }
                std::int64_t size = 0;
                EXPECT_EQ(library.MclImgEncode(image, 85, size), MclStatus::Ok);
                const std::string out = photo + ".out";
                EXPECT_EQ(library.MclImgWriteEncoded(image, out), MclStatus::Ok);
                const std::string bytes = test::readFile(out);
                outputs.emplace_back(bytes.begin(), bytes.end());
            }
        }
        library.MclImgFree(image);
        return outputs;
    };
    VipsImageLibrary keeping;
    const std::uint64_t before = decodesFromKeptCoefficients();
    const std::vector<Bytes> kept = run(keeping);
    // All but the first photo: the size is known from the first resample on.
    EXPECT_GE(decodesFromKeptCoefficients() - before, 2 * photos.size() - 1);
    VipsImageLibrary notKeeping(never);
    const std::uint64_t between = decodesFromKeptCoefficients();
    const std::vector<Bytes> stream = run(notKeeping);
    EXPECT_EQ(decodesFromKeptCoefficients(), between);
    // Told the size before the first read, as a run tells it: the first
    // photo keeps its coefficients too.
    VipsImageLibrary told;
    told.MclImgExpectResample(true, 120, 90);
    const std::uint64_t beforeTold = decodesFromKeptCoefficients();
    const std::vector<Bytes> hinted = run(told);
    EXPECT_GE(decodesFromKeptCoefficients() - beforeTold, 2 * photos.size());
    ASSERT_EQ(kept.size(), stream.size());
    ASSERT_EQ(hinted.size(), stream.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_TRUE(kept[i] == stream[i]) << photos[i % photos.size()];
        EXPECT_TRUE(hinted[i] == stream[i]) << photos[i % photos.size()];
    }
}

}  // namespace
}  // namespace fb
