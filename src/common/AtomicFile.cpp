#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace fb {
namespace {

constexpr std::string_view kTempPrefix = ".fotobatch-";
constexpr std::size_t kTempRandomLength = 12;
constexpr std::string_view kTempAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Random names collide only when something else took the name; a folder
// that refuses a hundred of them in a row is not ours to fill.
constexpr int kNameAttempts = 100;

std::atomic<bool> unnamedAllowed{true};

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// The process's umask, read once (umask() can only be read by setting it).
mode_t processUmask() {
    static mode_t mask = [] {
        mode_t old = ::umask(022);
        ::umask(old);
        return old;
    }();
    return mask;
}

std::string randomTempName() {
    unsigned char random[kTempRandomLength];
    std::size_t got = 0;
    while (got < sizeof random) {
        ssize_t n = ::getrandom(random + got, sizeof random - got, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof random) {
        // No entropy yet (early in a boot): the clock, the process and a
        // counter still give names that O_EXCL keeps apart.
        static std::atomic<std::uint64_t> counter{0};
        std::uint64_t x = static_cast<std::uint64_t>(
                              std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          (static_cast<std::uint64_t>(::getpid()) << 40) ^
                          (counter++ * 0x9E3779B97F4A7C15ull);
        for (unsigned char& byte : random) {
            x += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            byte = static_cast<unsigned char>(z ^ (z >> 31));
        }
    }
    std::string name(kTempPrefix);
    for (unsigned char byte : random) {
        name += kTempAlphabet[byte % kTempAlphabet.size()];
    }
    return name;
}

// Unnamed temporary files are given their name through /proc/self/fd.
bool unnamedUsable() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable && unnamedAllowed.load(std::memory_order_relaxed);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The temporary files of this process that have a name, for
// abandonTemporaryFiles(). Every name is given, and every rename done, under
// the mutex, so no name appears once the registry is abandoned.
struct Registry {
    std::mutex mutex;
    bool abandoned = false;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::pair<int, std::string>> named;  // folder fd, name
};

Registry& registry() {
    // Never destroyed: a thread waiting for signals may use it while the
    // process exits.
    static auto* instance = new Registry;
    return *instance;
}

// A temporary file beside the destination, removed again unless committed.
// Where the file system allows, it has no name (O_TMPFILE) until it takes
// the destination's, and nobody else can reach it. Otherwise it is created
// under a temporary name, which its writer holds locked (flock) from before
// the name exists until it is renamed; so does a writer that gives an
// unnamed file a temporary name on the way to replacing a file.
class TempFile {
  public:
    // `mode`: the mode an unnamed file is made with (nobody can open it
    // before it has its name); a named one starts private (0600).
    TempFile(const std::string& destination, mode_t mode) {
        auto slash = destination.find_last_of('/');
        std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : destination.substr(0, slash);
        name_ = slash == std::string::npos ? destination : destination.substr(slash + 1);
        if (destination.find('\0') != std::string::npos) {
            result_ = FileResult::failure(EINVAL);
            return;
        }
        if (name_.empty()) {
            result_ = FileResult::failure(EISDIR);
            return;
        }
        // O_PATH: a folder we may write into but not list still takes files.
        dir_.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir_) {
            result_ = FileResult::failure(errno);
            return;
        }
        if (unnamedUsable()) {
            fd_.reset(::openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
            if (fd_) {
                mode_ = mode & ~processUmask();
                return;
            }
            // File systems without unnamed files say EOPNOTSUPP; kernels
            // that do not know the flag take it for O_DIRECTORY.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                result_ = FileResult::failure(errno);
                return;
            }
        }
        mode_ = 0600;
        result_ = createNamed();
    }
    ~TempFile() {
        if (!tempName_.empty()) {
            forgetName();
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_.get(); }
    // Why the temporary file could not be made; success when it was.
    const FileResult& openResult() const { return result_; }

    // The mode a replaced file keeps, or that a new one gets.
    mode_t destinationMode() const {
        struct stat st {};
        if (::fstatat(dir_.get(), name_.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
            return st.st_mode & 07777;
        }
        return newFileMode();
    }
    static mode_t newFileMode() { return 0666 & ~processUmask(); }

    // A file written in full that will replace one is flushed to disk now,
    // on the thread that prepares it, so that taking the name is all that
    // is left for commit(). One whose destination appears only later is
    // flushed then.
    FileResult flushIfReplacing() {
        if (!destinationExists()) {
            return FileResult::success();
        }
        if (::fsync(fd_.get()) != 0) {
            return FileResult::failure(errno);
        }
        flushed_ = true;
        return FileResult::success();
    }

    // Gives the file `mode` and its destination's name. A file that
    // replaces another is flushed to disk first, so that after a crash the
    // name holds the old bytes or the whole new ones.
    FileResult commit(mode_t mode) {
        if (mode != mode_ && ::fchmod(fd_.get(), mode) != 0) {
            return FileResult::failure(errno);
        }
        if (!tempName_.empty() && !flushed_ && destinationExists() && ::fsync(fd_.get()) != 0) {
            return FileResult::failure(errno);
        }
        // Some file systems (NFS) report a failed write only when the file
        // is closed; a duplicate keeps the file (and a lock) until it has its
        // name.
        UniqueFd kept(::dup(fd_.get()));
        if (!kept) {
            return FileResult::failure(errno);
        }
        if (::close(fd_.release()) != 0 && errno != EINTR) {
            return FileResult::failure(errno);
        }
        return tempName_.empty() ? linkUnnamed(kept.get()) : renameNamed();
    }

  private:
    bool destinationExists() const {
        struct stat existing {};
        return ::fstatat(dir_.get(), name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    }

    FileResult createNamed() {
        Registry& reg = registry();
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::string candidate = randomTempName();
            {
                std::lock_guard lock(reg.mutex);
                if (reg.abandoned) {
                    return FileResult::failure(ECANCELED);
                }
                int fd =
                    ::openat(dir_.get(), candidate.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
                if (fd < 0) {
                    if (errno == EEXIST) {
                        continue;
                    }
                    return FileResult::failure(errno);
                }
                fd_.reset(fd);
                tempName_ = std::move(candidate);
                id_ = reg.nextId++;
                reg.named.emplace(id_, std::pair(dir_.get(), tempName_));
            }
            // Between the creation and the lock a cleaner in another process
            // may have taken the file for a leftover: it then holds the lock,
            // or has removed the name. Either way we start again.
            if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                forgetName();
                fd_.reset();
                continue;
            }
            struct stat opened {
            }, named{};
            if (::fstat(fd_.get(), &opened) != 0 ||
                ::fstatat(dir_.get(), tempName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                !sameFile(opened, named)) {
                forgetName();
                fd_.reset();
                continue;
            }
            return FileResult::success();
        }
        return FileResult::failure(EEXIST);
    }

    // Removes the temporary name, unless abandonTemporaryFiles() already has.
    void forgetName() {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        if (reg.named.erase(id_) > 0) {
            ::unlinkat(dir_.get(), tempName_.c_str(), 0);
        }
        id_ = 0;
        tempName_.clear();
    }

    FileResult renameNamed() {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        if (reg.abandoned) {
            return FileResult::failure(ECANCELED);  // its name is gone already
        }
        if (::renameat(dir_.get(), tempName_.c_str(), dir_.get(), name_.c_str()) != 0) {
            return FileResult::failure(errno);  // the destructor removes it
        }
        reg.named.erase(id_);
        id_ = 0;
        tempName_.clear();
        return FileResult::success();
    }

    // An unnamed file takes the destination's name at once when there is no
    // file of that name (linkat never replaces one). Otherwise it is flushed,
    // given a temporary name and renamed over the destination.
    FileResult linkUnnamed(int fd) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        Registry& reg = registry();
        {
            std::lock_guard lock(reg.mutex);
            if (reg.abandoned) {
                return FileResult::failure(ECANCELED);
            }
            if (::linkat(AT_FDCWD, self.c_str(), dir_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                return FileResult::success();
            }
            if (errno != EEXIST) {
                return FileResult::failure(errno);
            }
        }
        if (!flushed_ && ::fsync(fd) != 0) {
            return FileResult::failure(errno);
        }
        // The temporary name can be met by another run's cleaner: the lock
        // tells it the file is ours. Nobody else can hold it (the file has
        // no name yet); where locks are not supported at all, the cleaner
        // cannot take it either.
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        // The temporary name lives only while the mutex is held, so
        // abandonTemporaryFiles() never meets it; a process killed in
        // between leaves it to removeStaleTemporaryFiles().
        std::lock_guard lock(reg.mutex);
        if (reg.abandoned) {
            return FileResult::failure(ECANCELED);
        }
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::string temp = randomTempName();
            if (::linkat(AT_FDCWD, self.c_str(), dir_.get(), temp.c_str(), AT_SYMLINK_FOLLOW) !=
                0) {
                if (errno == EEXIST) {
                    continue;
                }
                return FileResult::failure(errno);
            }
            if (::renameat(dir_.get(), temp.c_str(), dir_.get(), name_.c_str()) != 0) {
                int error = errno;
                ::unlinkat(dir_.get(), temp.c_str(), 0);
                return FileResult::failure(error);
            }
            return FileResult::success();
        }
        return FileResult::failure(EEXIST);
    }

    UniqueFd dir_;
    std::string name_;  // the destination's name in dir_
    UniqueFd fd_;
    mode_t mode_ = 0600;    // the mode the file has now
    std::string tempName_;  // empty while the file has no name
    std::uint64_t id_ = 0;  // its entry in the registry while it has one
    bool flushed_ = false;  // on disk in full, flushed by flushIfReplacing()
    FileResult result_;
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

struct PendingFile::Impl {
    std::optional<TempFile> temp;
    std::optional<mode_t> mode;  // none: the destination's, when committed
    FileResult result;
    bool committed = false;
};

PendingFile::PendingFile() : impl_(std::make_unique<Impl>()) {}
PendingFile::~PendingFile() = default;
PendingFile::PendingFile(PendingFile&&) noexcept = default;
PendingFile& PendingFile::operator=(PendingFile&&) noexcept = default;

const FileResult& PendingFile::result() const {
    return impl_->result;
}

FileResult PendingFile::commit() {
    if (!impl_->result) {
        return impl_->result;
    }
    if (impl_->committed || !impl_->temp) {
        return FileResult::failure(EINVAL);
    }
    impl_->committed = true;
    TempFile& temp = *impl_->temp;
    FileResult committed = temp.commit(impl_->mode ? *impl_->mode : temp.destinationMode());
    impl_->temp.reset();
    return committed;
}

PendingFile prepareWrite(const std::string& path, std::span<const unsigned char> bytes) {
    PendingFile pending;
    PendingFile::Impl& p = *pending.impl_;
    TempFile& temp = p.temp.emplace(path, TempFile::newFileMode());
    if (!temp.openResult()) {
        p.result = temp.openResult();
    } else if (!writeAll(temp.fd(), bytes.data(), bytes.size())) {
        p.result = FileResult::failure(errno);
    } else {
        p.result = temp.flushIfReplacing();
    }
    if (!p.result) {
        p.temp.reset();
    }
    return pending;
}

PendingFile prepareCopy(const std::string& source, const std::string& destination,
                        FileIdentity* sourceIdentity) {
    PendingFile pending;
    PendingFile::Impl& p = *pending.impl_;
    auto fail = [&](int error) {
        p.result = FileResult::failure(error);
        p.temp.reset();
        return std::move(pending);
    };
    int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (from < 0) {
        return fail(errno);
    }
    UniqueFd closer(from);
    struct stat st {};
    if (::fstat(from, &st) != 0) {
        return fail(errno);
    }
    if (sourceIdentity != nullptr) {
        *sourceIdentity = identityFrom(st);
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(EINVAL);
    }
    p.mode = st.st_mode & 07777;
    TempFile& temp = p.temp.emplace(destination, *p.mode);
    if (!temp.openResult()) {
        return fail(temp.openResult().error);
    }
    if (!copyContents(from, temp.fd())) {
        return fail(errno);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(temp.fd(), times) != 0) {
        return fail(errno);
    }
    if (FileResult flushed = temp.flushIfReplacing(); !flushed) {
        return fail(flushed.error);
    }
    return pending;
}

PendingFile prepareCopyWrite(const std::string& path, std::span<const unsigned char> bytes,
                             const CopiedAttributes& from) {
    PendingFile pending;
    PendingFile::Impl& p = *pending.impl_;
    auto fail = [&](int error) {
        p.result = FileResult::failure(error);
        p.temp.reset();
        return std::move(pending);
    };
    p.mode = static_cast<mode_t>(from.mode & 07777);
    TempFile& temp = p.temp.emplace(path, *p.mode);
    if (!temp.openResult()) {
        return fail(temp.openResult().error);
    }
    if (!writeAll(temp.fd(), bytes.data(), bytes.size())) {
        return fail(errno);
    }
    auto time = [](std::int64_t ns) {
        return timespec{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
    };
    const struct timespec times[2] = {time(from.accessedNs), time(from.modifiedNs)};
    if (::futimens(temp.fd(), times) != 0) {
        return fail(errno);
    }
    if (FileResult flushed = temp.flushIfReplacing(); !flushed) {
        return fail(flushed.error);
    }
    return pending;
}

FileResult writeCopyAtomically(const std::string& path, std::span<const unsigned char> bytes,
                               const CopiedAttributes& from) {
    PendingFile pending = prepareCopyWrite(path, bytes, from);
    return pending.commit();
}

FileResult writeFileAtomically(const std::string& path, std::span<const unsigned char> bytes) {
    PendingFile pending = prepareWrite(path, bytes);
    return pending.commit();
}

FileResult copyFileAtomically(const std::string& source, const std::string& destination) {
    PendingFile pending = prepareCopy(source, destination);
    return pending.commit();
}

bool isTemporaryFileName(std::string_view name) {
    if (name.size() != kTempPrefix.size() + kTempRandomLength || !name.starts_with(kTempPrefix)) {
        return false;
    }
    for (char c : name.substr(kTempPrefix.size())) {
        if (kTempAlphabet.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

int removeStaleTemporaryFiles(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return 0;
    }
    std::vector<std::string> names;
    {
        int listing = ::dup(dir.get());
        DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
        if (stream == nullptr) {
            if (listing >= 0) {
                ::close(listing);
            }
            return 0;
        }
        while (const dirent* entry = ::readdir(stream)) {
            if (isTemporaryFileName(entry->d_name)) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(stream);
    }
    int removed = 0;
    for (const std::string& name : names) {
        // Look before opening: a FIFO or device of that name is not ours.
        struct stat before {};
        if (::fstatat(dir.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(before.st_mode)) {
            continue;
        }
        const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | flags));
        if (!file && errno == EACCES) {
            file.reset(::openat(dir.get(), name.c_str(), O_WRONLY | flags));
        }
        // A file we cannot open, or whose lock is held (or cannot be taken
        // here at all), may belong to a live writer: it stays.
        if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // The name must still be the file we locked: its writer may have
        // renamed it, finished, in the meantime.
        struct stat locked {
        }, now{};
        if (::fstat(file.get(), &locked) != 0 ||
            ::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(locked, now)) {
            continue;
        }
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

void abandonTemporaryFiles() {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.abandoned = true;
    for (const auto& [id, file] : reg.named) {
        ::unlinkat(file.first, file.second.c_str(), 0);
    }
    reg.named.clear();
}

void setUnnamedTemporaryFiles(bool allowed) {
    unnamedAllowed.store(allowed, std::memory_order_relaxed);
}

}  // namespace fb
