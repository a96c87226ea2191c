// Pictures that are not JPEG: PNG, WebP, TIFF and HEIF (HEIC, AVIF), told
// by their first bytes whatever their names, and read from memory through
// libvips' loaders as strictly and as boundedly as JPEG photos: the size is
// checked from the header before anything is decoded, any warning of the
// loader fails the picture, only the first page (frame, image) is read, and
// what comes out is 8-bit sRGB (or grey) with transparency flattened onto
// white, turned upright as the file's orientation says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vips/vips8>

#include "ImageLibrary.h"
#include "Metadata.h"
#include "PhotoFormat.h"
#include "PixelSize.h"

namespace fb {

// The libvips loaders these formats are read with, all from memory; the
// library unblocks exactly these.
[[nodiscard]] std::span<const char* const> otherFormatLoaders();

// Whether this system's libvips can read the format (HEIF needs libheif).
[[nodiscard]] bool formatAvailable(PhotoFormat format);

struct OtherHeader {
    PhotoFormat format = PhotoFormat::Unknown;
    int width = 0;  // of the first page, as stored
    int height = 0;
    int orientation = 1;  // EXIF/TIFF orientation still to apply (HEIF: applied by libheif)
    bool grey = false;    // the picture made has one band
    // What the loader holds while it decodes, besides the file and the
    // picture made: the whole decoded picture for formats decoded at once
    // (HEIF, WebP, interlaced PNG), a little for the ones read in strips.
    std::uint64_t loaderBytes = 0;
};

// Reads the header of the picture in `bytes`: TooLarge over `maxPixels`,
// FormatUnavailable when no decoder is there, CorruptImage when the header
// does not read. With `metadata`, the kept metadata is read too.
[[nodiscard]] MclStatus readOtherHeader(std::span<const unsigned char> bytes, PhotoFormat format,
                                        std::uint64_t maxPixels, OtherHeader& header,
                                        PhotoMetadata* metadata = nullptr, bool keepGps = false);

// Decodes the picture at `target` (its upright size; full size when none),
// turned clockwise by `quarterTurns` after it is upright.
[[nodiscard]] MclStatus decodeOtherPicture(std::span<const unsigned char> bytes,
                                           const OtherHeader& header,
                                           const std::optional<PixelSize>& target, int quarterTurns,
                                           std::optional<vips::VImage>& picture);

// The upright size of a picture with this header.
[[nodiscard]] PixelSize uprightSize(const OtherHeader& header);

}  // namespace fb
