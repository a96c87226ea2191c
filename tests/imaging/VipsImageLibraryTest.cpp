// The image library over libvips, driven the way a run drives it: real JPEG
// files in a temporary folder, read, scaled, turned and written again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include <vips/vips8>

#include "JpegFactory.h"
#include "JpegHeader.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;
using test::JpegRecipe;
using test::TempDir;
using vips::VImage;
using Size = VipsImageLibrary::Size;

// The bounds are wide because JPEG coding shifts colours: 230, 60, 70 still counts as red, while
// 160, 120, 40 fails on green.
bool isRed(const test::Rgb& colour) {
    return colour.r > 150 && colour.g < 100 && colour.b < 100;
}

// The corners of the written picture that carry the red mark (0 top left,
// 1 top right, 2 bottom right, 3 bottom left).
std::set<int> redCorners(const std::string& path) {
    // A set rather than one corner, so that comparing it also catches a mark that is missing
    // altogether or shows up in two corners.
    std::set<int> corners;
    for (int corner = 0; corner < 4; ++corner) {
        if (isRed(test::cornerColour(path, corner))) {
            corners.insert(corner);
        }
    }
    return corners;
}

Bytes bytesOf(const std::string& path) {
    std::string text = test::readFile(path);
    // The range constructor converts each char to unsigned char, so bytes above 0x7F compare
    // correctly with constants such as 0xFF.
    return Bytes(text.begin(), text.end());
}

// Replaces a file of the same name and returns the path, so that a call can stand directly inside
// read(...) or a table row.
std::string writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open and a failed write both leave the stream in a failed state, so this one check
    // covers the two.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

// Takes over the caller's reference to the blob: the bytes are copied out first, because the unref
// may free them. The blob must not be used afterwards.
Bytes takeBlob(VipsBlob* blob) {
    std::size_t size = 0;
    const auto* data = static_cast<const unsigned char*>(vips_blob_get(blob, &size));
    Bytes bytes(data, data + size);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

VImage loadBytes(const Bytes& bytes) {
    VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
    // The load operation holds its own reference to the blob, so the unref below gives up only
    // this function's.
    VImage image = VImage::jpegload_buffer(blob);
    vips_area_unref(VIPS_AREA(blob));
    // libvips decodes lazily; copy_memory runs the whole decode here, so damaged pixel data throws
    // from this function and not from some later use of the image.
    return image.copy_memory();
}

// One fixed quality for every source made here, so that two sources with the same pixels are coded
// alike and differ only in what was attached to them.
Bytes saveBytes(const VImage& image) {
    return takeBlob(image.jpegsave_buffer(VImage::option()->set("Q", 90)));
}

// makeJpeg's picture with a named libvips ICC profile embedded and the
// pixels left as they are (so that they mean something else).
Bytes withProfile(const Bytes& jpeg, const char* profile) {
    // Metadata may only be changed on an image nobody else shares, hence the copy() before the
    // profile is set.
    VImage image = loadBytes(jpeg).copy();
    Bytes icc = takeBlob(VImage::profile_load(profile));
    // The copying setter leaves icc free to die at the end of the function. It attaches the
    // profile without touching a pixel value.
    vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, icc.data(), icc.size());
    return saveBytes(image);
}

// makeJpeg's picture converted to CMYK with libvips' CMYK profile.
Bytes asCmyk(const Bytes& jpeg) {
    // The export converts the pixel values themselves, unlike withProfile, so a reader that treats
    // the four bands correctly gets nearly the same colours back.
    return saveBytes(loadBytes(jpeg).icc_export(VImage::option()->set("output_profile", "cmyk")));
}

// Mean absolute difference of two pictures of one size, over all bands.
double difference(const VImage& a, const VImage& b) {
    // abs() keeps errors of +5 and -5 from cancelling to 0. The average runs over pixels and
    // bands, so an error of 3 in just one of three bands counts as 1.
    return (a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).abs().avg();
}

// For each EXIF orientation (index), the corner where a viewer shows what is
// top left in the stored pixels.
constexpr int kMarkCorner[9] = {0, 0, 1, 2, 3, 0, 1, 2, 3};

// googletest builds a fresh fixture for each test, so the folder, the library and the handle never
// carry over. The helpers all work on the one handle; tests that need other limits build their own
// library beside it.
class VipsImageLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        handle = library.MclImgCreate();
        // 0 stands for no handle. A fatal failure in SetUp keeps the test body from running
        // without one.
        ASSERT_NE(handle, 0);
    }
    // Runs after a failed ASSERT in the body too, so the image is given back either way.
    void TearDown() override { library.MclImgFree(handle); }

    // Loops reuse one name, each pass replacing the photo of the pass before.
    std::string photo(const std::string& name, const JpegRecipe& recipe) {
        return test::writeJpeg(dir / name, recipe);
    }
    // The 0 is an option the library accepts only as zero: HandlesAreCheckedAndIndependent gets
    // InvalidArgument for 8.
    MclStatus read(const std::string& path) { return library.MclSimpleReadImage(path, 0, handle); }
    MclStatus write(const std::string& path, double quality = 85) {
        return library.MclSimpleWriteImage(handle, path, kMclFormatJpeg, quality);
    }
    // Gives a width of 0 when the handle holds no photo, which the tests of failed reads rely on.
    Size size() { return library.pictureSize(handle); }

    // Declared before the library, so destroyed after it: the folder outlives anything that may
    // still refer to files in it.
    TempDir dir;
    VipsImageLibrary library;
    ImageHandle handle = 0;
};

// The scale is the smaller of the two side ratios, capped at 1. For 640x480 into 320x320 the
// ratios are 0.5 and 0.67, so 0.5 wins and gives 320x240.
TEST_F(VipsImageLibraryTest, FitsInsideTheBoxKeepingProportionsAndNeverEnlarges) {
    struct Row {
        int width, height, orientation;  // the stored picture
        int boxWidth, boxHeight;
        int fitWidth, fitHeight;
    };
    // The rounding rows: 99 * 50 / 101 is 49.01, so 49. The 1600x900 picture with orientation 8
    // stands upright as 900x1600; its scale is 300 / 1600 = 0.1875, and 900 * 0.1875 = 168.75
    // becomes 169, which truncation would make 168.
    const Row rows[] = {
        {640, 480, 0, 320, 320, 320, 240},   // landscape
        {480, 640, 0, 320, 320, 240, 320},   // portrait
        {200, 100, 0, 800, 600, 200, 100},   // smaller than the box: unchanged
        {800, 600, 0, 800, 600, 800, 600},   // exactly the box
        {800, 600, 0, 800, 1000, 800, 600},  // one side exactly
        {1000, 10, 0, 100, 100, 100, 1},     // rounds to at least one pixel
        {10, 1000, 0, 100, 100, 1, 100},    {101, 99, 0, 50, 50, 50, 49},  // 49.0 from 49.5 rounded
        {2400, 1800, 0, 100, 100, 100, 75},                                // shrink-on-load by 8
        {640, 480, 6, 320, 320, 240, 320},   // the box applies to the upright picture
        {1600, 900, 8, 300, 300, 169, 300},  // shrink-on-load by 2, turned
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " o" +
                     std::to_string(row.orientation) + " into " + std::to_string(row.boxWidth) +
                     "x" + std::to_string(row.boxHeight));
        std::string source = photo(
            "fit.jpg", {.width = row.width, .height = row.height, .orientation = row.orientation});
        ASSERT_EQ(read(source), MclStatus::Ok);
        ASSERT_EQ(library.MclImgResampleToFit(handle, row.boxWidth, row.boxHeight, 0, 0),
                  MclStatus::Ok);
        // The size is checked here and again in the decoded file, so what the library reports and
        // what it writes must both be right.
        EXPECT_EQ(size().width, row.fitWidth);
        EXPECT_EQ(size().height, row.fitHeight);
        ASSERT_EQ(write(dir / "out.jpg"), MclStatus::Ok);
        test::Decoded out = test::decodeJpeg(dir / "out.jpg");
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.width, row.fitWidth);
        EXPECT_EQ(out.height, row.fitHeight);
        // Leaves out just the 100x1 and 1x100 rows; the next smallest, 50x49, is still checked.
        if (std::min(row.fitWidth, row.fitHeight) >= 40) {  // a mark big enough to see
            EXPECT_EQ(redCorners(dir / "out.jpg"), std::set<int>{kMarkCorner[row.orientation]});
        }
    }
}

