// Reads a photo file whole into memory. Only a regular file is read: a
// folder, FIFO or device that carries a photo's name fails at once and never
// blocks, and libvips never sees the file name (it would parse "x.jpg[...]"
// as load options).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "FileIdentity.h"
#include "ImageLibrary.h"

namespace fb {

// The bytes are allocated with malloc so that their ownership can be handed
// to libvips, which frees them when the last image made from them goes.
struct FreeBytes {
    void operator()(unsigned char* bytes) const noexcept { std::free(bytes); }
};
using PhotoBuffer = std::unique_ptr<unsigned char[], FreeBytes>;

struct PhotoBytes {
    MclStatus status = MclStatus::Ok;  // NotAFile, TooLarge, ReadError or OutOfMemory
    int error = 0;                     // errno of the step that failed, when one did
    PhotoBuffer data;
    std::size_t size = 0;
    FileIdentity identity;        // of the file the bytes came from
    std::uint32_t mode = 0;       // its permission bits
    std::int64_t accessedNs = 0;  // its access time, for a copy that keeps it

    std::span<const unsigned char> bytes() const { return {data.get(), size}; }
};

// The whole content of the regular file at `path`; TooLarge when it holds
// more than `maxBytes` bytes. A missing path is NotAFile.
[[nodiscard]] PhotoBytes readPhotoFile(const std::string& path, std::uint64_t maxBytes);

}  // namespace fb
