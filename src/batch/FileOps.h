// The file-system operations the run needs: the folder test, folder
// creation, a folder's entries in a fixed order, and a file's size.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "ImageLibrary.h"

namespace fb {

// True when the path's attributes can be read and it is a folder (a link to
// a folder counts).
bool isExistingFolder(const std::string& path);

// What a listed path is: a folder, nothing (or a path through a file), some
// other kind of entry, or something whose attributes cannot be read (a
// folder on the way that may not be searched, an I/O error).
enum class FolderState { Folder, Missing, NotAFolder, Unreadable };
struct FolderCheck {
    FolderState state = FolderState::Missing;
    int error = 0;  // errno, for Unreadable
};
FolderCheck checkFolder(const std::string& path);

// Creates the folder with every missing parent; trailing "/" are ignored and
// an existing folder needs nothing.
[[nodiscard]] FileResult forceDirectories(const std::string& path);

// Byte order with the ASCII letters a-z compared as A-Z.
bool entryNameLess(const std::string& a, const std::string& b);

struct FolderListing {
    FileResult result;
    std::vector<std::string> names;  // every entry but "." and "..", sorted
};

// A folder's entries taken at once, so that files written into the folder
// afterwards are never met.
[[nodiscard]] FolderListing listFolder(const std::string& path);

// A file error in the user's language where we have the words for it
// ("diskte yer yok"), else the system's text.
std::string describeFileError(int error);
inline std::string describeFileError(const FileResult& result) {
    return describeFileError(result.error);
}

// Why an image library operation failed: for a file that could not be read
// or written, the file error the library kept (a permission, a full disk),
// else the status's own words.
std::string describeImageFailure(ImageLibrary& images, ImageHandle image, MclStatus status);

// The size of the file at `path`, nullopt when it cannot be read.
std::optional<long long> fileSizeOf(const std::string& path);

}  // namespace fb
