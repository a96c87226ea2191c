#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>
#include <vips/vips8>

#include "JpegEncoder.h"
#include "JpegFactory.h"

namespace fb {
namespace {

using vips::VImage;

// libvips reads the header here and decodes pixels only when something asks for them, so a caller
// that wants the scan data checked has to evaluate the image too. The loaded image keeps its own
// reference to the copied bytes, which is why the local one can be dropped before returning.
VImage decoded(std::span<const unsigned char> jpeg) {
    VipsBlob* blob = vips_blob_copy(jpeg.data(), jpeg.size());
    VImage image =
        VImage::jpegload_buffer(blob, VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING));
    vips_area_unref(VIPS_AREA(blob));
    return image;
}

TEST(JpegEncoder, BaselineFourTwoZeroWithNothingButThePicture) {
    test::initTestVips();
    // Rows further apart than the pixels need, as a picture cut from a
    // larger one is laid out.
    const int width = 33, height = 17, stride = 3 * 40;
    // 33x17 is one pixel more than whole 16x16 units each way, so the right and bottom edges need
    // padding inside the encoder. A row uses 99 of its 120 bytes with three bands and 33 with one.
    for (int bands : {1, 3}) {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * height);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<unsigned char>(i * 13 % 256);
        }
        JpegEncoding jpeg = encodeBaselineJpeg(pixels.data(), width, height, bands, stride, 75);
        ASSERT_TRUE(jpeg.ok) << jpeg.error;
        VImage image = decoded(jpeg.bytes.bytes());
        EXPECT_EQ(image.width(), width);
        EXPECT_EQ(image.height(), height);
        EXPECT_EQ(image.bands(), bands);
        EXPECT_EQ(image.get_typeof("interlaced"), 0u);  // set only for progressive files
        // A type of 0 means the field is not there at all, as opposed to present but empty.
        EXPECT_EQ(image.get_typeof(VIPS_META_EXIF_NAME), 0u);
        EXPECT_EQ(image.get_typeof(VIPS_META_ICC_NAME), 0u);
        // A grey picture has no chroma to subsample.
        if (bands == 3) {
            EXPECT_EQ(std::string(image.get_string("jpeg-chroma-subsample")), "4:2:0");
        }
        (void)image.avg();  // decodes whole without a warning
    }
}

TEST(JpegEncoder, LowerQualityIsSmallerAndBadInputIsRefused) {
    std::vector<unsigned char> pixels(64 * 64 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Neighbouring bytes differ by 138 modulo 251 (0, 138, 25, 163, ...), which leaves enough
        // detail for the quality to show in the size.
        pixels[i] = static_cast<unsigned char>((i * 7919) % 251);
    }
    auto at = [&](int quality) {
        return encodeBaselineJpeg(pixels.data(), 64, 64, 3, 64 * 3, quality).bytes.size();
    };
    EXPECT_GT(at(90), at(60));
    EXPECT_GT(at(60), at(20));

    // The stride agrees with the width and bands in each of these calls, so the refusal has to
    // come from the band count, the null pointer or the zero width.
    EXPECT_FALSE(encodeBaselineJpeg(pixels.data(), 64, 64, 4, 64 * 4, 80).ok);
    EXPECT_FALSE(encodeBaselineJpeg(nullptr, 64, 64, 3, 64 * 3, 80).ok);
    EXPECT_FALSE(encodeBaselineJpeg(pixels.data(), 0, 64, 3, 0, 80).ok);
    // libjpeg's own refusal comes back as an error, not a crash: a picture
    // wider than JPEG allows.
    JpegEncoding tooWide = encodeBaselineJpeg(pixels.data(), 70000, 1, 1, 70000, 80);
    // The buffer holds only 12288 bytes, so the refusal must come before a row of 70000 is read.
    EXPECT_FALSE(tooWide.ok);
    EXPECT_FALSE(tooWide.error.empty());
}

}  // namespace
}  // namespace fb