// Unlike the fit, both sides are taken as given, even when that distorts or enlarges the picture.
TEST_F(VipsImageLibraryTest, ResampleGivesExactlyTheSizeAskedFor) {
    struct Row {
        int width, height, orientation;
        bool decodedFirst;  // turned (and so decoded) before the resample
        int toWidth, toHeight;
    };
    // The row with orientation 6 is 48x64 upright and must come out as 100x40; applying the size
    // to the stored pixels and turning afterwards would give 40x100.
    const Row rows[] = {
        {640, 480, 0, false, 100, 300},  // proportions changed
        {640, 480, 0, false, 1000, 50},  // one side enlarged
        {64, 48, 0, false, 640, 480},    // enlarged
        {2400, 1800, 0, false, 30, 20},  // shrink-on-load by 8
        {64, 48, 6, false, 100, 40},     // the size is the upright picture's
        {64, 48, 0, true, 50, 60},       // an in-memory picture
        {64, 48, 0, false, 64, 48},      // the same size
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.toWidth) + "x" + std::to_string(row.toHeight));
        ASSERT_EQ(
            read(photo("r.jpg",
                       {.width = row.width, .height = row.height, .orientation = row.orientation})),
            MclStatus::Ok);
        if (row.decodedFirst) {
            // A half turn keeps the sides at 64x48, so this row differs from the others in its
            // state, already decoded, and not in its shape.
            ASSERT_EQ(library.MclImgRotate(handle, 2), MclStatus::Ok);
        }
        ASSERT_EQ(library.MclImgResample(handle, row.toWidth, row.toHeight), MclStatus::Ok);
        ASSERT_EQ(write(dir / "out.jpg"), MclStatus::Ok);
        // The sides are read from the written file rather than from pictureSize, so a size that is
        // merely recorded but not carried out would fail.
        test::Decoded out = test::decodeJpeg(dir / "out.jpg");
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.width, row.toWidth);
        EXPECT_EQ(out.height, row.toHeight);
    }
}

TEST_F(VipsImageLibraryTest, SizesBelowOneFailThePhotoWithoutHarm) {
    ASSERT_EQ(read(photo("a.jpg", {.width = 64, .height = 48})), MclStatus::Ok);
    // A pair of negatives has a positive product (-800 * -600 = 480000), so a check of the area
    // alone would let it through. The smallest int has no positive counterpart, so code that
    // negates it overflows.
    const std::pair<int, int> rows[] = {
        {0, 10},  {10, 0},      {-5, 10},
        {10, -1}, {-800, -600}, {std::numeric_limits<std::int32_t>::min(), 10},
    };
    for (auto [width, height] : rows) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        EXPECT_EQ(library.MclImgResampleToFit(handle, width, height, 0, 0), MclStatus::InvalidSize);
        EXPECT_EQ(library.MclImgResample(handle, width, height), MclStatus::InvalidSize);
    }
    // An enlargement past what a read would accept is refused too.
    EXPECT_EQ(library.MclImgResample(handle, 100000, 100000), MclStatus::InvalidSize);
    // The refused sizes must not have dropped or changed the photo: the handle still writes it at
    // its original width.
    ASSERT_EQ(write(dir / "out.jpg"), MclStatus::Ok);
    EXPECT_EQ(test::decodeJpeg(dir / "out.jpg").width, 64);
}

// The code counts quarter turns clockwise, so the mark that starts top left, at corner 0, ends at
// the corner with the number of the code.
TEST_F(VipsImageLibraryTest, RotatesClockwise) {
    struct Row {
        int code;
        int width, height;
        int markCorner;
    };
    // Codes 1 and 3 swap the sides, 2 keeps them. The corner tells 1 from 3, which have the same
    // size.
    const Row rows[] = {{1, 48, 64, 1}, {2, 64, 48, 2}, {3, 48, 64, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE("code " + std::to_string(row.code));
        ASSERT_EQ(read(photo("a.jpg", {.width = 64, .height = 48})), MclStatus::Ok);
        ASSERT_EQ(library.MclImgRotate(handle, row.code), MclStatus::Ok);
        EXPECT_EQ(size().width, row.width);
        EXPECT_EQ(size().height, row.height);
        ASSERT_EQ(write(dir / "out.jpg"), MclStatus::Ok);
        EXPECT_EQ(test::decodeJpeg(dir / "out.jpg").width, row.width);
        EXPECT_EQ(redCorners(dir / "out.jpg"), std::set<int>{row.markCorner});
    }
    // 90 shows that the code is not in degrees, and 0 is refused rather than taken as no turn. The
    // handle still holds a photo here, so the refusal is about the code and not about an empty
    // image.
    for (int code : {0, 4, -1, 90}) {
        EXPECT_EQ(library.MclImgRotate(handle, code), MclStatus::InvalidArgument) << code;
    }
}

// The order matters because the box is not square: 1600x1200 fits to 800x600 and is then turned to
// 600x800. Turned first, 1200x1600 would be scaled by 600 / 1600 and end as 450x600.
TEST_F(VipsImageLibraryTest, FitsThenTurnsInTheRunsOrder) {
    ASSERT_EQ(read(photo("a.jpg", {.width = 1600, .height = 1200})), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResampleToFit(handle, 800, 600, 0, 0), MclStatus::Ok);
    ASSERT_EQ(library.MclImgRotate(handle, 1), MclStatus::Ok);
    ASSERT_EQ(write(dir / "out.jpg"), MclStatus::Ok);
    test::Decoded out = test::decodeJpeg(dir / "out.jpg");
    EXPECT_EQ(out.width, 600);
    EXPECT_EQ(out.height, 800);
    EXPECT_EQ(redCorners(dir / "out.jpg"), std::set<int>{1});
}

TEST_F(VipsImageLibraryTest, AppliesTheExifOrientationOnReading) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        ASSERT_EQ(read(photo("o.jpg", {.width = 64, .height = 48, .orientation = orientation})),
                  MclStatus::Ok);
        // Orientations 5 to 8 include a quarter turn and so swap the sides; 1 to 4 only mirror or
        // turn by half.
        bool turned = orientation >= 5;
        EXPECT_EQ(size().width, turned ? 48 : 64) << "known before decoding";
        EXPECT_EQ(size().height, turned ? 64 : 48);
        ASSERT_EQ(write(dir / "out.jpg"), MclStatus::Ok);
        test::Decoded out = test::decodeJpeg(dir / "out.jpg");
        EXPECT_EQ(out.width, turned ? 48 : 64);
        EXPECT_EQ(out.height, turned ? 64 : 48);
        // The corner alone is not enough: 1 and 5, 2 and 6, 3 and 7, and 4 and 8 share one. The
        // swapped sides checked above tell the two of each pair apart.
        EXPECT_EQ(redCorners(dir / "out.jpg"), std::set<int>{kMarkCorner[orientation]});
    }
}

