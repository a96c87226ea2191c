/*
 * Wraps POSIX file and folder calls so that failures come back as values carrying an errno code,
 * which describeFileError turns into the Turkish text shown to the user. Each function copies or
 * tests errno before another call can overwrite it. Folder listings come back in a fixed order,
 * whatever order the file system delivers.
 */
#include "FileOps.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace fb {

bool isExistingFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file in the middle of the path (ENOTDIR) counts as missing, like ENOENT; other errors, such as
// denied access, mean the state could not be found out.
FolderCheck checkFolder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int error = errno;
        if (error == ENOENT || error == ENOTDIR || path.empty()) {
            return {FolderState::Missing, error};
        }
        return {FolderState::Unreadable, error};
    }
    return {S_ISDIR(st.st_mode) ? FolderState::Folder : FolderState::NotAFolder, 0};
}

// Makes the parents first by calling itself on the path up to the last slash. With only "/a"
// present, "/a/b/c" makes "/a/b" and then "/a/b/c"; the first failure ends the chain. An empty
// path counts as success.
FileResult forceDirectories(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder.empty() || isExistingFolder(folder)) {
        return FileResult::success();
    }
    auto slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (FileResult parent = forceDirectories(folder.substr(0, slash)); !parent) {
            return parent;
        }
    }
    if (::mkdir(folder.c_str(), 0777) != 0) {
        int error = errno;
        // Another process may have made it meanwhile; anything else in its
        // place is a failure.
        if (error == EEXIST && isExistingFolder(folder)) {
            return FileResult::success();
        }
        // EEXIST here means something other than a folder holds the name, which ENOTDIR describes
        // better.
        return FileResult::failure(error == EEXIST ? ENOTDIR : error);
    }
    return FileResult::success();
}

// Folds only ASCII letters, to upper case, so "_" sorts after every letter. Bytes compare as
// unsigned, which puts UTF-8 letters outside ASCII after all ASCII names.
bool entryNameLess(const std::string& a, const std::string& b) {
    auto key = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
    };
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
            return key(static_cast<unsigned char>(x)) < key(static_cast<unsigned char>(y));
        });
}

FolderListing listFolder(const std::string& path) {
    FolderListing listing;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) {
        listing.result = FileResult::failure(errno);
        return listing;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call because storing a name may change it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            listing.names.push_back(std::move(name));
        }
        errno = 0;
    }
    if (errno != 0) {
        // Names read before the error stay in the listing.
        listing.result = FileResult::failure(errno);
    }
    // Names equal but for letter case keep a fixed order too.
    std::sort(listing.names.begin(), listing.names.end(), [](const auto& a, const auto& b) {
        // "A.jpg" and "a.jpg" tie when case is ignored, so plain byte order puts "A.jpg" first.
        return entryNameLess(a, b) || (!entryNameLess(b, a) && a < b);
    });
    return listing;
}

std::string describeFileError(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return "diskte yer yok";
        case EACCES:
        case EPERM:
            return "erişim izni yok";
        case EROFS:
            return "salt okunur dosya sistemi";
        case ENOENT:
            return "bulunamadı";
        case EISDIR:
            return "bir klasör";
        case ENOTDIR:
            return "yolda klasör olmayan bir öğe var";
        case EINVAL:
        case ENXIO:
        case ENODEV:
            return "sıradan bir dosya değil";
        case ELOOP:
            return "sembolik bağ döngüsü";
        case EIO:
            return "giriş/çıkış hatası";
        case ENAMETOOLONG:
            return "ad çok uzun";
        default:
            return FileResult::failure(error).cause;
    }
}

// The image's errno is consulted only for file-related statuses; when it is 0, the status itself
// is described.
std::string describeImageFailure(ImageLibrary& images, ImageHandle image, MclStatus status) {
    const bool fileError = status == MclStatus::ReadError || status == MclStatus::WriteError ||
                           status == MclStatus::NotAFile;
    const int error = fileError ? images.MclImgLastErrno(image) : 0;
    return error != 0 ? describeFileError(error) : describeStatus(status);
}

// No value means missing or not a regular file, which keeps an empty file's 0 distinct.
std::optional<long long> fileSizeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<long long>(st.st_size);
}

}  // namespace fb
