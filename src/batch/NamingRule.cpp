/*
 * Decides which folder entries count as photos and builds the name each one is written under. Both
 * halves rest on one extension test: targetName asks isPhotoName whether an entry keeps its JPEG
 * extension, so an entry accepted for another extension or for its first bytes takes the
 * conversion path. The functions keep no state, and only the content check in isPhotoEntry needs
 * the file itself.
 */
#include "NamingRule.h"

#include <array>
#include <string>

#include "NumberText.h"
#include "PhotoFormat.h"

namespace fb {

std::string_view extensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    // The result is a view into the caller's text, so it must not outlive the name it was cut
    // from.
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

bool isPhotoEntry(std::string_view folder, std::string_view name, bool allImages) {
    if (isPhotoName(name)) {
        return true;
    }
    if (!allImages) {
        return false;
    }
    static constexpr std::array<std::string_view, 8> kExtensions = {
        ".PNG", ".WEBP", ".TIF", ".TIFF", ".HEIC", ".HEIF", ".HIF", ".AVIF"};
    const std::string extension = asciiUpper(extensionOf(name));
    for (std::string_view known : kExtensions) {
        if (extension == known) {
            return true;
        }
    }
    // Reading the file comes last, so it is done only when the extension settles nothing, as for
    // "scan" or "photo.bin".
    const PhotoFormat format = sniffPhotoFile(std::string(folder) + "/" + std::string(name));
    return format == PhotoFormat::Jpeg || isOtherFormat(format);
}

namespace {

// The name of a photo that is written as a JPEG under another extension:
// without its extension, and the ".jpg" that replaces it.
struct ConvertedName {
    std::string_view stem;
    std::string_view extension;
};

ConvertedName convertedName(std::string_view entryName) {
    const auto dot = entryName.rfind('.');
    // A leading dot starts a name, not an extension: ".png" stays whole as the stem and becomes
    // ".png.jpg".
    if (dot == std::string_view::npos || dot == 0) {
        return {entryName, ".jpg"};
    }
    const std::string_view old = entryName.substr(dot + 1);
    bool upper = false;
    bool lower = false;
    for (char c : old) {
        upper = upper || (c >= 'A' && c <= 'Z');
        lower = lower || (c >= 'a' && c <= 'z');
    }
    // Upper case needs at least one capital and no small letter: "HEIC" gives ".JPG", while "Heic"
    // and "001" give ".jpg".
    return {entryName.substr(0, dot), upper && !lower ? ".JPG" : ".jpg"};
}

}  // namespace

std::string targetName(std::string_view entryName, int namingIndex) {
    if (!isPhotoName(entryName)) {
        const ConvertedName converted = convertedName(entryName);
        std::string digits;
        for (char c : converted.stem) {
            if (c >= '0' && c <= '9') {
                digits += c;
            }
        }
        // The digits were taken from the stem alone, so one in the old extension, as in "12.jp2",
        // does not get into the number.
        if (namingIndex < 1 || digits.empty()) {
            return std::string(converted.stem) + std::string(converted.extension);
        }
        if (digits.size() < 8) {
            digits = PadText(digits, false, '0', 8);
        }
        return digits + ".JPG";
    }
    if (namingIndex < 1) {
        return std::string(entryName);
    }
    std::string digits;
    // The whole name can be scanned here, since ".jpg" and ".jpeg" hold no digits:
    // "IMG_2024-0001.jpg" gives "20240001.JPG".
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
    // For a path ending in "/", slash + 1 equals the size, which substr accepts and answers with
    // an empty view.
    return slash == std::string_view::npos ? listedPath : listedPath.substr(slash + 1);
}

}  // namespace fb
