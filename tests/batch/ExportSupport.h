// What the tests of exports need besides real photos: file times set and
// read to the nanosecond, pictures of other formats on disk, and the output
// files of a folder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <vips/vips8>

#include "Exiftool.h"
#include "JpegFactory.h"

namespace fb::test {

inline constexpr std::int64_t kSecond = 1'000'000'000;

inline std::int64_t nanosecondsOf(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
}

inline struct timespec timespecOf(std::int64_t ns) {
    return {static_cast<time_t>(ns / kSecond), static_cast<long>(ns % kSecond)};
}

// Access and modification times in nanoseconds since the epoch.
inline void setTimes(const std::string& path, std::int64_t accessedNs, std::int64_t modifiedNs) {
    const struct timespec times[2] = {timespecOf(accessedNs), timespecOf(modifiedNs)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed: " + path);
    }
}

struct Times {
    std::int64_t accessed = 0;
    std::int64_t modified = 0;
    bool operator==(const Times&) const = default;
};

inline Times timesOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {-1, -1};
    }
    return {nanosecondsOf(st.st_atim), nanosecondsOf(st.st_mtim)};
}

// The factory's picture saved by libvips in the format the name's extension
// says (.png, .webp, .tif) at `path`; HEIC through the vips command.
inline std::string writePicture(const std::string& path, JpegRecipe recipe = {}) {
    const std::vector<unsigned char> jpeg = makeJpeg(recipe);
    VipsBlob* blob = vips_blob_copy(jpeg.data(), jpeg.size());
    const vips::VImage picture = vips::VImage::jpegload_buffer(blob).copy_memory();
    vips_area_unref(VIPS_AREA(blob));
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension == ".heic" || extension == ".HEIC") {
        const std::string png = path + ".png";
        picture.pngsave(png.c_str());
        const std::vector<unsigned char> heic = heicFromPng(png);
        std::filesystem::remove(png);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(heic.data()),
                   static_cast<std::streamsize>(heic.size()));
    } else {
        picture.write_to_file(path.c_str());
    }
    return path;
}

// The names of the regular files in a folder, sorted.
inline std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace fb::test
