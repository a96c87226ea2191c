// An INI file that behaves like the Windows profile-file functions: names
// matched without regard to case, writes that keep every other line of the
// file in place, values trimmed of surrounding blanks when read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fb {

struct IniWriteResult {
    bool ok = true;
    std::string message;  // "Unable to write to <path>" when !ok
    explicit operator bool() const { return ok; }
};

// Each call opens the file, does its work and closes it again; nothing is
// cached between calls. Values are UTF-8 at this interface; on disk the file
// is code page 1254 unless it starts with a UTF-8 byte-order mark, and it
// becomes UTF-8 with a mark when a value written needs a character 1254 lacks.
class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // The value of `key` in `section`; nullopt when the file, the section or
    // the key is missing. A value in matching single or double quotes loses
    // the quotes.
    [[nodiscard]] std::optional<std::string> read(std::string_view section,
                                                  std::string_view key) const;

    // Stores the value: replaces the first matching key's value, or appends
    // the key at the end of its section, or appends the section at the end of
    // the file; creates the file (not its folder) when missing.
    [[nodiscard]] IniWriteResult write(std::string_view section, std::string_view key,
                                       std::string_view value);

private:
    std::string path_;
};

}  // namespace fb
