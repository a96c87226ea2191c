// Work the library does ahead of time (the next lower quality while the size
// loop writes, the next photo while the current one is written) must never
// change what is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "JpegFactory.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::JpegRecipe;
using test::TempDir;

class ReadAheadTest : public ::testing::Test {
  protected:
    // What a library that does nothing ahead writes: a fresh library per
    // photo and per quality.
    std::string alone(const std::string& source, int quality, bool fit = true) {
        VipsImageLibrary fresh;
        ImageHandle h = fresh.MclImgCreate();
        EXPECT_EQ(fresh.MclSimpleReadImage(source, 0, h), MclStatus::Ok);
        EXPECT_EQ(
            fit ? fresh.MclImgResampleToFit(h, 300, 300, 0, 0) : fresh.MclImgResample(h, 200, 100),
            MclStatus::Ok);
        std::string out = dir / ("alone-" + std::to_string(quality) + ".jpg");
        EXPECT_EQ(fresh.MclSimpleWriteImage(h, out, kMclFormatJpeg, quality), MclStatus::Ok);
        fresh.MclImgFree(h);
        return test::readFile(out);
    }

    TempDir dir;
};

TEST_F(ReadAheadTest, SizeLoopWritesTheSameBytesAsSingleWrites) {
    std::vector<std::string> sources;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        sources.push_back(test::writeJpeg(dir / ("p" + std::to_string(seed) + ".jpg"),
                                          JpegRecipe{.width = 640, .height = 480, .seed = seed}));
    }
    VipsImageLibrary library;
    ImageHandle h = library.MclImgCreate();
    // Three photos, each written at falling quality as the size loop does,
    // the first and the last one several times: the library then encodes
    // ahead both within a photo and at a photo's first write.
    const std::vector<std::vector<int>> qualities = {{90, 89, 88, 87, 86}, {86}, {86, 85, 84}};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        ASSERT_EQ(library.MclSimpleReadImage(sources[i], 0, h), MclStatus::Ok);
        ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
        for (int quality : qualities[i]) {
            std::string out = dir / "loop.jpg";
            ASSERT_EQ(library.MclSimpleWriteImage(h, out, kMclFormatJpeg, quality), MclStatus::Ok);
            EXPECT_EQ(test::readFile(out), alone(sources[i], quality))
                << "photo " << i << " quality " << quality;
        }
    }
    // A jump in quality is not the next lower one: encoded afresh.
    ASSERT_EQ(library.MclSimpleWriteImage(h, dir / "jump.jpg", kMclFormatJpeg, 60), MclStatus::Ok);
    EXPECT_EQ(test::readFile(dir / "jump.jpg"), alone(sources[2], 60));
    library.MclImgFree(h);
}

