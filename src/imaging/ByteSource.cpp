// Reading pieces of bytes held in memory or in a file.
#include "ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fb {
namespace {

// What a file source reads at once: a JPEG's EXIF and XMP segments mostly
// lie within the first block.
constexpr std::size_t kBlockBytes = 64 * 1024;

}  // namespace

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
    if (fd_ < 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) {
        return 0;
    }
    std::size_t filled = 0;
    while (filled < into.size()) {
        const std::uint64_t at = offset + filled;
        if (at < blockAt_ || at >= blockAt_ + block_.size()) {
            // A piece larger than a block is read in one go.
            block_.resize(std::max(kBlockBytes, into.size() - filled));
            ssize_t got = -1;
            do {
                got = ::pread(fd_, block_.data(), block_.size(), static_cast<off_t>(at));
            } while (got < 0 && errno == EINTR);
            block_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            blockAt_ = at;
            if (block_.empty()) {
                break;
            }
        }
        const auto from = static_cast<std::size_t>(at - blockAt_);
        const std::size_t count = std::min(into.size() - filled, block_.size() - from);
        std::memcpy(into.data() + filled, block_.data() + from, count);
        filled += count;
    }
    return filled;
}

}  // namespace fb
