// Reading and setting file times with stat and utimensat.
#include "FileTimes.h"

#include <fcntl.h>

#include <cerrno>

namespace fb {

std::optional<FileTimes> fileTimesOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileTimes{st.st_atim, st.st_mtim};
}

FileResult setFileTimes(const std::string& path, const FileTimes& times) {
    // utimensat takes the access time from the first element and the modification time from the
    // second, so this order must stay.
    const struct timespec both[2] = {times.accessed, times.modified};
    if (::utimensat(AT_FDCWD, path.c_str(), both, AT_SYMLINK_NOFOLLOW) != 0) {
        return FileResult::failure(errno);
    }
    return FileResult::success();
}

bool isEarlier(const struct timespec& a, const struct timespec& b) {
    // Nanoseconds decide only when the seconds tie: 5 s 900 ns lies before 6 s 100 ns, and equal
    // times give false.
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

}  // namespace fb
