#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fb {
namespace {

// The process's umask, read once (umask() can only be read by setting it).
mode_t processUmask() {
    static mode_t mask = [] {
        mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary file beside `destination`, removed again unless committed.
class TempFile {
  public:
    explicit TempFile(const std::string& destination) : destination_(destination) {
        path_ = folderOf(destination) + "/." + baseOf(destination) + ".fotobatch-XXXXXX";
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
        }
        created_ = fd_ >= 0;
    }
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (created_ && !committed_) {
            ::unlink(path_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    int openError() const { return fd_ < 0 ? error_ : 0; }

    // Gives the file its mode, closes it and renames it over the destination.
    FileResult commit(mode_t mode) {
        if (::fchmod(fd_, mode) != 0) {
            return FileResult::failure(errno);
        }
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            return FileResult::failure(errno);
        }
        if (::rename(path_.c_str(), destination_.c_str()) != 0) {
            return FileResult::failure(errno);
        }
        committed_ = true;
        return FileResult::success();
    }

  private:
    std::string destination_;
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool created_ = false;
    bool committed_ = false;
};

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The mode a replaced file keeps, or that a new one gets.
mode_t modeFor(const std::string& destination) {
    struct stat st {};
    if (::stat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return st.st_mode & 07777;
    }
    return 0666 & ~processUmask();
}

// Copies until the end of `from`: in the kernel where it can, else through a
// buffer.
bool copyContents(int from, int to) {
    for (;;) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
        if (n > 0) {
            continue;
        }
        if (n == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
            break;
        }
        return false;
    }
    unsigned char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!writeAll(to, buffer, static_cast<std::size_t>(n))) {
            return false;
        }
    }
}

}  // namespace

FileResult FileResult::failure(int errnum) {
    FileResult result;
    result.ok = false;
    result.error = errnum;
    result.cause = std::strerror(errnum);
    return result;
}

FileResult writeFileAtomically(const std::string& path, std::span<const unsigned char> bytes) {
    TempFile temp(path);
    if (temp.fd() < 0) {
        return FileResult::failure(temp.openError());
    }
    if (!writeAll(temp.fd(), bytes.data(), bytes.size())) {
        return FileResult::failure(errno);
    }
    return temp.commit(modeFor(path));
}

FileResult copyFileAtomically(const std::string& source, const std::string& destination) {
    int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (from < 0) {
        return FileResult::failure(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{from};
    struct stat st {};
    if (::fstat(from, &st) != 0) {
        return FileResult::failure(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return FileResult::failure(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        return FileResult::failure(EINVAL);
    }
    TempFile temp(destination);
    if (temp.fd() < 0) {
        return FileResult::failure(temp.openError());
    }
    if (!copyContents(from, temp.fd())) {
        return FileResult::failure(errno);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(temp.fd(), times) != 0) {
        return FileResult::failure(errno);
    }
    return temp.commit(st.st_mode & 07777);
}

}  // namespace fb
