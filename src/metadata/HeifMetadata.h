// The EXIF and XMP of a HEIF (HEIC, AVIF) file, found through its meta box
// and read without touching its coded pictures.
#pragma once

#include <cstddef>
#include <vector>

#include "ByteSource.h"

namespace fb {

// A picture's metadata as its header holds it.
struct MetadataPieces {
    std::vector<unsigned char> exif;  // a TIFF structure
    std::vector<unsigned char> xmp;   // a packet
};

// The first Exif item (its TIFF structure) and the first XMP item of the
// file's meta box; each empty when there is none, when it lies where it
// cannot be read, or when it is larger than `maxPieceBytes`.
[[nodiscard]] MetadataPieces heifMetadata(ByteSource& file, std::size_t maxPieceBytes);

}  // namespace fb