TEST_F(VipsImageLibraryTest, WritesAgainAtLowerQualityFromMemoryWithoutTheSource) {
    std::string source = photo("a.jpg", {.width = 800, .height = 600, .quality = 95});
    ASSERT_EQ(read(source), MclStatus::Ok);
    ASSERT_EQ(library.MclImgResampleToFit(handle, 400, 400, 0, 0), MclStatus::Ok);
    ASSERT_EQ(write(dir / "out.jpg", 90), MclStatus::Ok);
    // The first output, at quality 90, is the mark the next one has to come in under; from then on
    // each output is compared with the one just before it.
    long long previous = test::fileSize(dir / "out.jpg");
    // With the source gone, the writes that follow can only draw on what the library holds for the
    // handle.
    ASSERT_TRUE(std::filesystem::remove(source));
    for (int quality : {70, 50, 30, 10}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        ASSERT_EQ(write(dir / "out.jpg", quality), MclStatus::Ok);
        long long now = test::fileSize(dir / "out.jpg");
        // Strictly smaller at each step, so a quality that is ignored, or a file left over from
        // the previous write, fails here.
        EXPECT_LT(now, previous);
        previous = now;
        test::Decoded out = test::decodeJpeg(dir / "out.jpg");
        ASSERT_TRUE(out.ok);
        // 800x600 fitted into 400x400 is 400x300, and repeated writes must neither scale it again
        // nor lose it.
        EXPECT_EQ(out.width, 400);
        EXPECT_EQ(out.height, 300);
    }
}

TEST_F(VipsImageLibraryTest, QualityIsHeldToItsRangeAndFormatMustBeJpeg) {
    ASSERT_EQ(read(photo("a.jpg", {.width = 64, .height = 48})), MclStatus::Ok);
    // Each pair gives the quality asked for and the one it must act as: below the range becomes 1,
    // above it 100. 84.6 goes to the nearest whole number, 85, where cutting off the fraction
    // would give 84.
    const std::pair<double, double> rows[] = {{-5, 1}, {0, 1}, {1000, 100}, {84.6, 85}};
    for (auto [asked, held] : rows) {
        SCOPED_TRACE(asked);
        ASSERT_EQ(write(dir / "asked.jpg", asked), MclStatus::Ok);
        ASSERT_EQ(write(dir / "held.jpg", held), MclStatus::Ok);
        // The same picture encoded twice at the same quality gives the same bytes, so equal files
        // show that both requests ended at one setting.
        EXPECT_EQ(bytesOf(dir / "asked.jpg"), bytesOf(dir / "held.jpg"));
    }
    // NaN compares false with everything, so holding a value to a range by comparisons does not
    // catch it; it has to be refused on its own.
    EXPECT_EQ(write(dir / "nan.jpg", std::nan("")), MclStatus::InvalidArgument);
    // The format argument decides, not the name: a .jpg name with another format is still refused.
    EXPECT_EQ(library.MclSimpleWriteImage(handle, dir / "png.jpg", 1, 85),
              MclStatus::InvalidArgument);
    // Both refusals must come before a file is created under the name.
    EXPECT_FALSE(test::exists(dir / "nan.jpg"));
    EXPECT_FALSE(test::exists(dir / "png.jpg"));
}

TEST_F(VipsImageLibraryTest, OutputIsBaselineWithoutAnyMetadata) {
    // The source carries all that must disappear: several scans, an EXIF orientation and a colour
    // profile.
    Bytes source = withProfile(
        test::makeJpeg({.width = 64, .height = 48, .progressive = true, .orientation = 6}), "p3");
    // get_typeof gives 0 for a field that is absent. Without this check the same test on the
    // output would pass even if the source had no EXIF to lose.
    ASSERT_NE(loadBytes(source).get_typeof(VIPS_META_EXIF_NAME), 0u);
    ASSERT_EQ(read(writeBytes(dir / "a.jpg", source)), MclStatus::Ok);
    ASSERT_EQ(write(dir / "out.jpg"), MclStatus::Ok);

    Bytes out = bytesOf(dir / "out.jpg");
    JpegHeaderResult header = readJpegHeader(out, 1u << 30, 100);
    ASSERT_EQ(header.status, JpegStatus::Ok);
    EXPECT_FALSE(header.header.progressive);
    // The progressive source must come out as one sequential scan.
    EXPECT_EQ(header.header.scans, 1);
    VImage written = loadBytes(out);
    // The orientation has to go with the rest because the pixels are already upright; a viewer
    // that still found the tag would turn the picture a second time.
    for (const char* field : {VIPS_META_EXIF_NAME, VIPS_META_ICC_NAME, VIPS_META_XMP_NAME,
                              VIPS_META_IPTC_NAME, VIPS_META_ORIENTATION}) {
        EXPECT_EQ(written.get_typeof(field), 0u) << field;
    }
}

TEST_F(VipsImageLibraryTest, ConvertsToSrgbOnlyWhenTheSourceIsInAnotherColourSpace) {
    // Without noise the picture loses little in JPEG coding, so the differences measured below
    // come from colour handling and not from compression.
    Bytes original = test::makeJpeg({.width = 96, .height = 64, .noise = false});
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a lambda that returns bytes.
    auto written = [&](const Bytes& source) {
        EXPECT_EQ(read(writeBytes(dir / "in.jpg", source)), MclStatus::Ok);
        // At the top quality the encoder adds little error of its own.
        EXPECT_EQ(write(dir / "out.jpg", 100), MclStatus::Ok);
        return bytesOf(dir / "out.jpg");
    };
    // Encoded as withProfile encodes, without a profile.
    Bytes plain = written(saveBytes(loadBytes(original)));

    // An sRGB profile changes nothing: the same pixels, so the same file.
    EXPECT_EQ(written(withProfile(original, "srgb")), plain);

    // Display P3 pixels come out as a colour-managed viewer shows them.
    Bytes p3 = withProfile(original, "p3");
    // The reference is libvips' own transform from the embedded profile to sRGB, applied to the
    // same encoded bytes the library reads.
    VImage expected = loadBytes(p3).icc_transform("srgb", VImage::option()->set("embedded", true));
    VImage p3Out = loadBytes(written(p3));
    // Fatal, because the comparison below works band by band and needs matching band counts to
    // mean anything.
    ASSERT_EQ(p3Out.bands(), 3);
    // The two bounds work together: within 1 of the transformed picture and more than 4 away from
    // the untransformed one, so output that ignores the profile cannot meet both.
    EXPECT_LT(difference(p3Out, expected), 1.0);
    EXPECT_GT(difference(p3Out, loadBytes(plain)), 4.0) << "the P3 picture was not transformed";

    // CMYK comes out as three-band sRGB, the mark still red.
    VImage cmyk = loadBytes(written(asCmyk(original)));
    EXPECT_EQ(cmyk.bands(), 3);
    // Averages a 4x4 patch per band in the top left corner, which evens out coding noise before
    // the colour is judged.
    EXPECT_TRUE(isRed({cmyk[0].crop(0, 0, 4, 4).avg(), cmyk[1].crop(0, 0, 4, 4).avg(),
                       cmyk[2].crop(0, 0, 4, 4).avg()}));
    // A much looser bound than the one for P3, since the way to CMYK and back cannot keep every
    // sRGB colour.
    EXPECT_LT(difference(cmyk, loadBytes(plain)), 20.0) << "CMYK misread (inverted inks?)";

    // Grey stays one band.
    EXPECT_EQ(loadBytes(written(test::makeJpeg({.width = 96, .height = 64, .grey = true}))).bands(),
              1);
}

