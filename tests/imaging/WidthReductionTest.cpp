// The width reduction against libvips' own reduceh and resize: the same
// bytes for every shrink, size and band count a photo run meets, from the
// vector and the scalar kernel, for whole rows and for regions that start
// inside a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>
#include <vips/vips8>

#include "PictureDecode.h"
#include "ReductionTestSupport.h"
#include "WidthReduction.h"

namespace fb {
namespace {

using test::bytesOf;
using test::difference;
using vips::VImage;

struct Reduction {
    int width;
    double shrink;
};

// Shrinks a photo run meets after the JPEG's own 1/2, 1/4 or 1/8 (below 2),
// and some beyond, up to where libvips starts with a box shrink.
const Reduction kReductions[] = {
    {1000, 1.25},    {1000, 1000.0 / 799},
    {1200, 4.0 / 3}, {997, 1.5},
    {640, 1.6},      {1920, 1920.0 / 1080},
    {801, 1.999},    {1000, 2.0},
    {750, 2.5},      {1111, 3.3},
    {1000, 1.0001},  {9, 1.3},
    {3, 1.4},        {2, 1.9},
    {5000, 3.9},
};

TEST(WidthReductionTest, GivesLibvipsReducehBytes) {
    for (const int bands : {1, 3}) {
        for (const Reduction& reduction : kReductions) {
            SCOPED_TRACE(std::to_string(bands) + " bands, " + std::to_string(reduction.width) +
                         " by " + std::to_string(reduction.shrink));
            const VImage picture = test::noisePicture(reduction.width, 7, bands, 11);
            const VImage expected = picture.reduceh(
                reduction.shrink,
                VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 2.0));
            const std::optional<VImage> reduced = reduceWidth(picture, reduction.shrink);
            ASSERT_TRUE(reduced.has_value());
            ASSERT_EQ(reduced->width(), expected.width());
            ASSERT_EQ(reduced->height(), expected.height());
            EXPECT_EQ(difference(bytesOf(*reduced), bytesOf(expected)), "");
        }
    }
}

TEST(WidthReductionTest, ScalarAndVectorKernelsAgree) {
    for (const int bands : {1, 3}) {
        for (const Reduction& reduction : kReductions) {
            const std::optional<WidthReduction> plan =
                WidthReduction::plan(reduction.width, bands, reduction.shrink);
            ASSERT_TRUE(plan.has_value());
            const VImage picture = test::noisePicture(reduction.width, 1, bands, 5);
            const std::vector<unsigned char> row = bytesOf(picture);
            WidthReduction::Workspace workspace;
            const auto [first, end] = plan->prepare(0, plan->outWidth(), workspace);
            ASSERT_GE(first, 0);
            ASSERT_LE(end, reduction.width);
            std::vector<unsigned char> vector(static_cast<std::size_t>(plan->outWidth()) * bands);
            std::vector<unsigned char> scalar(vector.size());
            plan->reduceRow(row.data() + static_cast<std::size_t>(first) * bands, first,
                            vector.data(), workspace, WidthReduction::Kernel::Vector);
            plan->reduceRow(row.data() + static_cast<std::size_t>(first) * bands, first,
                            scalar.data(), workspace, WidthReduction::Kernel::Scalar);
            EXPECT_EQ(vector, scalar) << reduction.width << " by " << reduction.shrink;
        }
    }
}

// A region that starts inside the row steps from its own left edge, as
// libvips' does: a crop of the reduced picture reads such regions.
TEST(WidthReductionTest, RegionsInsideARowMatchLibvips) {
    const VImage picture = test::noisePicture(1203, 5, 3, 3);
    const double shrink = 1203.0 / 700;
    const VImage expected = picture.reduceh(
        shrink, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 2.0));
    const std::optional<VImage> reduced = reduceWidth(picture, shrink);
    ASSERT_TRUE(reduced.has_value());
    for (const int left : {1, 37, 350, 698}) {
        const int width = std::min(101, expected.width() - left);
        EXPECT_EQ(difference(bytesOf(reduced->extract_area(left, 0, width, 5)),
                             bytesOf(expected.extract_area(left, 0, width, 5))),
                  "")
            << "from column " << left;
    }
}

// What it leaves to libvips: other formats and band counts, enlargements,
// and reductions libvips starts with a box shrink.
TEST(WidthReductionTest, LeavesOtherCasesToLibvips) {
    EXPECT_FALSE(WidthReduction::plan(1000, 3, 1.0));
    EXPECT_FALSE(WidthReduction::plan(1000, 3, 0.5));
    EXPECT_FALSE(WidthReduction::plan(1000, 3, 4.0));
    EXPECT_FALSE(WidthReduction::plan(1000, 2, 1.5));
    EXPECT_FALSE(WidthReduction::plan(1000, 4, 1.5));
    EXPECT_FALSE(reduceWidth(test::noisePicture(100, 4, 3, 1).cast(VIPS_FORMAT_USHORT), 1.5));
}

// The whole resize of a picture in memory: the same bytes as vips_resize
// on libvips' vector path, with the size made exact as the run makes it.
TEST(WidthReductionTest, ResizeGivesLibvipsResizeBytes) {
    struct Case {
        int width, height, bands, toWidth, toHeight;
    };
    const Case cases[] = {
        {1000, 750, 3, 800, 600},  {1000, 750, 3, 800, 750},  {1000, 750, 1, 801, 599},
        {1504, 1000, 3, 800, 532}, {1000, 1504, 3, 532, 800}, {640, 480, 3, 320, 240},
        {3000, 2000, 3, 700, 467}, {500, 400, 3, 499, 400},   {800, 600, 3, 1, 1},
        {300, 200, 3, 600, 100},   {300, 200, 3, 200, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.toWidth) + "x" + std::to_string(c.toHeight));
        const VImage picture = test::noisePicture(c.width, c.height, c.bands, 7);
        std::optional<VImage> resized;
        ASSERT_EQ(resizePicture(picture, PixelSize{c.toWidth, c.toHeight}, resized), MclStatus::Ok);
        VImage expected;
        {
            const test::LibvipsVectorPath vectorPath;
            expected = picture.resize(
                static_cast<double>(c.toWidth) / c.width,
                VImage::option()->set("vscale", static_cast<double>(c.toHeight) / c.height));
        }
        expected = expected.extract_area(0, 0, std::min(expected.width(), c.toWidth),
                                         std::min(expected.height(), c.toHeight));
        expected = expected.embed(0, 0, c.toWidth, c.toHeight,
                                  VImage::option()->set("extend", VIPS_EXTEND_COPY));
        EXPECT_EQ(difference(bytesOf(*resized), bytesOf(expected)), "");
    }
}

}  // namespace
}  // namespace fb
