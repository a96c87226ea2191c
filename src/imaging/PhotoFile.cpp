// Bounded, non-blocking whole-file reading for photos.
#include "PhotoFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fb {
namespace {

PhotoBytes failure(MclStatus status, int error = 0) {
    PhotoBytes result;
    result.status = status;
    result.error = error;
    return result;
}

MclStatus statusForOpenError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return MclStatus::NotAFile;
        case ENOMEM:
            return MclStatus::OutOfMemory;
        default:
            return MclStatus::ReadError;
    }
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

PhotoBytes readPhotoFile(const std::string& path, std::uint64_t maxBytes) {
    // A name with a NUL in it would silently name another file.
    if (path.empty() || path.find('\0') != std::string::npos) {
        return failure(MclStatus::NotAFile, ENOENT);
    }
    // Looking before opening keeps us from opening a device at all: opening
    // some of them has side effects.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        int error = errno;
        return failure(statusForOpenError(error), error);
    }
    if (!S_ISREG(before.st_mode)) {
        return failure(MclStatus::NotAFile, S_ISDIR(before.st_mode) ? EISDIR : 0);
    }

    // O_NONBLOCK: should the path have been swapped for a FIFO since the
    // look, the open still returns at once.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        int error = errno;
        return failure(statusForOpenError(error), error);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        int error = errno;
        return failure(MclStatus::ReadError, error);
    }
    if (!S_ISREG(st.st_mode)) {
        return failure(MclStatus::NotAFile);
    }
    auto fileSize = static_cast<std::uint64_t>(st.st_size);
    if (fileSize > maxBytes || fileSize > SIZE_MAX - 1) {
        return failure(MclStatus::TooLarge);
    }

    PhotoBytes result;
    result.identity = identityFrom(st);
    result.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    result.accessedNs =
        static_cast<std::int64_t>(st.st_atim.tv_sec) * 1'000'000'000 + st.st_atim.tv_nsec;
    auto capacity = static_cast<std::size_t>(fileSize);
    // At least one byte: malloc(0) may give null.
    result.data.reset(static_cast<unsigned char*>(std::malloc(capacity > 0 ? capacity : 1)));
    if (!result.data) {
        return failure(MclStatus::OutOfMemory, ENOMEM);
    }
    // The size from fstat bounds the read; a file that shrinks meanwhile
    // gives what it still holds, and the marker walk judges that.
    while (result.size < capacity) {
        ssize_t got = ::read(fd.get(), result.data.get() + result.size, capacity - result.size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            return failure(MclStatus::ReadError, error);
        }
        if (got == 0) {
            break;
        }
        result.size += static_cast<std::size_t>(got);
    }
    return result;
}

}  // namespace fb