TEST_F(VipsImageLibraryTest, PhotosThatCannotBeReadFailAndLeaveNothingToWrite) {
    Bytes good = test::makeJpeg({.width = 64, .height = 48});
    // A real PNG made by libvips, so the row below is turned down for its format and not for being
    // unreadable.
    Bytes png = takeBlob(VImage::black(8, 8).pngsave_buffer());
    struct Row {
        const char* name;
        std::string path;
        MclStatus status;
    };
    // Three kinds of cause are kept apart: the path is not a regular file, the content is not JPEG
    // at all, or it begins as JPEG but is incomplete. The last row lacks nothing but the two bytes
    // of the end marker.
    const Row rows[] = {
        {"folder named x.jpg", dir.mkdir("x.jpg"), MclStatus::NotAFile},
        {"missing", dir / "missing.jpg", MclStatus::NotAFile},
        {"empty path", "", MclStatus::NotAFile},
        {"PNG named .jpg", writeBytes(dir / "png.jpg", png), MclStatus::NotJpeg},
        {"empty file", dir.write("empty.jpg", ""), MclStatus::NotJpeg},
        {"text", dir.write("text.jpg", "not a photo"), MclStatus::NotJpeg},
        {"truncated",
         writeBytes(dir / "cut.jpg", Bytes(good.begin(), good.begin() + good.size() / 2)),
         MclStatus::Corrupt},
        {"no end marker", writeBytes(dir / "cut2.jpg", Bytes(good.begin(), good.end() - 2)),
         MclStatus::Corrupt},
    };
    std::string previous = writeBytes(dir / "good.jpg", good);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Gives each failing read a photo to drop; on an empty handle the NoImage checks below
        // would prove nothing.
        ASSERT_EQ(read(previous), MclStatus::Ok);
        EXPECT_EQ(read(row.path), row.status);
        // Ties the table to isReadFailure: every status expected here must count as a failure to
        // read.
        EXPECT_TRUE(isReadFailure(row.status));
        // The photo read before is gone: nothing is written under this name.
        EXPECT_EQ(write(dir / "out.jpg"), MclStatus::NoImage);
        EXPECT_EQ(library.MclImgResampleToFit(handle, 10, 10, 0, 0), MclStatus::NoImage);
        EXPECT_EQ(size().width, 0);
        EXPECT_FALSE(test::exists(dir / "out.jpg"));
    }
}

TEST_F(VipsImageLibraryTest, LimitsAreCheckedBeforeDecoding) {
    // Progressive, so that it has more than the two scans one row allows.
    std::string progressive = photo("p.jpg", {.width = 64, .height = 48, .progressive = true});
    struct Row {
        const char* name;
        ImageLimits limits;
        MclStatus status;
    };
    // Limits are inclusive: the picture has 64 * 48 = 3072 pixels, which passes a limit of 3072
    // and fails one of 3071. Fields a row does not name keep their defaults.
    const Row rows[] = {
        {"file size", {.maxFileBytes = 100}, MclStatus::TooLarge},
        {"pixels", {.maxPixels = 64 * 48 - 1}, MclStatus::TooLarge},
        {"scans", {.maxScans = 2}, MclStatus::TooManyScans},
        {"all within",
         {.maxPixels = 64 * 48, .maxScans = 20, .maxFileBytes = 1 << 20},
         MclStatus::Ok},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Limits are handed over at construction, so each row needs a library of its own, and with
        // it a handle from that library.
        VipsImageLibrary limited(row.limits);
        ImageHandle image = limited.MclImgCreate();
        EXPECT_EQ(limited.MclSimpleReadImage(progressive, 0, image), row.status);
    }
}

// A stream whose markers pass the walk but whose scans cannot be decoded: a
// frame and `scans` scans, no tables.
Bytes craftedScans(int scans) {
    Bytes bytes = {0xFF, 0xD8, 0xFF, 0xC2, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0};
    // Each scan adds 12 bytes to a start of 15 and an end of 2, so even 100 scans make just 1217
    // bytes: neither file size nor pixel count can be what refuses the stream.
    for (int i = 0; i < scans; ++i) {
        bytes.insert(bytes.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0, 0, 0x12, 0x34});
    }
    bytes.insert(bytes.end(), {0xFF, 0xD9});
    return bytes;
}

TEST_F(VipsImageLibraryTest, ScanCountDecidesBeforeTheDecoderIsAsked) {
    // Pins the default limit from both sides: 101 scans are refused for their number, while 100
    // get past the count.
    EXPECT_EQ(read(writeBytes(dir / "101.jpg", craftedScans(101))), MclStatus::TooManyScans);
    // A hundred scans pass the count; the check of the compressed data
    // then finds scans that use tables never defined, still at the read.
    EXPECT_EQ(read(writeBytes(dir / "100.jpg", craftedScans(100))), MclStatus::Corrupt);
    // A read refused by the check of the data leaves the handle empty, as any other failed read
    // does.
    EXPECT_EQ(library.MclImgResampleToFit(handle, 4, 4, 0, 0), MclStatus::NoImage);
    EXPECT_EQ(write(dir / "out.jpg"), MclStatus::NoImage);
    EXPECT_FALSE(test::exists(dir / "out.jpg"));
}

// Offset of the first `marker` segment in a JPEG stream (its 0xFF byte).
std::size_t findMarker(const Bytes& bytes, unsigned char marker) {
    // A plain search for the byte pair, not a walk along the segments. Writing the bound as i + 1
    // < size keeps the second byte in range and copes with an empty stream, where size - 1 would
    // wrap around.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == marker) {
            return i;
        }
    }
    // Throwing ends the test at once; a returned dummy offset would make callers damage the wrong
    // bytes.
    throw std::runtime_error("marker not found");
}

