// Whole-file writes and copies that never leave a half-written file: the
// bytes go to a temporary file in the destination's folder, which is then
// renamed over the destination. Temporary files have short names of one
// fixed length, whatever the destination's name, and are locked (flock) by
// their writer from before they have a name until they are renamed, so that
// the ones a killed process left behind can be told from the ones being
// written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "FileIdentity.h"

namespace fb {

// What a copy keeps of its source: its permission bits and its times.
struct CopiedAttributes {
    unsigned mode = 0644;
    std::int64_t accessedNs = 0;
    std::int64_t modifiedNs = 0;
};

struct FileResult {
    bool ok = true;
    int error = 0;      // errno of the step that failed
    std::string cause;  // strerror text of it, for log lines

    static FileResult success() { return {}; }
    static FileResult failure(int errnum);
    explicit operator bool() const { return ok; }
};

// A whole file on its way to its destination: written in full beside it
// first, on any thread (and flushed to disk there when it will replace a
// file), and given the destination's name by commit() when the caller
// chooses, so that files prepared together still take their names in the
// caller's order. One that is never committed leaves nothing.
class PendingFile {
  public:
    PendingFile();
    ~PendingFile();
    PendingFile(PendingFile&&) noexcept;
    PendingFile& operator=(PendingFile&&) noexcept;

    // Success while the file is ready to commit; otherwise why it is not.
    [[nodiscard]] const FileResult& result() const;

    // Gives the file the destination's name, replacing a file there, which
    // is flushed to disk first, so that after a crash the name holds the old
    // bytes or the whole new ones. A written file takes the mode of the file
    // it replaces (a new one: 0666 less the umask). Once only.
    [[nodiscard]] FileResult commit();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend PendingFile prepareWrite(const std::string&, std::span<const unsigned char>);
    friend PendingFile prepareCopy(const std::string&, const std::string&, FileIdentity*);
    friend PendingFile prepareCopyWrite(const std::string&, std::span<const unsigned char>,
                                        const CopiedAttributes&);
};

// `bytes` written beside `path`, to replace (or create) it on commit.
[[nodiscard]] PendingFile prepareWrite(const std::string& path,
                                       std::span<const unsigned char> bytes);

// A copy of `source` beside `destination`, with the source's modification
// time and mode, to replace (or create) it on commit: in the kernel with
// copy_file_range, which shares the blocks (a reflink) where the file system
// can. `sourceIdentity`, when given, receives the identity of the file
// copied, so that a caller can tell whether the path still names it.
[[nodiscard]] PendingFile prepareCopy(const std::string& source, const std::string& destination,
                                      FileIdentity* sourceIdentity = nullptr);

// `bytes` written beside `path` as prepareCopy would write a source of these
// attributes (its mode and times), to replace (or create) it on commit: for
// a copy whose content differs a little from its source's (metadata taken
// out).
[[nodiscard]] PendingFile prepareCopyWrite(const std::string& path,
                                           std::span<const unsigned char> bytes,
                                           const CopiedAttributes& from);

// Replaces (or creates) `path` with `bytes` at once: prepareWrite, commit.
[[nodiscard]] FileResult writeFileAtomically(const std::string& path,
                                             std::span<const unsigned char> bytes);

// Copies `source` to `destination` at once: prepareCopy, commit. `source`
// may equal `destination`.
[[nodiscard]] FileResult copyFileAtomically(const std::string& source,
                                            const std::string& destination);

// prepareCopyWrite and commit at once.
[[nodiscard]] FileResult writeCopyAtomically(const std::string& path,
                                             std::span<const unsigned char> bytes,
                                             const CopiedAttributes& from);

// True for the names our temporary files get: ".fotobatch-" followed by
// twelve ASCII letters and digits.
bool isTemporaryFileName(std::string_view name);

// Removes from `folder` the temporary files that writers no longer running
// left behind (a process killed between writing and renaming): regular files
// with our names that nobody holds locked. A live writer holds the lock on
// its file from before the file has a name until it is renamed; the kernel
// drops the locks of a process that ends. Returns how many were removed.
int removeStaleTemporaryFiles(const std::string& folder);

// For a process about to end at once (a second interrupt): removes the
// temporary files its writes have given a name, and from then on every
// write and copy fails with ECANCELED before it names a file. Blocks while a
// writer is naming or renaming a file. Call it from an ordinary thread (one
// that waits for signals), not from a signal handler.
void abandonTemporaryFiles();

// Whether temporary files start without a name (O_TMPFILE) where the file
// system allows; when off, or where it does not, they are created under
// their temporary name at once. Tests turn it off to exercise the latter.
void setUnnamedTemporaryFiles(bool allowed);

}  // namespace fb
