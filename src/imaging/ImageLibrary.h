// The image library the batch run drives: one image handle per run, into
// which photos are read, scaled, turned and written as JPEG files. The run
// sees only this interface, so tests can script sizes and failures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fb {

using ImageHandle = std::int32_t;

// What an operation came to. The run turns a failure into a log line; the
// kind tells which reason the line gives.
enum class MclStatus : std::int32_t {
    Ok = 0,
    NotAFile,      // the path is a folder, FIFO, device or missing
    ReadError,     // the file could not be read (I/O error, permission)
    NotJpeg,       // the bytes are not a JPEG stream
    TooLarge,      // more pixels than the library accepts, or a file too big
    TooManyScans,  // more scans than the library accepts
    Corrupt,       // the JPEG data is truncated or damaged
    Unsupported,   // a JPEG of a kind the library cannot decode (12-bit, lossless)
    NoImage,       // no photo has been read into the handle
    InvalidSize,   // a width or height below 1 was asked for
    InvalidArgument,
    EncodeError,  // libvips could not encode the picture
    WriteError,   // the output file could not be written
    OutOfMemory,
    BadHandle,
    // Pictures of other formats (read with kMclReadOtherFormats).
    CorruptImage,       // a PNG, WebP, TIFF or HEIF file that is truncated or damaged
    UnsupportedFormat,  // content that is no picture format the library reads
    FormatUnavailable,  // a format whose decoder this system lacks (HEIF without libheif)
};

// True for the statuses that mean the photo itself could not be read.
bool isReadFailure(MclStatus status);

// A short, human-readable cause for a status ("bozuk JPEG verisi").
const char* describeStatus(MclStatus status);

// Flags of MclSimpleReadImage.
// The photo may also be a PNG, WebP, TIFF or HEIF (HEIC, AVIF) picture, told
// by its content; it is written as JPEG like any photo.
inline constexpr std::int32_t kMclReadOtherFormats = 1;
// The written file keeps the photo's date, camera, description and rights
// (EXIF, IPTC, XMP), upright and with its real size; no GPS position.
inline constexpr std::int32_t kMclReadKeepMetadata = 2;
// With kMclReadKeepMetadata: the GPS position too.
inline constexpr std::int32_t kMclReadKeepGps = 4;
inline constexpr std::int32_t kMclReadFlags =
    kMclReadOtherFormats | kMclReadKeepMetadata | kMclReadKeepGps;

// The fixed format value passed to every write: a baseline JPEG.
inline constexpr std::int32_t kMclFormatJpeg = 2;

// The size loop's lowest quality: a photo that starts at or above it is not
// tried below it.
inline constexpr std::int32_t kMclLowestLoopQuality = 10;

// What the encoding of the picture at one quality came to against a size
// limit: at most the limit, or above twice it (size / limit as real numbers).
struct MclSizeVerdict {
    std::int32_t quality = 0;
    bool fits = false;
    bool overTwice = false;
    bool operator==(const MclSizeVerdict&) const = default;
};

class ImageLibrary {
  public:
    virtual ~ImageLibrary() = default;

    // A new, empty image; 0 when none can be made.
    virtual ImageHandle MclImgCreate() = 0;

    // Reads the photo at `path` into the image, replacing what was there.
    // `flags`: 0 or kMclRead* flags.
    [[nodiscard]] virtual MclStatus MclSimpleReadImage(const std::string& path, std::int32_t flags,
                                                       ImageHandle image) = 0;

    // Scales the picture to fit inside width x height, proportions kept;
    // never enlarges. The two zeros are reserved.
    [[nodiscard]] virtual MclStatus MclImgResampleToFit(ImageHandle image, std::int32_t width,
                                                        std::int32_t height, std::int32_t reserved1,
                                                        std::int32_t reserved2) = 0;

    // Scales the picture to exactly width x height.
    [[nodiscard]] virtual MclStatus MclImgResample(ImageHandle image, std::int32_t width,
                                                   std::int32_t height) = 0;

