/*
 * Encodes small computed pictures with encodeBaselineJpeg and judges the files in three ways: by
 * decoding them again with libvips, by their length at several qualities, and by comparing
 * one-pass with two-pass Huffman output. The pixels come from fixed formulas, so a failing run
 * repeats exactly. libvips has to be started through initTestVips before anything is decoded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>
#include <vips/vips8>

#include "JpegEncoder.h"
#include "JpegFactory.h"

namespace fb {
namespace {

using vips::VImage;

// libvips loads lazily: this call reads the header, and damage in the scan data shows only once
// pixels are asked for, as avg() does in the test below. With fail_on set, even a decoder warning
// becomes an error.
VImage decoded(std::span<const unsigned char> jpeg) {
    VipsBlob* blob = vips_blob_copy(jpeg.data(), jpeg.size());
    VImage image =
        VImage::jpegload_buffer(blob, VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING));
    // The loaded image keeps its own reference to the blob, so the one from vips_blob_copy is
    // dropped here; keeping it would leak the copy.
    vips_area_unref(VIPS_AREA(blob));
    return image;
}

TEST(JpegEncoder, BaselineFourTwoZeroWithNothingButThePicture) {
    test::initTestVips();
    // Rows further apart than the pixels need, as a picture cut from a
    // larger one is laid out.
    const int width = 33, height = 17, stride = 3 * 40;
    // 33x17 is one past a multiple of 16 both ways, so the last blocks are mostly padding and the
    // file must still report the true size.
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
        EXPECT_EQ(image.get_typeof(VIPS_META_EXIF_NAME), 0u);
        EXPECT_EQ(image.get_typeof(VIPS_META_ICC_NAME), 0u);
        if (bands == 3) {
            EXPECT_EQ(std::string(image.get_string("jpeg-chroma-subsample")), "4:2:0");
        }
        (void)image.avg();  // decodes whole without a warning
    }
}

TEST(JpegEncoder, LowerQualityIsSmallerAndBadInputIsRefused) {
    std::vector<unsigned char> pixels(64 * 64 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>((i * 7919) % 251);
    }
    auto at = [&](int quality) {
        return encodeBaselineJpeg(pixels.data(), 64, 64, 3, 64 * 3, quality).bytes.size();
    };
    EXPECT_GT(at(90), at(60));
    EXPECT_GT(at(60), at(20));

    // Four bands need 64 * 64 * 4 = 16384 bytes and the buffer holds 12288, so the refusal has to
    // come before the pixels are read.
    EXPECT_FALSE(encodeBaselineJpeg(pixels.data(), 64, 64, 4, 64 * 4, 80).ok);
    EXPECT_FALSE(encodeBaselineJpeg(nullptr, 64, 64, 3, 64 * 3, 80).ok);
    EXPECT_FALSE(encodeBaselineJpeg(pixels.data(), 0, 64, 3, 0, 80).ok);
    // libjpeg's own refusal comes back as an error, not a crash: a picture
    // wider than JPEG allows.
    JpegEncoding tooWide = encodeBaselineJpeg(pixels.data(), 70000, 1, 1, 70000, 80);
    EXPECT_FALSE(tooWide.ok);
    EXPECT_FALSE(tooWide.error.empty());
}

TEST(JpegEncoder, TwoPassesWriteTheBytesLibjpegsOwnOptimisationWrites) {
    struct Row {
        const char* name;
        int width, height, bands, quality;
        int content;  // 0 noise, 1 gradient, 2 flat, 3 black and white blocks
    };
    const Row rows[] = {
        {"noise", 331, 217, 3, 85, 0},         {"noise grey", 200, 120, 1, 50, 0},
        {"gradient", 640, 480, 3, 95, 1},      {"flat", 97, 33, 3, 75, 2},
        {"blocks at 100", 128, 96, 1, 100, 3}, {"one pixel", 1, 1, 3, 1, 0},
        {"a row", 999, 1, 3, 60, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t stride = static_cast<std::size_t>(row.width * row.bands + 2);
        std::vector<unsigned char> pixels(stride * static_cast<std::size_t>(row.height));
        unsigned state = 12345;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const auto x = static_cast<int>(i % stride), y = static_cast<int>(i / stride);
            state = state * 1103515245u + 12345u;
            switch (row.content) {
                case 0:
                    pixels[i] = static_cast<unsigned char>(state >> 24);
                    break;
                case 1:
                    // x counts bytes, not pixels, and the cast wraps: the last byte of a 1920-byte
                    // row at y = 0 gives 1919 / 4 = 479, stored as 223. The gradient is therefore
                    // a sawtooth with hard edges.
                    pixels[i] = static_cast<unsigned char>((x + 2 * y) / 4);
                    break;
                case 2:
                    pixels[i] = 140;
                    break;
                default:
                    // Dividing by bands first turns the byte offset into a pixel column, so the
                    // squares line up with the 8x8 DCT blocks: each block is flat and its
                    // neighbours are the opposite extreme.
                    pixels[i] = ((x / row.bands / 8 + y / 8) % 2) != 0 ? 255 : 0;
            }
        }
        JpegEncoding one = encodeBaselineJpeg(pixels.data(), row.width, row.height, row.bands,
                                              stride, row.quality, HuffmanPasses::One);
        JpegEncoding two = encodeBaselineJpeg(pixels.data(), row.width, row.height, row.bands,
                                              stride, row.quality, HuffmanPasses::Two);
        ASSERT_TRUE(one.ok) << one.error;
        ASSERT_TRUE(two.ok) << two.error;
        const auto a = one.bytes.bytes();
        const auto b = two.bytes.bytes();
        // The four-iterator form also fails when the lengths differ.
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    }
    // Large pictures take the two passes.
    EXPECT_LE(coefficientBufferBytes(4000, 3000, 3), kOnePassLimitBytes);
    EXPECT_GT(coefficientBufferBytes(8000, 6000, 3), kOnePassLimitBytes);
}

}  // namespace
}  // namespace fb