TEST_F(VipsImageLibraryTest, CorruptPhotosFailWhereverTheDamageIsFound) {
    Bytes good = test::makeJpeg({.width = 64, .height = 48});
    // A Huffman table that cannot be built: found while reading the header.
    Bytes badTable = good;
    std::size_t dht = findMarker(badTable, 0xC4);
    // After the marker (2 bytes), the length (2) and the table's class and number (1) come 16
    // counts, one per code length. Setting each to 255 asks for 255 codes of one bit, where only
    // two can exist.
    std::fill_n(badTable.begin() + static_cast<std::ptrdiff_t>(dht + 5), 16, 0xFF);
    EXPECT_EQ(read(writeBytes(dir / "table.jpg", badTable)), MclStatus::Corrupt);

    // Sequential scan parameters that are neither right nor the harmless
    // zeros: libjpeg warns only when the scan starts, so this is found only
    // when the pixels are decoded, by whichever operation decodes first.
    Bytes badScan = good;
    // The byte at sos + 4 counts the components, which take two bytes each; the first and last
    // coefficient of the scan follow. With three components the last one is at sos + 5 + 6 + 1 =
    // sos + 12. A sequential scan has 63 there, so 62 is wrong.
    std::size_t sos = findMarker(badScan, 0xDA);
    badScan[sos + 5 + 2 * std::size_t{badScan[sos + 4]} + 1] = 62;  // Se
    std::string path = writeBytes(dir / "scan.jpg", badScan);
    using Step = MclStatus (*)(VipsImageLibrary&, ImageHandle, const std::string&);
    // The lambdas capture nothing, so they convert to the plain function pointer Step, and
    // library, handle and path have to be passed in.
    const std::pair<const char*, Step> steps[] = {
        {"fit", [](VipsImageLibrary& l, ImageHandle h,
                   const std::string&) { return l.MclImgResampleToFit(h, 32, 32, 0, 0); }},
        {"resample", [](VipsImageLibrary& l, ImageHandle h,
                        const std::string&) { return l.MclImgResample(h, 32, 32); }},
        {"rotate", [](VipsImageLibrary& l, ImageHandle h,
                      const std::string&) { return l.MclImgRotate(h, 1); }},
        {"write",
         [](VipsImageLibrary& l, ImageHandle h, const std::string& out) {
             return l.MclSimpleWriteImage(h, out, kMclFormatJpeg, 85);
         }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        // Reading again for each step makes that step the first to decode. That the read succeeds
        // also shows the damage is not noticed until then.
        ASSERT_EQ(read(path), MclStatus::Ok);
        EXPECT_EQ(step(library, handle, dir / "out.jpg"), MclStatus::Corrupt);
        // Once decoding has failed the handle keeps the cause: the write repeats Corrupt, where a
        // handle whose read failed would say NoImage.
        EXPECT_EQ(write(dir / "out.jpg"), MclStatus::Corrupt);
        EXPECT_FALSE(test::exists(dir / "out.jpg"));
    }
    EXPECT_TRUE(isReadFailure(MclStatus::Corrupt));
}

TEST_F(VipsImageLibraryTest, FifoFailsAtOnceWithoutBlocking) {
    std::string fifo = dir / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, so the read runs on its own thread,
    // where a wait can be noticed. A future from std::async waits for its thread when destroyed,
    // so a read left blocked would hang the test.
    auto reading = std::async(std::launch::async, [&] { return read(fifo); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the blocked read go so that the test can end.
        std::ofstream unblock(fifo);
        ADD_FAILURE() << "reading a FIFO blocked";
    }
    // A FIFO is turned down for what it is, with the same status as a folder.
    EXPECT_EQ(reading.get(), MclStatus::NotAFile);
}

TEST_F(VipsImageLibraryTest, FileNameWithBracketsIsJustAName) {
    // A decoy: libvips takes a bracketed suffix on a file name as options, and a name parsed that
    // way would open this 16x16 picture instead of the 64x48 one.
    photo("x.jpg", {.width = 16, .height = 16});
    std::string odd = photo("x.jpg[shrink=8]", {.width = 64, .height = 48});
    ASSERT_EQ(read(odd), MclStatus::Ok);
    EXPECT_EQ(size().width, 64);
    // The same on the way out: taken as options, the suffix would lead to a file called out.jpg,
    // which must not exist afterwards.
    ASSERT_EQ(write(dir / "out.jpg[Q=1,strip=false]"), MclStatus::Ok);
    EXPECT_EQ(test::decodeJpeg(dir / "out.jpg[Q=1,strip=false]").width, 64);
    EXPECT_FALSE(test::exists(dir / "out.jpg"));
}

// Only the from-memory loaders of the formats the library reads are open;
// nothing is ever loaded by file name.
TEST_F(VipsImageLibraryTest, OnlyTheMemoryLoadersOfItsFormatsAreLeftOpen) {
    Bytes png = takeBlob(VImage::black(8, 8).pngsave_buffer());
    VipsBlob* blob = vips_blob_copy(png.data(), png.size());
    // PNG from memory has to work, so the refusals of the PNG file below are due to loading by
    // name and not to the format.
    EXPECT_EQ(VImage::pngload_buffer(blob).width(), 8);
    vips_area_unref(VIPS_AREA(blob));
    const std::string pngFile = dir / "a.png";
    {
        // The inner block closes the stream, so the file is complete before a loader is tried on
        // it.
        std::ofstream out(pngFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
    }
    // new_from_file picks a loader by itself and the next line names one directly; both ways must
    // be shut.
    EXPECT_THROW(VImage::new_from_file(pngFile.c_str()), vips::VError);
    EXPECT_THROW(VImage::pngload(pngFile.c_str()), vips::VError);
    // GIF can still be saved, which provides a valid sample, but no loader may accept it, even
    // from memory.
    Bytes gif = takeBlob(VImage::black(8, 8).gifsave_buffer());
    EXPECT_THROW(VImage::new_from_buffer(gif.data(), gif.size(), ""), vips::VError);
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>";
    EXPECT_THROW(VImage::new_from_buffer(svg.data(), svg.size(), ""), vips::VError);
    // JPEG is the format the library lives on, and still it may not be loaded by name; the last
    // line of the test loads the same bytes from memory.
    std::string jpeg = photo("a.jpg", {.width = 8, .height = 8});
    EXPECT_THROW(VImage::new_from_file(jpeg.c_str()), vips::VError);
    EXPECT_THROW(VImage::jpegload(jpeg.c_str()), vips::VError);
    // The refused loads add their texts to libvips' error buffer, which keeps them until cleared.
    vips_error_clear();
    EXPECT_EQ(loadBytes(bytesOf(jpeg)).width(), 8);
}

TEST_F(VipsImageLibraryTest, FailedWriteLeavesWhatWasThere) {
    ASSERT_EQ(read(photo("a.jpg", {.width = 64, .height = 48})), MclStatus::Ok);
    // A folder that holds a file cannot be replaced by a file, so putting the output in place has
    // to fail, and what is inside must survive.
    std::string folderInTheWay = dir.mkdir("taken.jpg");
    dir.write("taken.jpg/inside", "keep");
    EXPECT_EQ(write(folderInTheWay), MclStatus::WriteError);
    EXPECT_EQ(test::readFile(dir / "taken.jpg/inside"), "keep");

    // Missing parent folders are not created; the write fails instead.
    EXPECT_EQ(write(dir / "no/such/folder/out.jpg"), MclStatus::WriteError);
    dir.write("file", "x");
    // Here a parent exists but is a plain file, so nothing can be created beneath it.
    EXPECT_EQ(write(dir / "file/out.jpg"), MclStatus::WriteError);

    if (::geteuid() != 0) {  // permissions do not bind root
        // The folder's permission is given back further down, because entries of a folder without
        // write permission cannot be deleted.
        std::string locked = dir.mkdir("locked");
        // The old file is made before the folder is locked and stays writable itself. Overwriting
        // it in place would succeed, so WriteError shows that a write needs to create an entry in
        // the folder.
        std::string old = dir.write("locked/out.jpg", "old photo");
        ::chmod(locked.c_str(), 0555);
        EXPECT_EQ(write(old), MclStatus::WriteError);
        EXPECT_EQ(test::readFile(old), "old photo");
        ::chmod(locked.c_str(), 0755);
    }
    // The picture is still there for a write that can succeed.
    ASSERT_EQ(write(dir / "out.jpg"), MclStatus::Ok);
    EXPECT_TRUE(test::decodeJpeg(dir / "out.jpg").ok);
}

TEST_F(VipsImageLibraryTest, WritingOverTheSourceLeavesACompleteJpeg) {
    struct Row {
        const char* name;
        int rotate;
        int fit;
        int width, height;
    };
    // The rows differ in whether the picture was decoded before the write: in the first, the write
    // has to decode from the very photo whose name it is about to replace.
    const Row rows[] = {
        {"nothing done: decoded by the write", 0, 0, 640, 480},
        {"fitted", 0, 200, 200, 150},
        {"turned", 1, 0, 480, 640},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string source = photo("same.jpg", {.width = 640, .height = 480});
        ASSERT_EQ(read(source), MclStatus::Ok);
        if (row.fit > 0) {
            ASSERT_EQ(library.MclImgResampleToFit(handle, row.fit, row.fit, 0, 0), MclStatus::Ok);
        }
        if (row.rotate > 0) {
            ASSERT_EQ(library.MclImgRotate(handle, row.rotate), MclStatus::Ok);
        }
        ASSERT_EQ(write(source, 90), MclStatus::Ok);
        // By now the path holds the first output and the source is gone. Starting again from the
        // file would show in the last row, where a second turn would bring 480x640 back to
        // 640x480.
        ASSERT_EQ(write(source, 60), MclStatus::Ok);
        test::Decoded out = test::decodeJpeg(source);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.width, row.width);
        EXPECT_EQ(out.height, row.height);
    }
}

TEST_F(VipsImageLibraryTest, HandlesAreCheckedAndIndependent) {
    // Far beyond the one handle this library has given out, so no image can stand behind it.
    const ImageHandle unknown = handle + 1000;
    EXPECT_EQ(library.MclSimpleReadImage(dir / "a.jpg", 0, unknown), MclStatus::BadHandle);
    EXPECT_EQ(library.MclImgResampleToFit(unknown, 1, 1, 0, 0), MclStatus::BadHandle);
    EXPECT_EQ(library.MclImgResample(unknown, 1, 1), MclStatus::BadHandle);
    EXPECT_EQ(library.MclImgRotate(unknown, 1), MclStatus::BadHandle);
    EXPECT_EQ(library.MclSimpleWriteImage(unknown, dir / "o.jpg", kMclFormatJpeg, 85),
              MclStatus::BadHandle);
    library.MclImgFree(unknown);  // harmless

    // A new image is empty.
    EXPECT_EQ(library.MclImgRotate(handle, 1), MclStatus::NoImage);
    EXPECT_EQ(write(dir / "o.jpg"), MclStatus::NoImage);

    std::string big = photo("big.jpg", {.width = 64, .height = 48});
    std::string small = photo("small.jpg", {.width = 30, .height = 20});
    // The two handles hold photos of different widths, 30 and 64, so any mixing up shows in the
    // size.
    ImageHandle other = library.MclImgCreate();
    ASSERT_NE(other, handle);
    ASSERT_EQ(library.MclSimpleReadImage(small, 0, other), MclStatus::Ok);
    ASSERT_EQ(read(big), MclStatus::Ok);
    // The read into the first handle came later and must not have touched this one.
    EXPECT_EQ(library.pictureSize(other).width, 30);
    // Reading again replaces the photo.
    ASSERT_EQ(read(small), MclStatus::Ok);
    EXPECT_EQ(size().width, 30);

    // An option other than 0 is refused even though the path and the handle are good.
    EXPECT_EQ(library.MclSimpleReadImage(small, 8, handle), MclStatus::InvalidArgument);
    ASSERT_EQ(read(small), MclStatus::Ok);
    // The read just before makes sure a photo is present, so InvalidArgument can only be due to
    // the 1 passed where the other calls pass 0.
    EXPECT_EQ(library.MclImgResampleToFit(handle, 10, 10, 1, 0), MclStatus::InvalidArgument);

    library.MclImgFree(other);
    // A freed handle is answered like one that never existed, and its size is 0 instead of an
    // error.
    EXPECT_EQ(library.MclImgRotate(other, 1), MclStatus::BadHandle);
    EXPECT_EQ(library.pictureSize(other).width, 0);
}

TEST_F(VipsImageLibraryTest, EncodeHoldsTheBytesThatAWriteWouldWriteUntilTheyAreWritten) {
    ASSERT_EQ(read(photo("a.jpg", {.width = 640, .height = 480})), MclStatus::Ok);
    // The reference: the same picture written in one step at the same quality.
    ASSERT_EQ(write(dir / "direct.jpg", 70), MclStatus::Ok);

    // This local hides the fixture's size() for the rest of the test; it receives the length of
    // the encoded bytes.
    std::int64_t size = 0;
    ASSERT_EQ(library.MclImgEncode(handle, 70, size), MclStatus::Ok);
    // Encoding alone creates no file; the bytes stay with the handle until MclImgWriteEncoded is
    // called.
    EXPECT_FALSE(std::filesystem::exists(dir / "held.jpg"));
    ASSERT_EQ(library.MclImgWriteEncoded(handle, dir / "held.jpg"), MclStatus::Ok);
    EXPECT_EQ(bytesOf(dir / "held.jpg"), bytesOf(dir / "direct.jpg"));
    EXPECT_EQ(size, static_cast<std::int64_t>(std::filesystem::file_size(dir / "held.jpg")));

    std::int64_t lower = 0;
    // Writing the held bytes does not use up the picture: it can be encoded again, and at quality
    // 20 must come out smaller than at 70.
    ASSERT_EQ(library.MclImgEncode(handle, 20, lower), MclStatus::Ok);
    EXPECT_LT(lower, size);
}

TEST_F(VipsImageLibraryTest, AFailedWriteOfHeldBytesKeepsItsCause) {
    // Before anything has been read there are no bytes to write, and the answer is NoImage rather
    // than a file error.
    EXPECT_EQ(library.MclImgWriteEncoded(handle, dir / "nothing.jpg"), MclStatus::NoImage);
    ASSERT_EQ(read(photo("a.jpg", {.width = 64, .height = 48})), MclStatus::Ok);
    std::int64_t size = 0;
    ASSERT_EQ(library.MclImgEncode(handle, 85, size), MclStatus::Ok);
    EXPECT_EQ(library.MclImgWriteEncoded(handle, dir / "missing/a.jpg"), MclStatus::WriteError);
    // The cause is asked for through the handle, since the global errno may be overwritten by any
    // call made in between.
    EXPECT_EQ(library.MclImgLastErrno(handle), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// The kinds of damage a photo suffers on a card or a disk, each failing
// where the photo is read, between good photos that still convert.
TEST_F(VipsImageLibraryTest, DamagedPhotosFailAndTheGoodOnesAroundThemConvert) {
    // Large pictures on purpose: the scan data must be long enough for the cuts and the 2000
    // removed bytes to fall well inside it.
    const Bytes baseline = test::makeJpeg({.width = 640, .height = 480, .seed = 3});
    const Bytes progressive =
        test::makeJpeg({.width = 640, .height = 480, .progressive = true, .seed = 4});
    // With three components the scan header takes 14 bytes from its marker, so 20 lands a few
    // bytes into the data. at() counts its fractions from here to just before the end marker.
    const std::size_t scan = findMarker(baseline, 0xDA) + 20;  // inside the entropy-coded data
    const std::size_t end = baseline.size() - 2;
    // Puts the end marker back after a cut, so that a check of the last two bytes alone would not
    // notice the missing data.
    auto withEnd = [](Bytes bytes) {
        bytes.insert(bytes.end(), {0xFF, 0xD9});
        return bytes;
    };
    // The fraction is of the whole file, headers included, unlike the one given to at().
    auto cut = [&](const Bytes& from, double fraction) {
        return withEnd(
            Bytes(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(
                                                   static_cast<double>(from.size()) * fraction)));
    };
    auto at = [&](double fraction) {
        return scan + static_cast<std::size_t>(static_cast<double>(end - scan) * fraction);
    };
    struct Row {
        std::string name;
        Bytes jpeg;
    };
    std::vector<Row> rows;
    for (double fraction : {0.3, 0.5, 0.9}) {
        rows.push_back(
            {"cut at " + std::to_string(fraction) + ", end marker added", cut(baseline, fraction)});
    }
    {
        Bytes zeros = baseline;
        // Zero bytes are legal inside scan data and form no marker, so a walk along the markers
        // passes over them; only decoding can tell.
        std::fill_n(zeros.begin() + static_cast<std::ptrdiff_t>(at(0.4)), 512, 0);
        rows.push_back({"512 zero bytes inside the scan", zeros});
    }
    {
        Bytes flipped = baseline;
        for (std::size_t i = 0; i < 16; ++i) {
            // Inverts every bit, so a 0x00 becomes 0xFF and may look like the start of a marker in
            // the middle of the data.
            flipped[at(0.6) + i] ^= 0xFF;
        }
        rows.push_back({"16 bytes flipped", flipped});
    }
    {
        Bytes removed = baseline;
        // What follows the gap moves up, so the headers and the end marker remain intact while the
        // data between them no longer fits together.
        removed.erase(removed.begin() + static_cast<std::ptrdiff_t>(at(0.5)),
                      removed.begin() + static_cast<std::ptrdiff_t>(at(0.5) + 2000));
        rows.push_back({"2000 bytes removed", removed});
    }
    rows.push_back({"progressive cut at half, end marker added", cut(progressive, 0.5)});
    {
        // Cut exactly where a scan begins: every scan left is whole.
        std::vector<std::size_t> scans;
        for (std::size_t i = 0; i + 1 < progressive.size(); ++i) {
            if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA) {
                scans.push_back(i);
            }
        }
        // scans[3] is used below. Cutting there keeps the first three scans, and needing a fourth
        // also makes sure that something really is lost.
        ASSERT_GE(scans.size(), 4u);
        rows.push_back(
            {"progressive cut between scans",
             withEnd(Bytes(progressive.begin(),
                           progressive.begin() + static_cast<std::ptrdiff_t>(scans[3])))});
    }
    {
        // A small photo whose frame claims 16383 x 16383.
        Bytes huge = test::makeJpeg({.width = 64, .height = 48});
        const std::size_t sof = findMarker(huge, 0xC0);
        // Height and width are two-byte numbers, high byte first, at sof + 5 and sof + 7. 0x3FFF
        // is 16383, so the frame claims 268,402,689 pixels; the status expected below is still
        // Corrupt and not TooLarge.
        huge[sof + 5] = 0x3F;
        huge[sof + 6] = 0xFF;
        huge[sof + 7] = 0x3F;
        huge[sof + 8] = 0xFF;
        rows.push_back({"small file claiming 16383 x 16383", huge});
    }

    const std::string good = writeBytes(dir / "good.jpg", baseline);
    // An ASSERT in here leaves only the lambda, not the test, so the loop goes on to the damaged
    // photo after a failed conversion.
    auto convertsGood = [&] {
        ASSERT_EQ(read(good), MclStatus::Ok);
        ASSERT_EQ(library.MclImgResampleToFit(handle, 320, 320, 0, 0), MclStatus::Ok);
        ASSERT_EQ(write(dir / "good-out.jpg"), MclStatus::Ok);
        EXPECT_TRUE(test::decodeJpeg(dir / "good-out.jpg").ok);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A good photo goes through the same handle before each damaged one, and once more after
        // the last, so a failure that leaves something behind shows up in the next conversion.
        convertsGood();
        const std::string path = writeBytes(dir / "damaged.jpg", row.jpeg);
        // Every kind of damage must be found at the read; the two checks below then meet an empty
        // handle.
        EXPECT_EQ(read(path), MclStatus::Corrupt);
        EXPECT_EQ(library.MclImgResampleToFit(handle, 320, 320, 0, 0), MclStatus::NoImage);
        EXPECT_EQ(write(dir / "out.jpg"), MclStatus::NoImage);
        EXPECT_FALSE(test::exists(dir / "out.jpg"));
        EXPECT_EQ(bytesOf(path), row.jpeg) << "the damaged photo is left as it is";
    }
    convertsGood();
}

TEST_F(VipsImageLibraryTest, TurnsAddToTheExifOrientation) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (int code = 1; code <= 3; ++code) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + ", code " +
                         std::to_string(code));
            ASSERT_EQ(read(photo("o.jpg", {.width = 64, .height = 48, .orientation = orientation})),
                      MclStatus::Ok);
            ASSERT_EQ(library.MclImgRotate(handle, code), MclStatus::Ok);
            ASSERT_EQ(write(dir / "out.jpg"), MclStatus::Ok);
            // Where the mark is once upright, turned on by `code` corners.
            const int corner = (kMarkCorner[orientation] + code) % 4;
            EXPECT_EQ(redCorners(dir / "out.jpg"), std::set<int>{corner});
            // A quarter turn from the orientation and one from the code cancel out. For
            // orientation 6 and code 1 both swap the sides, so the picture is 64 wide again, with
            // the mark at corner (1 + 1) % 4 = 2.
            const bool tall = (orientation >= 5) != (code % 2 == 1);
            EXPECT_EQ(test::decodeJpeg(dir / "out.jpg").width, tall ? 48 : 64);
        }
    }
}

