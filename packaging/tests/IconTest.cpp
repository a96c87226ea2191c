// The icon as a desktop gets it: each size the theme lists is a square RGBA
// picture with a transparent margin around an opaque tile, and the
// scalable SVG, drawn by librsvg at that size, shows the same picture.
#include <gtest/gtest.h>

#include <string>
#include <vips/vips8>

#include "JpegFactory.h"
#include "TempDir.h"

namespace {

using vips::VImage;

std::string pngPath(int size) {
    return std::string(FOTOBATCH_ICON_DIR) + "/fotobatch-" + std::to_string(size) + ".png";
}

const std::string kSvgPath = std::string(FOTOBATCH_ICON_DIR) + "/fotobatch.svg";

// The largest difference, after a one-pixel blur, between two RGBA pictures
// compared with premultiplied alpha: the two rasterisers antialias edges a
// little differently, a missing or moved shape differs by far more.
double blurredDifference(const VImage& a, const VImage& b) {
    return (a.premultiply() - b.premultiply()).abs().gaussblur(1.0).max();
}

VImage svgAt(int size) {
    return VImage::svgload(kSvgPath.c_str(), VImage::option()->set("scale", size / 256.0));
}

class IconSize : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { fb::test::initTestVips(); }
};

TEST_P(IconSize, IsASquareTileWithATransparentMargin) {
    const int size = GetParam();
    const VImage png = VImage::new_from_file(pngPath(size).c_str());
    ASSERT_EQ(png.width(), size);
    ASSERT_EQ(png.height(), size);
    ASSERT_EQ(png.bands(), 4);
    EXPECT_EQ(png.getpoint(0, 0)[3], 0.0) << "corner";
    EXPECT_EQ(png.getpoint(size - 1, size - 1)[3], 0.0) << "corner";
    EXPECT_EQ(png.getpoint(size / 2, size / 2)[3], 255.0) << "centre";
    EXPECT_EQ(png.getpoint(size / 8, size / 2)[3], 255.0) << "tile's left part";
}

TEST_P(IconSize, ScalableIconShowsTheSamePicture) {
    const int size = GetParam();
    const VImage png = VImage::new_from_file(pngPath(size).c_str());
    const VImage svg = svgAt(size);
    ASSERT_EQ(svg.width(), size);
    ASSERT_EQ(svg.height(), size);
    ASSERT_EQ(svg.bands(), 4);
    EXPECT_LT(blurredDifference(png.cast(VIPS_FORMAT_FLOAT), svg.cast(VIPS_FORMAT_FLOAT)), 20.0);
}

INSTANTIATE_TEST_SUITE_P(ThemeSizes, IconSize, ::testing::Values(FOTOBATCH_ICON_SIZE_LIST),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "px";
                         });

// The comparison above can tell pictures apart: the 256 px icon differs
// from the same picture moved by a few pixels and from the SVG without
// its sun.
TEST(Icon, ComparisonNoticesAMovedOrMissingShape) {
    fb::test::initTestVips();
    const VImage png = VImage::new_from_file(pngPath(256).c_str()).cast(VIPS_FORMAT_FLOAT);
    const VImage moved = png.embed(4, 0, 256, 256);
    EXPECT_GT(blurredDifference(png, moved), 40.0);

    std::string svg = fb::test::readFile(kSvgPath);
    const std::size_t sun = svg.find("<ellipse");
    ASSERT_NE(sun, std::string::npos);
    svg.erase(sun, svg.find("/>", sun) + 2 - sun);
    fb::test::TempDir dir;
    const std::string withoutSun = dir.write("without-sun.svg", svg);
    const VImage drawn = VImage::svgload(withoutSun.c_str(), VImage::option()->set("scale", 1.0));
    EXPECT_GT(blurredDifference(png, drawn.cast(VIPS_FORMAT_FLOAT)), 40.0);
}

}  // namespace
