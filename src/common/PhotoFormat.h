// Which picture format a file holds, told by its first bytes whatever its
// name: what the batch run needs to pick photos and to know which ones are
// written as JPEG from another format. No libvips header is needed here.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace fb {

enum class PhotoFormat { Unknown, Jpeg, Png, WebP, Tiff, Heif };

// How many first bytes sniffPhotoFormat looks at.
inline constexpr std::size_t kSniffBytes = 64;

// The format the first bytes of a file say (fewer than kSniffBytes when the
// file is shorter).
[[nodiscard]] PhotoFormat sniffPhotoFormat(std::span<const unsigned char> head);

// The same for the file at `path`: Unknown for anything but a readable
// regular file. Never blocks on a FIFO or a device.
[[nodiscard]] PhotoFormat sniffPhotoFile(const std::string& path);

// PNG, WebP, TIFF or HEIF.
[[nodiscard]] constexpr bool isOtherFormat(PhotoFormat format) {
    return format == PhotoFormat::Png || format == PhotoFormat::WebP ||
           format == PhotoFormat::Tiff || format == PhotoFormat::Heif;
}

}  // namespace fb
