// A file's modification and access times to the nanosecond: what an output
// takes from its source when the job keeps dates, and what tells whether an
// output is older than its source when the job updates an export.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "AtomicFile.h"

namespace fb {

struct FileTimes {
    struct timespec accessed {};
    struct timespec modified {};
};

// The times of the file at `path` (a link followed), none when it cannot be
// looked at.
[[nodiscard]] std::optional<FileTimes> fileTimesOf(const std::string& path);

// Gives the file at `path` (a link there itself, not what it points to)
// these times.
[[nodiscard]] FileResult setFileTimes(const std::string& path, const FileTimes& times);

// Whether `a` lies before `b`.
[[nodiscard]] bool isEarlier(const struct timespec& a, const struct timespec& b);

}  // namespace fb
