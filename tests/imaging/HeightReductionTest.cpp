// The height reduction against libvips' own reducev on its vector path: the
// same bytes for every shrink, size and band count a photo run meets, box
// shrinks first included, from the vector and the scalar kernel, for whole
// pictures, for sequential sources, and for regions that start anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <vips/vips8>

#include "HeightReduction.h"
#include "ReductionTestSupport.h"

namespace fb {
namespace {

using test::bytesOf;
using test::difference;
using test::noisePicture;
using vips::VImage;

VImage libvipsReducev(const VImage& picture, double shrink) {
    const test::LibvipsVectorPath vectorPath;
    return picture.reducev(shrink,
                           VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 2.0));
}

struct Reduction {
    int height;
    double shrink;
};

// Shrinks after the JPEG's own 1/2, 1/4 or 1/8 (below 2), up to where
// libvips starts with a box shrink, and beyond: whole box shrinks with and
// without a rest, and the longest masks the vector path takes.
const Reduction kReductions[] = {
    {1000, 1.25},  {1000, 1000.0 / 799}, {1200, 4.0 / 3}, {997, 1.5},   {480, 1.6},
    {1080, 1.8},   {801, 1.999},         {1000, 2.0},     {750, 2.5},   {1111, 3.3},
    {1000, 3.99},  {1000, 1.0001},       {9, 1.3},        {3, 1.4},     {2, 1.9},
    {1000, 4.0},   {1000, 6.0},          {2000, 10.7},    {3000, 37.5}, {600, 599.0},
    {400, 8.0001},
};

TEST(HeightReductionTest, GivesTheBytesOfLibvipsVectorPath) {
    if (!test::LibvipsVectorPath::available()) {
        GTEST_SKIP() << "this libvips has no vector path";
    }
    // Widths with and without a remainder of sixteen bytes a row. libvips'
    // C path rounds otherwise: the reference is the vector path's own.
    int unlikeThePath = 0;
    for (const int bands : {1, 3}) {
        for (const int width : {16, 37}) {
            for (const Reduction& reduction : kReductions) {
                SCOPED_TRACE(std::to_string(bands) + " bands, " + std::to_string(width) +
                             " wide, " + std::to_string(reduction.height) + " by " +
                             std::to_string(reduction.shrink));
                const VImage picture = noisePicture(width, reduction.height, bands, 13);
                const VImage expected = libvipsReducev(picture, reduction.shrink);
                const std::optional<VImage> reduced = reduceHeight(picture, reduction.shrink);
                ASSERT_TRUE(reduced.has_value());
                ASSERT_EQ(reduced->width(), expected.width());
                ASSERT_EQ(reduced->height(), expected.height());
                EXPECT_EQ(difference(bytesOf(*reduced), bytesOf(expected)), "");
                const test::LibvipsVectorPath off(false);
                const VImage cPath = picture.reducev(
                    reduction.shrink,
                    VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 2.0));
                unlikeThePath += bytesOf(*reduced) != bytesOf(cPath) ? 1 : 0;
            }
        }
    }
    EXPECT_GT(unlikeThePath, 0);
}

// libvips steps from the top of each region it is asked for, so where the
// regions start decides a row's rounding: any region gives libvips' bytes
// for the same region, and a sequential source keeps libvips' row cache.
TEST(HeightReductionTest, RegionsAndSequentialSourcesMatchLibvips) {
    if (!test::LibvipsVectorPath::available()) {
        GTEST_SKIP() << "this libvips has no vector path";
    }
    const double shrink = 1503.0 / 1001;
    const VImage picture = noisePicture(23, 1503, 3, 3);
    const VImage expected = libvipsReducev(picture, shrink);
    const std::optional<VImage> reduced = reduceHeight(picture, shrink);
    ASSERT_TRUE(reduced.has_value());
    for (const int top : {0, 1, 7, 10, 63, 64, 500, 997}) {
        for (const int height : {1, 3, 10, 64}) {
            VipsRegion* ours = vips_region_new(reduced->get_image());
            VipsRegion* theirs = vips_region_new(expected.get_image());
            VipsRect rect{0, top, 23, std::min(height, 1001 - top)};
            ASSERT_EQ(vips_region_prepare(ours, &rect), 0);
            ASSERT_EQ(vips_region_prepare(theirs, &rect), 0);
            for (int y = rect.top; y < rect.top + rect.height; ++y) {
                EXPECT_TRUE(std::equal(VIPS_REGION_ADDR(ours, 0, y),
                                       VIPS_REGION_ADDR(ours, 0, y) + 23 * 3,
                                       VIPS_REGION_ADDR(theirs, 0, y)))
                    << "row " << y << " of a region from " << top << ", " << height << " high";
            }
            g_object_unref(ours);
            g_object_unref(theirs);
        }
    }
    const VImage sequential = picture.sequential(VImage::option()->set("tile_height", 16));
    const std::optional<VImage> fromSequential = reduceHeight(sequential, shrink);
    ASSERT_TRUE(fromSequential.has_value());
    EXPECT_EQ(difference(bytesOf(*fromSequential), bytesOf(libvipsReducev(sequential, shrink))),
              "");
}

TEST(HeightReductionTest, ScalarAndVectorKernelsAgree) {
    for (const Reduction& reduction : kReductions) {
        const std::optional<HeightReduction> plan =
            HeightReduction::plan(reduction.height, reduction.shrink);
        ASSERT_TRUE(plan.has_value());
        if (plan->taps() == 0) {
            continue;  // a box shrink alone
        }
        const std::size_t count = 77;  // sixteen bytes at a time and a rest
        const std::vector<unsigned char> rows =
            bytesOf(noisePicture(static_cast<int>(count), plan->taps(), 1, 5));
        for (const int table : {0, 17, 32, 64}) {
            std::vector<unsigned char> vector(count), scalar(count);
            plan->reduceRow(rows.data(), count, count, table, vector.data(),
                            HeightReduction::Kernel::Vector);
            plan->reduceRow(rows.data(), count, count, table, scalar.data(),
                            HeightReduction::Kernel::Scalar);
            EXPECT_EQ(vector, scalar)
                << reduction.height << " by " << reduction.shrink << ", mask " << table;
        }
    }
}

// What it leaves to libvips: other formats, and no reduction at all.
TEST(HeightReductionTest, LeavesOtherCasesToLibvips) {
    EXPECT_FALSE(HeightReduction::plan(1000, 1.0));
    EXPECT_FALSE(HeightReduction::plan(1000, 0.5));
    EXPECT_FALSE(HeightReduction::plan(0, 1.5));
    EXPECT_FALSE(reduceHeight(noisePicture(4, 100, 3, 1).cast(VIPS_FORMAT_USHORT), 1.5));
}

}  // namespace
}  // namespace fb
