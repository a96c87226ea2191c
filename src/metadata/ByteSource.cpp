// Reading pieces of bytes held in memory or in a file.
#include "ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace fb {

// Serves reads at an offset from a memory block or a regular file, with a short count as the one
// sign of end or failure. The file variant vets its path on construction and holds the descriptor
// until destruction; pread takes the offset itself, so reads depend on no file position.
std::size_t MemorySource::readAt(std::uint64_t offset, std::span<unsigned char> into) {
    if (offset >= bytes_.size() || into.empty()) {
        return 0;
    }
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t count = std::min(into.size(), bytes_.size() - at);
    std::memcpy(into.data(), bytes_.data() + at, count);
    return count;
}

FileSource::FileSource(const std::string& path) {
    struct stat st {};
    if (path.empty() || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        return;
    }
    // O_NONBLOCK: a path swapped for a FIFO since the look still opens at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return;
    }
    // Looked at again through the descriptor, since the path may name something else by now.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

FileSource::~FileSource() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::size_t FileSource::readAt(std::uint64_t offset, std::span<unsigned char> into) {
    // The limit is lowered by the request's size, so offset + filled below cannot pass INT64_MAX.
    if (fd_ < 0 || offset > static_cast<std::uint64_t>(INT64_MAX) - into.size()) {
        return 0;
    }
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t got = ::pread(fd_, into.data() + filled, into.size() - filled,
                                    static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the file; after an error, the bytes already read still count.
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

}  // namespace fb
