// The image library: strict, bounded JPEG reading with libjpeg-turbo
// (shrink-on-load, upright pictures), resizing and colour conversion with
// libvips, baseline sRGB output without metadata unless asked to keep it;
// PNG, WebP, TIFF and HEIF pictures too when asked to read them.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "ImageLibrary.h"
#include "JpegSegments.h"
#include "PixelSize.h"

namespace fb {

struct ImageLimits {
    std::uint64_t maxPixels = 268'402'689;  // 16383 x 16383
    int maxScans = 100;
    std::uint64_t maxFileBytes = 1ull << 30;  // 1 GiB
    // What one decode may hold at once: the picture it makes and, for a
    // progressive photo, libjpeg's coefficients of the whole photo. A photo
    // that would need more fails as too large rather than take the machine.
    std::uint64_t maxDecodeBytes = 1ull << 30;
    // What the images at work after the first one and the photos read ahead
    // may hold together (their bytes, their decodes in progress, the
    // pictures made, a size loop's working memory), and what they and the
    // first image may hold together. The first image takes what it needs
    // (at most maxDecodeBytes for a decode); the others wait for room, so
    // two large photos are worked on one after the other.
    std::uint64_t readAheadBytes = 256ull << 20;
    std::uint64_t readAheadWithCurrentBytes = 512ull << 20;
    // With more than two photos worked on at once, what each one beyond may
    // add to both: the images beside the first within budgetCapBytes and a
    // quarter of the memory the system has available (never below the
    // above), all of them within that and the first image's room.
    std::uint64_t bytesPerJob = 64ull << 20;
    std::uint64_t budgetCapBytes = 1ull << 30;
    // Photos read ahead are decoded ahead only up to this size of picture.
    std::uint64_t decodeAheadBytes = 64ull << 20;
    // A picture decoded already is turned in memory (two copies for a
    // moment) up to this size; a larger one is decoded again, turned on the
    // way.
    std::uint64_t turnInMemoryBytes = 64ull << 20;
    // The coefficients the stream check keeps for a reduced-scale decode,
    // sparing it a second entropy decode, at most (a larger photo's decode
    // reads its stream again).
    std::uint64_t keptCoefficientBytes = 64ull << 20;
};

// How MclImgEncodeToLimit finds the quality that ends the size loop.
struct SizeLoopOptions {
    // Every quality tried encoded in full, one MclImgEncode each: the
    // reference the fast loop is compared with.
    bool literal = false;
    // Threads one photo's loop may use, 1 or 2; 0: two when the process may
    // run on two cores or more.
    int threads = 0;
};

// The size loop the environment asks for: FOTOBATCH_SIZE_LOOP=literal gives
// the literal loop (for comparisons); anything else the fast one.
SizeLoopOptions sizeLoopOptionsFromEnvironment();

// Several images may be at work at once, each used by one thread at a time.
// They share the memory of ImageLimits: the image made first takes what it
// needs; the others wait for memory while the ones before them hold it.
class VipsImageLibrary final : public ImageLibrary {
  public:
    // The size loop is the one the environment asks for until set.
    explicit VipsImageLibrary(ImageLimits limits = {});
    ~VipsImageLibrary() override;
    VipsImageLibrary(const VipsImageLibrary&) = delete;
    VipsImageLibrary& operator=(const VipsImageLibrary&) = delete;

    ImageHandle MclImgCreate() override;
    MclStatus MclSimpleReadImage(const std::string& path, std::int32_t flags,
                                 ImageHandle image) override;
    MclStatus MclImgResampleToFit(ImageHandle image, std::int32_t width, std::int32_t height,
                                  std::int32_t reserved1, std::int32_t reserved2) override;
    MclStatus MclImgResample(ImageHandle image, std::int32_t width, std::int32_t height) override;
    MclStatus MclImgRotate(ImageHandle image, std::int32_t code) override;
    MclStatus MclSimpleWriteImage(ImageHandle image, const std::string& path, std::int32_t format,
                                  double quality) override;
    MclStatus MclImgEncode(ImageHandle image, double quality, std::int64_t& size) override;
    MclStatus MclImgEncodeToLimit(ImageHandle image, std::int32_t startQuality,
                                  std::int64_t limitBytes,
                                  std::vector<MclSizeVerdict>& verdicts) override;
    MclStatus MclImgWriteEncoded(ImageHandle image, const std::string& path) override;
    std::optional<std::span<const unsigned char>> MclImgEncodedBytes(ImageHandle image) override;
    int MclImgLastErrno(ImageHandle image) override;
    MclStatus MclImgGetSize(ImageHandle image, std::int32_t& width, std::int32_t& height) override;
    void MclImgFree(ImageHandle image) override;
    void MclImgReadAhead(ImageHandle image, const std::string& path) override;
    void MclImgExpectResample(bool fit, std::int32_t width, std::int32_t height) override;
    // More workers, more memory for the photos beside the first: a share a
    // job, within a part of the memory the system has available.
    void MclImgExpectJobs(std::int32_t jobs) override;

