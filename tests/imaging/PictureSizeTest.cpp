// What the library says a picture's size is, from a read through resampling
// and turning, and for a photo read ahead, which stands as read until the
// run asks for its resample; and the fit arithmetic it shares with the dry
// run.
#include <gtest/gtest.h>

#include "JpegFactory.h"
#include "PictureFit.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::JpegRecipe;
using test::TempDir;

// Follows the size reported for a handle through reads, fits and turns, then compares the sizes of
// written files with what fitIntoBox() computes. Each test sets up vips, writes its own JPEGs into
// a temporary folder and drives library handles from create to free. The helper here is for
// handles that hold a picture: it expects Ok, and starts both numbers at -1 so that a call which
// sets nothing can't pass for a real size.
std::pair<int, int> sizeOf(ImageLibrary& library, ImageHandle h) {
    std::int32_t width = -1;
    std::int32_t height = -1;
    EXPECT_EQ(library.MclImgGetSize(h, width, height), MclStatus::Ok);
    return {width, height};
}

TEST(PictureSize, FromTheReadThroughResampleAndTurn) {
    test::initTestVips();
    TempDir dir;
    // Stored 800 x 600 with EXIF orientation 6: upright 600 x 800.
    std::string turned =
        test::writeJpeg(dir / "t.jpg", JpegRecipe{.width = 800, .height = 600, .orientation = 6});
    VipsImageLibrary library;
    ImageHandle h = library.MclImgCreate();
    std::int32_t width = -1;
    std::int32_t height = -1;
    // A handle without a picture is told apart from an unknown handle by its status, and the zeros
    // must overwrite the -1 values set above.
    EXPECT_EQ(library.MclImgGetSize(h, width, height), MclStatus::NoImage);
    EXPECT_EQ(std::pair(width, height), std::pair(0, 0));
    EXPECT_EQ(library.MclImgGetSize(h + 1, width, height), MclStatus::BadHandle);

    ASSERT_EQ(library.MclSimpleReadImage(turned, 0, h), MclStatus::Ok);
    EXPECT_EQ(sizeOf(library, h), std::pair(600, 800));
    // The taller side decides: 300 / 800 = 0.375, and 600 * 0.375 = 225. The quarter turn
    // afterwards exchanges the two numbers.
    ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
    EXPECT_EQ(sizeOf(library, h), std::pair(225, 300));
    ASSERT_EQ(library.MclImgRotate(h, 1), MclStatus::Ok);
    EXPECT_EQ(sizeOf(library, h), std::pair(300, 225));

    // A failed read leaves no picture.
    dir.write("bad.jpg", "not a jpeg");
    // The handle still held the 300 x 225 picture before this read, so the failure has to discard
    // it rather than leave the old size standing.
    EXPECT_NE(library.MclSimpleReadImage(dir / "bad.jpg", 0, h), MclStatus::Ok);
    EXPECT_NE(library.MclImgGetSize(h, width, height), MclStatus::Ok);
    EXPECT_EQ(std::pair(width, height), std::pair(0, 0));
    library.MclImgFree(h);
}

TEST(PictureSize, APhotoReadAheadStandsAsReadUntilItsResample) {
    test::initTestVips();
    TempDir dir;
    std::string a = test::writeJpeg(dir / "a.jpg", JpegRecipe{.width = 800, .height = 500});
    // Stored 500 x 800 with orientation 8, a quarter turn, so upright it is 800 x 500.
    std::string b =
        test::writeJpeg(dir / "b.jpg", JpegRecipe{.width = 500, .height = 800, .orientation = 8});
    VipsImageLibrary library;
    ImageHandle h = library.MclImgCreate();
    ASSERT_EQ(library.MclSimpleReadImage(a, 0, h), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
    // The hint comes after a fit to 300 x 300, the same box b gets later. Reporting 300 x 188
    // straight after b's read would expose the work done ahead.
    library.MclImgReadAhead(h, b);
    ASSERT_EQ(library.MclSimpleWriteImage(h, dir / "a-out.jpg", kMclFormatJpeg, 80), MclStatus::Ok);
    ASSERT_EQ(library.MclSimpleReadImage(b, 0, h), MclStatus::Ok);
    EXPECT_EQ(sizeOf(library, h), std::pair(800, 500));  // upright, not yet fitted
    ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
    // 300 / 800 = 0.375, and 500 * 0.375 = 187.5, which comes out as 188.
    EXPECT_EQ(sizeOf(library, h), std::pair(300, 188));
    library.MclImgFree(h);
}

TEST(PictureSize, FitArithmeticIsTheLibrarys) {
    // Each row: picture, box, and the size the library writes.
    test::initTestVips();
    TempDir dir;
    struct Row {
        int width, height, boxWidth, boxHeight;
    };
    // Odd sides such as 3001 x 2000 and 641 x 479 test the rounding. For 1999 x 3 in 80 x 80 the
    // exact height is about 0.12, yet a JPEG needs at least one pixel.
    const std::vector<Row> rows{
        {1000, 500, 400, 300},  {300, 900, 400, 300}, {200, 100, 400, 300}, {4000, 3000, 800, 600},
        {3001, 2000, 800, 800}, {1999, 3, 80, 80},    {3, 1999, 80, 80},    {641, 479, 320, 240},
    };
    for (const Row& row : rows) {
        const std::string path = test::writeJpeg(
            dir / "p.jpg", JpegRecipe{.width = row.width, .height = row.height, .noise = false});
        // A new library for each row keeps state from carrying over, since p.jpg and out.jpg are
        // overwritten every time round.
        VipsImageLibrary library;
        ImageHandle h = library.MclImgCreate();
        ASSERT_EQ(library.MclSimpleReadImage(path, 0, h), MclStatus::Ok);
        ASSERT_EQ(library.MclImgResampleToFit(h, row.boxWidth, row.boxHeight, 0, 0), MclStatus::Ok);
        ASSERT_EQ(library.MclSimpleWriteImage(h, dir / "out.jpg", kMclFormatJpeg, 80),
                  MclStatus::Ok);
        library.MclImgFree(h);
        // The size is taken from the decoded file, not from the handle, so it is what was really
        // written.
        const test::Decoded written = test::decodeJpeg(dir / "out.jpg");
        const PictureSize picture{row.width, row.height};
        // When fitIntoBox() returns no value, the picture is expected to keep its own size.
        const PictureSize expected =
            fitIntoBox(picture, row.boxWidth, row.boxHeight).value_or(picture);
        EXPECT_EQ(std::pair(written.width, written.height),
                  std::pair(expected.width, expected.height))
            << row.width << "x" << row.height << " into " << row.boxWidth << "x" << row.boxHeight;
    }
}

}  // namespace
}  // namespace fb
