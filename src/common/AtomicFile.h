// Whole-file writes and copies that never leave a half-written file: the
// bytes go to a temporary file in the destination's folder, which is then
// renamed over the destination.
#pragma once

#include <span>
#include <string>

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
// the umask; an existing one keeps its mode.
[[nodiscard]] FileResult writeFileAtomically(const std::string& path,
                                             std::span<const unsigned char> bytes);

// Copies `source` to `destination`, replacing it; the copy keeps the
// source's modification time and mode. `source` may equal `destination`.
[[nodiscard]] FileResult copyFileAtomically(const std::string& source,
                                            const std::string& destination);

}  // namespace fb