    void setSizeLoop(SizeLoopOptions options) { sizeLoop_ = options; }
    void setSizeLoopThreads(int threads) { sizeLoop_.threads = threads; }

    // What MclImgEncodeToLimit has done so far, for tests and measurements:
    // qualities given a verdict, and pictures encoded in full to find them.
    struct SizeLoopWork {
        std::int64_t qualities = 0;
        std::int64_t fullEncodes = 0;
    };
    [[nodiscard]] SizeLoopWork sizeLoopWork() const {
        return {sizeLoopWork_.qualities.load(), sizeLoopWork_.fullEncodes.load()};
    }

    // Width and height of the picture in the handle (upright), for tests and
    // progress; {0, 0} when there is none.
    using Size = PixelSize;
    [[nodiscard]] Size pictureSize(ImageHandle image);

    // Bytes the photos read ahead hold or have reserved now, for tests.
    [[nodiscard]] std::uint64_t readAheadBytesInUse() const;
    // The most the images and the photos read ahead have held at once, as
    // the memory budget counts it, for tests.
    [[nodiscard]] std::uint64_t peakBytesHeld() const;

    // The memory photos read ahead may take, shared with their threads.
    class MemoryBudget;

  private:
    struct Image;
    struct ReadAhead;
    // A resample as the run asks for it: fit into, or exactly, width x height.
    struct ResamplePlan {
        bool fit = true;
        int width = 0;
        int height = 0;
        bool operator==(const ResamplePlan&) const = default;
    };

    Image* find(ImageHandle image);
    // The image holds against the memory budget what it holds now.
    void settle(const Image& image);
    MclStatus resample(Image& image, const ResamplePlan& plan);
    MclStatus resampleHeld(Image& image, const ResamplePlan& plan);
    MclStatus rotate(Image& image, std::int32_t code);
    // `flags`: those of MclSimpleReadImage.
    // `plan`: the resample the run asks for, when known; the check keeps
    // what a decode for it reads.
    static MclStatus readPhoto(Image& image, const std::string& path, const ImageLimits& limits,
                               std::int32_t flags, const std::optional<ResamplePlan>& plan);
    // A picture of another format, read and checked (its header).
    static MclStatus readOtherPhoto(Image& image, std::span<const unsigned char> bytes,
                                    const ImageLimits& limits, std::int32_t flags);
    static MclStatus applyPlan(Image& image, const ResamplePlan& plan, const ImageLimits& limits);
    static MclStatus resizeTo(Image& image, Size target, const ImageLimits& limits);
    // What decoding the photo at `target` (upright) holds at once, and how:
    // straight from the photo, or from a sequential copy of a photo of
    // several scans whose coefficients and picture would not fit together.
    struct DecodeCost {
        std::uint64_t bytes = 0;
        bool transcode = false;
        bool fits = true;
    };
    static DecodeCost decodeCost(const Image& image, const std::optional<Size>& target,
                                 const ImageLimits& limits);
    // Before a decode for the photo in hand: photos read ahead are dropped
    // when they and the decode would not fit together.
    void makeRoomFor(const Image& image, const std::optional<Size>& target);
    // Decodes the photo, at `target` (upright) when given, else at full
    // size, turned clockwise by `quarterTurns` on the way.
    static MclStatus decode(Image& image, const std::optional<Size>& target, int quarterTurns,
                            const ImageLimits& limits);
    // Decodes the photo in the image when that has not happened yet; from
    // then on only its picture is encoded.
    MclStatus pictureReady(Image& image);
    // The metadata segments an encode of the picture carries (none unless
    // the read was asked to keep metadata); their bytes count against the
    // size limit like the picture's.
    static std::vector<JpegSegment> metadataSegmentsFor(const Image& image);
    // Encodes the picture at `quality` into the image's held bytes.
    MclStatus encodeHeld(Image& image, double quality);
    // Writes the held bytes to `path`, keeping the errno of a failure.
    static MclStatus writeHeld(Image& image, const std::string& path);

    ImageLimits limits_;
    SizeLoopOptions sizeLoop_;
    struct SizeLoopCounts {
        std::atomic<std::int64_t> qualities{0};
        std::atomic<std::int64_t> fullEncodes{0};
    } sizeLoopWork_;
    // Guards the images, the handles and what is read ahead: several
    // images may be at work at once, each on its own thread.
    mutable std::mutex mutex_;
    std::map<ImageHandle, std::unique_ptr<Image>> images_;
    ImageHandle nextHandle_ = 1;
    // The last photo read needed more than one write: the size loop is at
    // work, so a first write encodes the next lower quality alongside.
    std::atomic<bool> lastPictureStepped_{false};
    // The flags of the last read; photos are read ahead with them.
    std::atomic<std::int32_t> readFlags_{0};
    // The resample last asked for, and the photos being read ahead with it.
    std::optional<ResamplePlan> lastPlan_;
    std::shared_ptr<MemoryBudget> budget_;
    std::deque<std::unique_ptr<ReadAhead>> readAhead_;  // in the order they come
};

}  // namespace fb
