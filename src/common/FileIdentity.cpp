/*
 * Reduces a stat result, taken through symbolic links, to integers that compare with ==.
 */
#include "FileIdentity.h"

namespace fb {

FileIdentity identityFrom(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

FileIdentity identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // All defaults, so two failed lookups compare equal to each other.
        return {};
    }
    return identityFrom(st);
}

}  // namespace fb
