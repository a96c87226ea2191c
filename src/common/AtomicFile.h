// Whole-file writes and copies that never leave a half-written file: the
// bytes go to a temporary file in the destination's folder, which is then
// renamed over the destination. Temporary files have short names of one
// fixed length, whatever the destination's name, and are locked (flock) by
// their writer from before they have a name until they are renamed, so that
// the ones a killed process left behind can be told from the ones being
// written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fb {

struct FileResult {
    bool ok = true;
    int error = 0;      // errno of the step that failed
    std::string cause;  // strerror text of it, for log lines

    static FileResult success() { return {}; }
    static FileResult failure(int errnum);
    explicit operator bool() const { return ok; }
};

// Replaces (or creates) `path` with `bytes`. A new file gets mode 0666 less
// the umask; an existing one keeps its mode. A file that is replaced is
// flushed to disk before the new one takes its name.
[[nodiscard]] FileResult writeFileAtomically(const std::string& path,
                                             std::span<const unsigned char> bytes);

// Copies `source` to `destination`, replacing it; the copy keeps the
// source's modification time and mode. `source` may equal `destination`.
[[nodiscard]] FileResult copyFileAtomically(const std::string& source,
                                            const std::string& destination);

// What a copy keeps of its source: its permission bits and its times.
struct CopiedAttributes {
    unsigned mode = 0644;
    std::int64_t accessedNs = 0;
    std::int64_t modifiedNs = 0;
};

// Replaces `path` with `bytes` as copyFileAtomically would with a source of
// these attributes: for a copy whose content differs a little from its
// source's (metadata taken out).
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