TEST_F(ReadAheadTest, PhotoReadAheadGivesWhatAReadGives) {
    std::string a = test::writeJpeg(dir / "a.jpg", JpegRecipe{.width = 800, .height = 500});
    std::string b =
        test::writeJpeg(dir / "b.jpg", JpegRecipe{.width = 500, .height = 800, .seed = 2});
    std::string c =
        test::writeJpeg(dir / "c.jpg", JpegRecipe{.width = 640, .height = 640, .seed = 3});
    VipsImageLibrary library;
    ImageHandle h = library.MclImgCreate();
    ASSERT_EQ(library.MclSimpleReadImage(a, 0, h), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
    library.MclImgReadAhead(h, b);
    ASSERT_EQ(library.MclSimpleWriteImage(h, dir / "a-out.jpg", kMclFormatJpeg, 80), MclStatus::Ok);
    EXPECT_EQ(test::readFile(dir / "a-out.jpg"), alone(a, 80));

    // b was read ahead for the same fit.
    ASSERT_EQ(library.MclSimpleReadImage(b, 0, h), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
    EXPECT_EQ(library.pictureSize(h).width, 188);
    EXPECT_EQ(library.pictureSize(h).height, 300);
    ASSERT_EQ(library.MclSimpleWriteImage(h, dir / "b-out.jpg", kMclFormatJpeg, 80), MclStatus::Ok);
    EXPECT_EQ(test::readFile(dir / "b-out.jpg"), alone(b, 80));

    // Hints for two photos, read in the other order, and a hint for one
    // photo followed by a read of another: every read gives its own photo.
    library.MclImgReadAhead(h, c);
    library.MclImgReadAhead(h, b);
    ASSERT_EQ(library.MclSimpleReadImage(b, 0, h), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
    ASSERT_EQ(library.MclSimpleWriteImage(h, dir / "b-again.jpg", kMclFormatJpeg, 80),
              MclStatus::Ok);
    EXPECT_EQ(test::readFile(dir / "b-again.jpg"), alone(b, 80));
    library.MclImgReadAhead(h, a);
    ASSERT_EQ(library.MclSimpleReadImage(c, 0, h), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
    ASSERT_EQ(library.MclSimpleWriteImage(h, dir / "c-out.jpg", kMclFormatJpeg, 80), MclStatus::Ok);
    EXPECT_EQ(test::readFile(dir / "c-out.jpg"), alone(c, 80));

    // Read ahead for a fit, then asked for an exact size: done as asked.
    library.MclImgReadAhead(h, a);
    ASSERT_EQ(library.MclSimpleReadImage(a, 0, h), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResample(h, 200, 100), MclStatus::Ok);
    ASSERT_EQ(library.MclSimpleWriteImage(h, dir / "a-exact.jpg", kMclFormatJpeg, 80),
              MclStatus::Ok);
    EXPECT_EQ(test::readFile(dir / "a-exact.jpg"), alone(a, 80, false));
    library.MclImgFree(h);
}

TEST_F(ReadAheadTest, PhotoReplacedAfterTheReadAheadIsReadAgain) {
    // The target is the source folder: writing the current photo replaces
    // the file that was read ahead. The new content must be what is read.
    std::string a = test::writeJpeg(dir / "IMG_0001.jpg", JpegRecipe{.width = 800, .height = 500});
    std::string next =
        test::writeJpeg(dir / "00000001.JPG", JpegRecipe{.width = 500, .height = 800, .seed = 5});
    VipsImageLibrary library;
    ImageHandle h = library.MclImgCreate();
    ASSERT_EQ(library.MclSimpleReadImage(a, 0, h), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
    library.MclImgReadAhead(h, next);
    ASSERT_EQ(library.MclSimpleWriteImage(h, next, kMclFormatJpeg, 80), MclStatus::Ok);  // over it

    ASSERT_EQ(library.MclSimpleReadImage(next, 0, h), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
    EXPECT_EQ(library.pictureSize(h).width, 300);  // a's landscape picture, not the portrait
    EXPECT_EQ(library.pictureSize(h).height, 188);

    // A damaged photo read ahead fails as it would when read.
    std::string broken = dir.write("broken.jpg", test::readFile(a).substr(0, 3000));
    library.MclImgReadAhead(h, broken);
    EXPECT_EQ(library.MclSimpleReadImage(broken, 0, h), MclStatus::Corrupt);
    EXPECT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::NoImage);
    library.MclImgFree(h);
}

TEST_F(ReadAheadTest, ReadingAheadStaysWithinItsBudgetAndChangesNothing) {
    std::vector<std::string> sources;
    for (unsigned seed = 1; seed <= 5; ++seed) {
        sources.push_back(test::writeJpeg(dir / ("p" + std::to_string(seed) + ".jpg"),
                                          JpegRecipe{.width = 640, .height = 480, .seed = seed}));
    }
    const std::uint64_t file = std::filesystem::file_size(sources[0]);
    // Nothing, about one photo's bytes, and plenty.
    for (std::uint64_t budget : {std::uint64_t{0}, file + 50'000, std::uint64_t{64} << 20}) {
        SCOPED_TRACE(budget);
        VipsImageLibrary library({.readAheadBytes = budget});
        ImageHandle h = library.MclImgCreate();
        for (std::size_t i = 0; i < sources.size(); ++i) {
            ASSERT_EQ(library.MclSimpleReadImage(sources[i], 0, h), MclStatus::Ok);
            ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
            for (std::size_t next = i + 1; next < sources.size() && next <= i + 3; ++next) {
                library.MclImgReadAhead(h, sources[next]);
                EXPECT_LE(library.readAheadBytesInUse(), budget);
            }
            const std::string out = dir / "out.jpg";
            ASSERT_EQ(library.MclSimpleWriteImage(h, out, kMclFormatJpeg, 80), MclStatus::Ok);
            EXPECT_LE(library.readAheadBytesInUse(), budget);
            EXPECT_EQ(test::readFile(out), alone(sources[i], 80)) << "photo " << i;
        }
        library.MclImgFree(h);
        EXPECT_EQ(library.readAheadBytesInUse(), 0u);
    }
}

TEST_F(ReadAheadTest, ThePhotoInHandComesFirst) {
    // Read-ahead and the photo in hand may hold 4 MB together; turning the
    // big photo at full size needs more, so what was read ahead is dropped
    // first, and read again when it is asked for.
    const std::string big =
        test::writeJpeg(dir / "big.jpg", JpegRecipe{.width = 1600, .height = 1200});
    std::vector<std::string> small;
    for (unsigned seed = 1; seed <= 2; ++seed) {
        small.push_back(test::writeJpeg(dir / ("s" + std::to_string(seed) + ".jpg"),
                                        JpegRecipe{.width = 640, .height = 480, .seed = seed}));
    }
    VipsImageLibrary library({.readAheadWithCurrentBytes = 4u << 20});
    ImageHandle h = library.MclImgCreate();
    ASSERT_EQ(library.MclSimpleReadImage(small[0], 0, h), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
    library.MclImgReadAhead(h, small[1]);
    ASSERT_GT(library.readAheadBytesInUse(), 0u);
    ASSERT_EQ(library.MclSimpleReadImage(big, 0, h), MclStatus::Ok);
    ASSERT_EQ(library.MclImgRotate(h, 1), MclStatus::Ok);
    EXPECT_EQ(library.readAheadBytesInUse(), 0u);
    ASSERT_EQ(library.MclSimpleWriteImage(h, dir / "big-out.jpg", kMclFormatJpeg, 80),
              MclStatus::Ok);
    EXPECT_EQ(test::decodeJpeg(dir / "big-out.jpg").width, 1200);
    ASSERT_EQ(library.MclSimpleReadImage(small[1], 0, h), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::Ok);
    ASSERT_EQ(library.MclSimpleWriteImage(h, dir / "out.jpg", kMclFormatJpeg, 80), MclStatus::Ok);
    EXPECT_EQ(test::readFile(dir / "out.jpg"), alone(small[1], 80));
    library.MclImgFree(h);
}

}  // namespace
}  // namespace fb
