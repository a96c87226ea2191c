// The image library over libvips: strict, bounded JPEG reading with
// shrink-on-load, upright pictures, baseline sRGB output without metadata.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "ImageLibrary.h"

namespace fb {

struct ImageLimits {
    std::uint64_t maxPixels = 268'402'689;  // 16383 x 16383
    int maxScans = 100;
    std::uint64_t maxFileBytes = 1ull << 30;  // 1 GiB
};

class VipsImageLibrary final : public ImageLibrary {
  public:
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
    MclStatus MclImgWriteEncoded(ImageHandle image, const std::string& path) override;
    int MclImgLastErrno(ImageHandle image) override;
    MclStatus MclImgGetSize(ImageHandle image, std::int32_t& width, std::int32_t& height) override;
    void MclImgFree(ImageHandle image) override;
    void MclImgReadAhead(ImageHandle image, const std::string& path) override;

    // Width and height of the picture in the handle (upright), for tests and
    // progress; {0, 0} when there is none.
    struct Size {
        int width = 0;
        int height = 0;
    };
    [[nodiscard]] Size pictureSize(ImageHandle image);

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
    MclStatus resample(Image& image, const ResamplePlan& plan);
    static MclStatus readPhoto(Image& image, const std::string& path, const ImageLimits& limits);
    static MclStatus applyPlan(Image& image, const ResamplePlan& plan, const ImageLimits& limits);
    static MclStatus resizeTo(Image& image, Size target, const ImageLimits& limits);
    // Decodes the photo, at `target` (upright) when given, else at full size.
    static MclStatus decode(Image& image, const std::optional<Size>& target);
    // Encodes the picture at `quality` into the image's held bytes.
    MclStatus encodeHeld(Image& image, double quality);
    // Writes the held bytes to `path`, keeping the errno of a failure.
    static MclStatus writeHeld(Image& image, const std::string& path);

    ImageLimits limits_;
    std::map<ImageHandle, std::unique_ptr<Image>> images_;
    ImageHandle nextHandle_ = 1;
    // The last photo read needed more than one write: the size loop is at
    // work, so a first write encodes the next lower quality alongside.
    bool lastPictureStepped_ = false;
    // The resample last asked for, and the photo being read ahead with it.
    std::optional<ResamplePlan> lastPlan_;
    std::deque<std::unique_ptr<ReadAhead>> readAhead_;  // in the order they come
};

// Starts libvips once per process with the settings every fotobatch program
// relies on (operation cache off, every loader but JPEG-from-memory blocked).
// Safe to call more than once; false when libvips cannot start.
bool initVips();

}  // namespace fb