    // Turns the picture clockwise by code x 90 degrees (code 1, 2 or 3).
    [[nodiscard]] virtual MclStatus MclImgRotate(ImageHandle image, std::int32_t code) = 0;

    // Writes the picture as a JPEG file at `path` at `quality` (1..100),
    // replacing a file there only once the whole new file is in place.
    [[nodiscard]] virtual MclStatus MclSimpleWriteImage(ImageHandle image, const std::string& path,
                                                        std::int32_t format, double quality) = 0;

    // The size loop's encode: the picture as a JPEG at `quality` (1..100),
    // held in memory with the image; `size` receives its byte count. Nothing
    // is written. The bytes stay until the next encode or read.
    [[nodiscard]] virtual MclStatus MclImgEncode(ImageHandle image, double quality,
                                                 std::int64_t& size) = 0;

    // The size loop in one call: the picture encoded at `startQuality` and,
    // while the encoding is larger than `limitBytes` (above 0), at each next
    // lower quality down to kMclLowestLoopQuality (a start below it is
    // encoded once). `verdicts` receives every quality tried, in order; the
    // bytes of the last one are held as MclImgEncode holds them. A library
    // may find the verdicts without encoding every quality; they and the
    // bytes must be what one MclImgEncode per quality gives. On a failure,
    // `verdicts` holds the qualities settled before the one that failed.
    // This implementation is that literal loop.
    [[nodiscard]] virtual MclStatus MclImgEncodeToLimit(ImageHandle image,
                                                        std::int32_t startQuality,
                                                        std::int64_t limitBytes,
                                                        std::vector<MclSizeVerdict>& verdicts);

    // Writes the bytes of the image's last encode to `path`, replacing a
    // file there only once the whole new file is in place.
    [[nodiscard]] virtual MclStatus MclImgWriteEncoded(ImageHandle image,
                                                       const std::string& path) = 0;

    // The bytes of the image's last encode, for a caller that writes them
    // itself (beside their destination, on a thread of its own): valid
    // until the image's next encode, read or free. None when this library
    // keeps them to itself; MclImgWriteEncoded writes them then.
    [[nodiscard]] virtual std::optional<std::span<const unsigned char>> MclImgEncodedBytes(
        ImageHandle image) {
        (void)image;
        return std::nullopt;
    }

    // The errno of the image's last file operation that failed (a read or a
    // write), so that a log line can name the cause; 0 when none did.
    virtual int MclImgLastErrno(ImageHandle image) = 0;

    // The width and height of the picture in the image as it stands: upright
    // after a read, then as resampled and turned. Cheap after a read, which
    // takes them from the photo's header without decoding it. `width` and
    // `height` are 0 when there is no picture (the status says why).
    [[nodiscard]] virtual MclStatus MclImgGetSize(ImageHandle image, std::int32_t& width,
                                                  std::int32_t& height) = 0;

    virtual void MclImgFree(ImageHandle image) = 0;

    // A hint: the photo at `path` is the next one the run reads into
    // `image`, to be resampled as the current one was. A library may read and
    // decode it now, on another core, while the current picture is written;
    // every result stays what it would be without the hint.
    virtual void MclImgReadAhead(ImageHandle image, const std::string& path) {
        (void)image;
        (void)path;
    }

    // A hint, before the run's workers start: `jobs` photos are worked on
    // at once. A library may let the photos in flight hold more memory
    // together than it would for one or two; every result stays what it
    // would be without the hint.
    virtual void MclImgExpectJobs(std::int32_t jobs) { (void)jobs; }

    // A hint, before the first photo is read: the run resamples its photos
    // to fit inside `width` x `height` (`fit`) or to exactly that size, as
    // MclImgResampleToFit or MclImgResample will then ask. A library may
    // read less of each photo from the first one on; every result stays
    // what it would be without the hint.
    virtual void MclImgExpectResample(bool fit, std::int32_t width, std::int32_t height) {
        (void)fit;
        (void)width;
        (void)height;
    }
};

}  // namespace fb
