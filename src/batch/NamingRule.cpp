#include "NamingRule.h"

#include "NumberText.h"

namespace fb {

std::string_view extensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

std::string asciiUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

bool isPhotoName(std::string_view name) {
    std::string extension = asciiUpper(extensionOf(name));
    return extension == ".JPG" || extension == ".JPEG";
}

std::string targetName(std::string_view entryName, int namingIndex) {
    if (namingIndex < 1) {
        return std::string(entryName);
    }
    std::string digits;
    for (char c : entryName) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    if (digits.empty()) {
        return std::string(entryName);
    }
    // PadText never cuts, and a file name may be longer than a short text:
    // only names of fewer than eight digits need it.
    if (digits.size() < 8) {
        digits = PadText(digits, false, '0', 8);
    }
    return digits + asciiUpper(extensionOf(entryName));
}

std::string_view subfolderName(std::string_view listedPath) {
    auto slash = listedPath.rfind('/');
    return slash == std::string_view::npos ? listedPath : listedPath.substr(slash + 1);
}

}  // namespace fb
