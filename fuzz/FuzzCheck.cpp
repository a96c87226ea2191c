/*
 * Turns raw bytes into printable text for failure reports and keeps one scratch folder per
 * process. The folder is made on the first request and deleted by a static destructor on a normal
 * exit; a pointer to it lets the failure path delete it before aborting.
 */
#include "FuzzCheck.h"

#include <unistd.h>

#include <filesystem>

namespace fb::fuzz {

std::string escaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            // Four characters and the terminator, so 8 bytes are enough.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

namespace {

struct Scratch;
Scratch* made = nullptr;

struct Scratch {
    std::string path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fotobatch-fuzz-XXXXXX");
        // mkdtemp replaces the X's in place, so pattern then holds the real path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            fail("a scratch folder can be made", pattern);
        }
        path = pattern;
        made = this;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        made = nullptr;
    }
};

}  // namespace

void removeScratchFolder() {
    if (made != nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(made->path, ignored);
    }
}

const std::string& scratchFolder() {
    static Scratch scratch;
    return scratch.path;
}

}  // namespace fb::fuzz
