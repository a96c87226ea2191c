// First-byte signatures of the picture formats the library reads.
#include "PhotoFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace fb {
namespace {

// Recognises a picture format by comparing leading bytes with fixed signatures. sniffPhotoFile
// reads up to kSniffBytes from a regular file and passes on what it got to sniffPhotoFormat, which
// tries the signatures in turn and returns at the first match. Lengths are checked before bytes
// are compared, so short or empty input ends as Unknown.
bool startsWith(std::span<const unsigned char> bytes, std::string_view prefix, std::size_t at = 0) {
    return bytes.size() >= at + prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

// ISO base media brands of still pictures libheif reads: HEVC (HEIC) and
// AV1 (AVIF) images and image sequences, and the generic HEIF brands.
bool isHeifBrand(std::span<const unsigned char> brand) {
    static constexpr std::array<std::string_view, 12> kBrands = {"heic", "heix", "hevc", "hevx",
                                                                 "heim", "heis", "hevm", "hevs",
                                                                 "mif1", "msf1", "avif", "avis"};
    for (std::string_view known : kBrands) {
        if (brand.size() == 4 && std::memcmp(brand.data(), known.data(), 4) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

PhotoFormat sniffPhotoFormat(std::span<const unsigned char> head) {
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return PhotoFormat::Jpeg;
    }
    if (startsWith(head, "\x89PNG\r\n\x1a\n")) {
        return PhotoFormat::Png;
    }
    // Bytes 4 to 7 hold the RIFF chunk size, which varies from file to file, so they are skipped.
    if (startsWith(head, "RIFF") && startsWith(head, "WEBP", 8)) {
        return PhotoFormat::WebP;
    }
    // The explicit length keeps the zero byte in the signature; a bare literal would end at it and
    // "MM\0*" would match on "MM" alone.
    if (startsWith(head, {"II*\0", 4}) || startsWith(head, {"MM\0*", 4}) ||
        startsWith(head, {"II+\0", 4}) || startsWith(head, {"MM\0+", 4})) {
        return PhotoFormat::Tiff;
    }
    if (startsWith(head, "ftyp", 4) && head.size() >= 12) {
        if (isHeifBrand(head.subspan(8, 4))) {
            return PhotoFormat::Heif;
        }
        // The compatible brands, as far as the box and the bytes go.
        const std::size_t box =
            (std::size_t{head[0]} << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        const std::size_t end = std::min({box, head.size(), kSniffBytes});
        // Bytes 12 to 15 are the minor version, not a brand. A box of 24 bytes gives brands at 16
        // and 20; one under 20 gives none.
        for (std::size_t at = 16; at + 4 <= end; at += 4) {
            if (isHeifBrand(head.subspan(at, 4))) {
                return PhotoFormat::Heif;
            }
        }
    }
    return PhotoFormat::Unknown;
}

PhotoFormat sniffPhotoFile(const std::string& path) {
    struct stat st {};
    // Looking before opening: opening a device can have side effects.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        return PhotoFormat::Unknown;
    }
    // The path may name something else since the stat; O_NONBLOCK keeps the open from waiting on a
    // FIFO without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return PhotoFormat::Unknown;
    }
    std::array<unsigned char, kSniffBytes> head{};
    std::size_t got = 0;
    // Checked again on the descriptor, which is what gets read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A read may return fewer bytes than asked; on end of file or an error, the bytes so far
        // are still judged.
        while (got < head.size()) {
            const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return sniffPhotoFormat({head.data(), got});
}

}  // namespace fb
