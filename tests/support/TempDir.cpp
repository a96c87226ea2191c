/*
 * Gives a test its own folder and temporary environment values, both undone by destructors, with
 * small helpers to make and inspect files. Paths are plain strings joined to the folder's name,
 * and the writing helpers create missing parent folders.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace fb::test {

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so this string holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "fotobatch-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Changing permissions follows links, so links are skipped to leave folders outside
        // untouched. The walk enters a folder only on the next increment, once it is accessible.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
}

std::string TempDir::mkdir(std::string_view relative) const {
    std::string p = *this / relative;
    fs::create_directories(p);
    return p;
}

std::string TempDir::write(std::string_view relative, std::string_view bytes) const {
    std::string p = *this / relative;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + p);
    }
    return p;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool exists(const std::string& path) {
    std::error_code ec;
    // The link itself is examined, so a dangling symlink counts as existing.
    return fs::exists(fs::symlink_status(path, ec));
}

long long fileSize(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // An unreadable size gives -1, which differs from the 0 of an empty file.
    return ec ? -1 : static_cast<long long>(size);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the change, as setenv may invalidate the pointer.
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    // A variable that was absent before is removed, not left empty.
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace fb::test
