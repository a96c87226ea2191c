// Bytes read at any offset, a piece at a time: a file whose header is walked
// without reading the rest of it, or bytes already in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fb {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Fills `into` from `offset` on; returns how many bytes it filled: fewer
    // at the end of the bytes (none past it) or when a read fails.
    virtual std::size_t readAt(std::uint64_t offset, std::span<unsigned char> into) = 0;

    // Up to `size` bytes from `offset`: fewer at the end.
    [[nodiscard]] std::vector<unsigned char> bytesAt(std::uint64_t offset, std::size_t size) {
        std::vector<unsigned char> bytes(size);
        bytes.resize(readAt(offset, bytes));
        return bytes;
    }
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    std::size_t readAt(std::uint64_t offset, std::span<unsigned char> into) override;

  private:
    std::span<const unsigned char> bytes_;
};

// A regular file read piece by piece, exactly the pieces asked for: a walk
// over a header reads the header and nothing after it. A path that is no
// regular file (a folder, a FIFO, a device) is not opened, and opening
// never blocks.
class FileSource final : public ByteSource {
  public:
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
    std::size_t readAt(std::uint64_t offset, std::span<unsigned char> into) override;

  private:
    int fd_ = -1;
};

}  // namespace fb
