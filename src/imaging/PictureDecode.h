// From a checked photo to the picture the library keeps: decoded strictly
// by libjpeg-turbo at a JPEG shrink factor, resized and brought to sRGB on
// the way by libvips reading the rows as a sequential source, and turned
// into its final orientation as the rows arrive, so that only the finished
// picture is ever held whole. Also the in-memory resize and turn of a picture
// already decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vips/vips8>

#include "ImageLibrary.h"
#include "JpegDecoder.h"
#include "JpegHeader.h"
#include "PixelSize.h"

namespace fb {

// What it takes to bring the decoded picture to sRGB.
enum class ColourFix {
    None,         // unprofiled or sRGB RGB, or grey: left as it is
    FromCmyk,     // CMYK, with its own profile or libvips' CMYK profile
    FromProfile,  // RGB with an embedded profile that is not sRGB
};
[[nodiscard]] ColourFix colourFixFor(const JpegInfo& info);

// EXIF orientations 5 to 8 turn the picture by a quarter.
[[nodiscard]] bool swapsAxes(int exifOrientation);

struct PhotoToDecode {
    std::span<const unsigned char> bytes;  // the whole photo, read and checked
    const JpegHeader& header;
    const JpegInfo& info;
    ColourFix colour = ColourFix::None;
    // Coefficients the check kept from `bytes`, if any: used when they hold
    // what the decode's scale reads.
    const JpegCoefficients* kept = nullptr;
};

// The JPEG shrink-on-load factor (1, 2, 4 or 8) a decode of a photo with
// `header` and EXIF `exifOrientation` uses for an upright `target`: the
// largest that leaves the picture at least as large as the target.
[[nodiscard]] int jpegShrinkForTarget(const JpegHeader& header, int exifOrientation,
                                      const std::optional<PixelSize>& target);
// Decodes so far (in the whole process) that took kept coefficients, for
// tests and measurements.
[[nodiscard]] std::uint64_t decodesFromKeptCoefficients();
// The coefficient positions a decode at 1/`shrink` reads.
[[nodiscard]] std::uint64_t coefficientsReadAtShrink(const JpegHeader& header, int shrink);

// Decodes `photo` at `target` (its upright size; full size when none),
// turned clockwise by `quarterTurns` on the way: an 8-bit grey or RGB
// picture in memory. With `viaSequentialCopy` a photo of several scans is
// first transcoded to one sequential scan, so that its coefficients and the
// picture are never held together.
[[nodiscard]] MclStatus decodePicture(const PhotoToDecode& photo,
                                      const std::optional<PixelSize>& target, int quarterTurns,
                                      bool viaSequentialCopy, std::optional<vips::VImage>& picture);

// The rows of a libvips pipeline of 8-bit grey or RGB (another format's
// loader), scaled to exactly `stored` when given (the size before turning),
// pulled top to bottom and placed as EXIF `exifOrientation` and then
// `quarterTurns` clockwise put them: the picture in memory. A pipeline that
// fails on the way (a damaged file) is Corrupt.
[[nodiscard]] MclStatus placePipeline(const vips::VImage& rows,
                                      const std::optional<PixelSize>& stored, int exifOrientation,
                                      int quarterTurns, std::optional<vips::VImage>& picture);

// A picture in memory scaled to exactly `target`, or turned clockwise.
[[nodiscard]] MclStatus resizePicture(const vips::VImage& picture, PixelSize target,
                                      std::optional<vips::VImage>& resized);
[[nodiscard]] MclStatus turnPicture(const vips::VImage& picture, int quarterTurns,
                                    std::optional<vips::VImage>& turned);

[[nodiscard]] std::uint64_t pictureBytes(const vips::VImage& picture);

// Whether one of our own encoders' error texts says memory ran out.
[[nodiscard]] bool mentionsMemory(std::string_view text);

}  // namespace fb