TEST_F(VipsImageLibraryTest, APictureTooLargeToHoldFailsAndOneThatFitsConverts) {
    // A progressive photo decoded at full size holds its coefficients and
    // the picture at once.
    const std::string source =
        photo("p.jpg", {.width = 1200, .height = 800, .progressive = true, .noise = false});
    const Bytes bytes = bytesOf(source);
    const JpegHeader header = readJpegHeader(bytes, 1u << 30, 100).header;
    const std::uint64_t file = bytes.size();
    const std::uint64_t coefficients = header.coefficientBytes;
    // Three bytes for each pixel: 2,880,000 in all.
    const std::uint64_t picture = 1200 * 800 * 3;
    {
        // Not even the coefficients fit: fails, turned or fitted.
        VipsImageLibrary limited({.maxDecodeBytes = coefficients});
        ImageHandle h = limited.MclImgCreate();
        // The read succeeds under the tight limit, since the memory needed is judged only when an
        // operation decodes.
        ASSERT_EQ(limited.MclSimpleReadImage(source, 0, h), MclStatus::Ok);
        EXPECT_EQ(limited.MclImgRotate(h, 1), MclStatus::TooLarge);
        EXPECT_TRUE(isReadFailure(MclStatus::TooLarge));
        // The failed turn is remembered, so the write gives the same cause and creates no file.
        EXPECT_EQ(limited.MclSimpleWriteImage(h, dir / "out.jpg", kMclFormatJpeg, 85),
                  MclStatus::TooLarge);
        EXPECT_FALSE(test::exists(dir / "out.jpg"));
        // A new read clears the failure. The fit then fails as well: a smaller target does not
        // help, because a progressive photo needs all its coefficients whatever size is wanted.
        ASSERT_EQ(limited.MclSimpleReadImage(source, 0, h), MclStatus::Ok);
        EXPECT_EQ(limited.MclImgResampleToFit(h, 300, 300, 0, 0), MclStatus::TooLarge);
    }
    // Room for the coefficients or the picture, not both: the photo is
    // copied as one sequential scan first, and comes out the same.
    const std::uint64_t eitherOne = file + file + file / 2 + std::max(coefficients, picture) + 1000;
    // Guards the test itself: if this limit had room for everything at once, the second pass would
    // decode directly like the first and prove nothing.
    ASSERT_LT(eitherOne, file + coefficients + picture);
    std::string direct;
    // The generous limit goes first and supplies the reference; the tight one must then give the
    // very same file.
    for (std::uint64_t limit : {std::uint64_t{1} << 30, eitherOne}) {
        SCOPED_TRACE(limit);
        VipsImageLibrary limited({.maxDecodeBytes = limit});
        ImageHandle h = limited.MclImgCreate();
        ASSERT_EQ(limited.MclSimpleReadImage(source, 0, h), MclStatus::Ok);
        // A turn needs the picture at full size, so the decoder cannot save memory by shrinking
        // while it loads.
        ASSERT_EQ(limited.MclImgRotate(h, 1), MclStatus::Ok);
        ASSERT_EQ(limited.MclSimpleWriteImage(h, dir / "out.jpg", kMclFormatJpeg, 85),
                  MclStatus::Ok);
        if (direct.empty()) {
            direct = test::readFile(dir / "out.jpg");
        } else {
            EXPECT_EQ(test::readFile(dir / "out.jpg"), direct);
        }
    }
}

