// Which file a path names, and in which state: a file replaced (renamed
// over) or changed since it was looked at has another identity.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace fb {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityFrom(const struct stat& st);

// The identity of the file at `path` now; size -1 when it cannot be read.
FileIdentity identityOf(const std::string& path);

}  // namespace fb
