// The date a picture's metadata records, read from its header alone: only
// the pieces of the file that hold EXIF or XMP are read, never the picture,
// so that a run can name a photo by its date before (or without) reading it.
#pragma once

#include <optional>
#include <string>

#include "ByteSource.h"
#include "TakenDate.h"

namespace fb {

// JPEG (the first EXIF and XMP segments before the first scan), PNG (eXIf,
// and iTXt XMP), WebP (EXIF and XMP chunks), TIFF (its own directories and
// XMP tag) and HEIF (its Exif and XMP items), told by their first bytes. EXIF
// first, then XMP; nothing when neither gives a date (or the file cannot be read).
[[nodiscard]] std::optional<PhotoDate> metadataDateOf(ByteSource& file);
[[nodiscard]] std::optional<PhotoDate> metadataDateOf(const std::string& path);

}  // namespace fb