TEST_F(VipsImageLibraryTest, ALargePictureTurnedAfterItsResampleIsTheSameDecodedAgain) {
    const std::string source = photo("a.jpg", {.width = 900, .height = 700, .orientation = 6});
    std::string inMemory;
    // The resampled picture takes 500 * 400 * 3 = 600,000 bytes, well under the first threshold
    // and far above the second, so the two passes fall on different sides of it.
    for (std::uint64_t turnInMemory : {std::uint64_t{1} << 30, std::uint64_t{1000}}) {
        SCOPED_TRACE(turnInMemory);
        VipsImageLibrary lib({.turnInMemoryBytes = turnInMemory});
        ImageHandle h = lib.MclImgCreate();
        ASSERT_EQ(lib.MclSimpleReadImage(source, 0, h), MclStatus::Ok);
        // The upright source is 700x900 and becomes 500x400; the turn by code 3 then swaps the
        // sides to 400x500.
        ASSERT_EQ(lib.MclImgResample(h, 500, 400), MclStatus::Ok);
        ASSERT_EQ(lib.MclImgRotate(h, 3), MclStatus::Ok);
        ASSERT_EQ(lib.MclSimpleWriteImage(h, dir / "out.jpg", kMclFormatJpeg, 90), MclStatus::Ok);
        if (inMemory.empty()) {
            inMemory = test::readFile(dir / "out.jpg");
        } else {
            // Byte for byte the same, so the threshold may change how the turn is done but not
            // what comes out.
            EXPECT_EQ(test::readFile(dir / "out.jpg"), inMemory);
        }
    }
    EXPECT_EQ(test::decodeJpeg(dir / "out.jpg").width, 400);
}

