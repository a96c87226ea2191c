// Which folder entries are photos, what a written photo is called, and which
// output folder a source folder's photos go to.
#pragma once

#include <string>
#include <string_view>

namespace fb {

// The part of the name from its last "." on, the dot included; "" without one.
std::string_view extensionOf(std::string_view name);

// ASCII letters a-z upper-cased; every other byte as it is.
std::string asciiUpper(std::string_view text);

// A photo is an entry whose extension is ".JPG" or ".JPEG" in any letter
// case; nothing else about the entry is looked at.
bool isPhotoName(std::string_view name);

// With every picture format taken (--all-images): also an entry named .png,
// .webp, .tif, .tiff, .heic, .heif, .hif or .avif, and a regular file of any
// name whose first bytes are JPEG, PNG, WebP, TIFF or HEIF. `folder` is the
// listed path the entry is in.
bool isPhotoEntry(std::string_view folder, std::string_view name, bool allImages);

// The name a photo is written under. Naming index below 1 keeps the name;
// 1 or more makes it the name's digits, padded with zeros to eight and never
// cut, followed by the upper-cased extension; a name without digits stays.
// A photo whose name does not end in .jpg or .jpeg (a picture of another
// format, met with --all-images) is written as a JPEG: its extension (from
// its last "." on, unless that is its first character) becomes ".jpg", or
// ".JPG" when the extension it had was upper case (IMG_0001.HEIC gives
// IMG_0001.JPG, scan.png scan.jpg, scan gives scan.jpg); with eight digits
// the digits come from the name without its extension, followed by ".JPG".
std::string targetName(std::string_view entryName, int namingIndex);

// What follows the last "/" of a listed folder ("" for a path ending in "/").
std::string_view subfolderName(std::string_view listedPath);

}  // namespace fb