TEST_F(VipsImageLibraryTest, FileFailuresKeepTheirErrno) {
    ASSERT_EQ(read(dir / "missing.jpg"), MclStatus::NotAFile);
    // One status covers several causes here: a missing file, a folder and an overlong name all
    // give NotAFile, and only the errno kept with the handle tells them apart.
    EXPECT_EQ(library.MclImgLastErrno(handle), ENOENT);
    ASSERT_EQ(read(dir.mkdir("folder.jpg")), MclStatus::NotAFile);
    EXPECT_EQ(library.MclImgLastErrno(handle), EISDIR);
    // 300 characters are more than the 255 that common file systems allow for one name.
    const std::string longName(300, 'a');
    ASSERT_EQ(read(dir / (longName + ".jpg")), MclStatus::NotAFile);
    EXPECT_EQ(library.MclImgLastErrno(handle), ENAMETOOLONG);

    // A good photo is needed first; without it the writes below would end in NoImage before
    // reaching the file system.
    ASSERT_EQ(read(photo("a.jpg", {.width = 64, .height = 48})), MclStatus::Ok);
    EXPECT_EQ(write(dir / (longName + ".jpg")), MclStatus::WriteError);
    EXPECT_EQ(library.MclImgLastErrno(handle), ENAMETOOLONG);
    dir.write("file", "x");
    EXPECT_EQ(write(dir / "file/out.jpg"), MclStatus::WriteError);
    EXPECT_EQ(library.MclImgLastErrno(handle), ENOTDIR);
    if (::geteuid() != 0) {  // permissions do not bind root
        const std::string locked = dir.mkdir("locked");
        ::chmod(locked.c_str(), 0555);
        // Mode 0555 lets the folder be entered but not added to, so creating the output is what
        // fails.
        EXPECT_EQ(write(locked + "/out.jpg"), MclStatus::WriteError);
        EXPECT_EQ(library.MclImgLastErrno(handle), EACCES);
        ::chmod(locked.c_str(), 0755);
        const std::string unreadable = photo("secret.jpg", {.width = 8, .height = 8});
        ::chmod(unreadable.c_str(), 0);
        // The file exists and is a regular one but cannot be opened, hence ReadError and not
        // NotAFile.
        EXPECT_EQ(read(unreadable), MclStatus::ReadError);
        EXPECT_EQ(library.MclImgLastErrno(handle), EACCES);
    }
}

TEST(ImageLibraryStatus, ReadFailuresAndTheirCauses) {
    struct Row {
        MclStatus status;
        bool readFailure;
    };
    // OutOfMemory and the encoding and writing errors are not read failures: they say nothing
    // against the photo itself. A new status needs a row here with its own decision.
    const Row rows[] = {
        {MclStatus::Ok, false},
        {MclStatus::NotAFile, true},
        {MclStatus::ReadError, true},
        {MclStatus::NotJpeg, true},
        {MclStatus::TooLarge, true},
        {MclStatus::TooManyScans, true},
        {MclStatus::Corrupt, true},
        {MclStatus::Unsupported, true},
        {MclStatus::NoImage, false},
        {MclStatus::InvalidSize, false},
        {MclStatus::InvalidArgument, false},
        {MclStatus::EncodeError, false},
        {MclStatus::WriteError, false},
        {MclStatus::OutOfMemory, false},
        {MclStatus::BadHandle, false},
    };
    // A set keeps equal texts once, so two statuses sharing a description leave it smaller than
    // the table.
    std::set<std::string> causes;
    for (const Row& row : rows) {
        SCOPED_TRACE(describeStatus(row.status));
        EXPECT_EQ(isReadFailure(row.status), row.readFailure);
        causes.insert(describeStatus(row.status));
    }
    EXPECT_EQ(causes.size(), std::size(rows)) << "every status has its own cause";
    // Pins one text exactly, so a change of wording has to be made here as well.
    EXPECT_STREQ(describeStatus(MclStatus::Corrupt), "bozuk JPEG verisi");
}

}  // namespace
}  // namespace fb
