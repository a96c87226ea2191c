// The image library over libvips. A read only checks the photo and keeps its
// bytes; the decode waits for the first operation that needs pixels, so that
// a resample can decode at a JPEG shrink factor. The decoded picture is kept
// upright, in sRGB and in memory, so every further write (the size loop)
// encodes it again without touching the source.
#include "VipsImageLibrary.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>
#include <vips/vips8>

#include "AtomicFile.h"
#include "IccProfile.h"
#include "JpegEncoder.h"
#include "JpegHeader.h"
#include "PhotoFile.h"
#include "PictureFit.h"

namespace fb {

using vips::VError;
using vips::VImage;

namespace {

// A counted reference to a libvips blob.
class Blob {
  public:
    Blob() = default;
    explicit Blob(VipsBlob* blob) : blob_(blob) {}
    ~Blob() { reset(); }
    Blob(Blob&& other) noexcept : blob_(std::exchange(other.blob_, nullptr)) {}
    Blob& operator=(Blob&& other) noexcept {
        if (this != &other) {
            reset();
            blob_ = std::exchange(other.blob_, nullptr);
        }
        return *this;
    }
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;

    VipsBlob* get() const { return blob_; }
    std::span<const unsigned char> bytes() const {
        std::size_t size = 0;
        const void* data = vips_blob_get(blob_, &size);
        return {static_cast<const unsigned char*>(data), size};
    }
    void reset() {
        if (blob_ != nullptr) {
            vips_area_unref(VIPS_AREA(blob_));
            blob_ = nullptr;
        }
    }

  private:
    VipsBlob* blob_ = nullptr;
};

// Hands the photo's bytes to libvips without copying them; the blob frees
// them once the last loader reading them is gone.
Blob adoptBytes(PhotoBytes& photo) {
    std::size_t size = photo.size;
    unsigned char* data = photo.data.release();
    auto freeBytes = [](void* bytes, void*) -> int {
        std::free(bytes);
        return 0;
    };
    return Blob(vips_blob_new(freeBytes, data, size));
}

// What it takes to bring the decoded picture to sRGB.
enum class ColourFix {
    None,         // unprofiled or sRGB RGB, or grey: left as it is
    FromCmyk,     // CMYK, with its own profile or libvips' CMYK profile
    FromProfile,  // RGB with an embedded profile that is not sRGB
};

ColourFix colourFixFor(const VImage& header) {
    if (header.bands() == 4 || header.interpretation() == VIPS_INTERPRETATION_CMYK) {
        return ColourFix::FromCmyk;
    }
    if (header.bands() == 3 && header.get_typeof(VIPS_META_ICC_NAME) != 0) {
        std::size_t size = 0;
        const void* data = header.get_blob(VIPS_META_ICC_NAME, &size);
        if (!isSrgbProfile({static_cast<const unsigned char*>(data), size})) {
            return ColourFix::FromProfile;
        }
    }
    return ColourFix::None;
}

VImage toSrgb(const VImage& picture, ColourFix fix) {
    switch (fix) {
        case ColourFix::None:
            return picture;
        case ColourFix::FromCmyk:
            return picture.icc_transform(
                "srgb", VImage::option()->set("embedded", true)->set("input_profile", "cmyk"));
        case ColourFix::FromProfile:
            // An embedded profile that lcms cannot use falls back to sRGB,
            // which leaves the picture as it is rather than failing it.
            return picture.icc_transform(
                "srgb", VImage::option()->set("embedded", true)->set("input_profile", "srgb"));
    }
    return picture;
}

int orientationOf(const VImage& header) {
    if (header.get_typeof(VIPS_META_ORIENTATION) == 0) {
        return 1;
    }
    int orientation = header.get_int(VIPS_META_ORIENTATION);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// EXIF orientations 5 to 8 turn the picture by a quarter.
bool swapsAxes(int orientation) {
    return orientation >= 5;
}

// The JPEG shrink-on-load factor for a reduction by `factor`: the largest
// the decoder offers that still leaves the picture at least as large as the
// target, so that the final resize only ever reduces. Decoding at 1/2, 1/4 or
// 1/8 scale is done in the DCT domain by libjpeg and is far cheaper than a
// full decode followed by a resize.
int jpegShrinkFor(double factor) {
    for (int shrink : {8, 4, 2}) {
        if (factor >= shrink) {
            return shrink;
        }
    }
    return 1;
}

// Scales to exactly width x height with libvips' default kernel (lanczos3).
VImage resizeExactly(const VImage& picture, int width, int height) {
    if (picture.width() == width && picture.height() == height) {
        return picture;
    }
    VImage out = picture.resize(
        static_cast<double>(width) / picture.width(),
        VImage::option()->set("vscale", static_cast<double>(height) / picture.height()));
    // resize rounds its output size; the run relies on the exact one.
    if (out.width() > width || out.height() > height) {
        out = out.extract_area(0, 0, std::min(out.width(), width), std::min(out.height(), height));
    }
    if (out.width() < width || out.height() < height) {
        out = out.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return out;
}

VImage applyOrientation(const VImage& picture, int orientation) {
    if (orientation == 1) {
        return picture;
    }
    VImage tagged = picture.copy();
    tagged.set(VIPS_META_ORIENTATION, orientation);
    return tagged.autorot().copy_memory();
}

VipsAngle angleFor(std::int32_t code) {
    switch (code) {
        case 1:
            return VIPS_ANGLE_D90;
        case 2:
            return VIPS_ANGLE_D180;
        default:
            return VIPS_ANGLE_D270;
    }
}

using Size = VipsImageLibrary::Size;

bool operator==(const Size& a, const Size& b) {
    return a.width == b.width && a.height == b.height;
}

// The largest size inside the box with the picture's proportions, rounded;
// nothing when the picture already fits (it is never enlarged).
std::optional<Size> fitInside(Size picture, std::int32_t boxWidth, std::int32_t boxHeight) {
    auto fitted = fitIntoBox({picture.width, picture.height}, boxWidth, boxHeight);
    return fitted ? std::optional<Size>(Size{fitted->width, fitted->height}) : std::nullopt;
}

// libvips errors stay in its error buffer until cleared; a long run would
// otherwise pile them up.
MclStatus vipsFailure(MclStatus status) {
    vips_error_clear();
    return status;
}

// A libvips error tells its cause only in its text. Memory running out is
// told apart so that a photo is not called corrupt for it.
MclStatus vipsFailure(const VError& error, MclStatus status) {
    bool memory = std::string_view(error.what()).find("out of memory") != std::string_view::npos;
    return vipsFailure(memory ? MclStatus::OutOfMemory : status);
}

}  // namespace

namespace {

// One JPEG encoding of a picture held in memory: baseline with optimised
// Huffman tables and no metadata at all (no EXIF with GPS position or camera,
// no ICC profile: the picture is sRGB). Colour is sampled at half resolution
// (4:2:0) at every quality, as libjpeg does by default and cameras do: it
// keeps files small, which is what a size limit asks for.
struct Encoding {
    std::vector<unsigned char> bytes;
    MclStatus status = MclStatus::Ok;
};

Encoding encodeJpeg(const VImage& picture, int quality) {
    Encoding encoding;
    try {
        // The picture is kept in memory as 8-bit grey or RGB: libjpeg reads
        // its rows where they are, without a libvips pipeline per encode.
        VipsImage* image = picture.get_image();
        if (picture.format() == VIPS_FORMAT_UCHAR &&
            (picture.bands() == 1 || picture.bands() == 3) &&
            vips_image_get_data(image) != nullptr) {
            JpegEncoding jpeg = encodeBaselineJpeg(
                static_cast<const unsigned char*>(vips_image_get_data(image)), picture.width(),
                picture.height(), picture.bands(), VIPS_IMAGE_SIZEOF_LINE(image), quality);
            encoding.status = jpeg.ok ? MclStatus::Ok : MclStatus::EncodeError;
            encoding.bytes = std::move(jpeg.bytes);
            return encoding;
        }
        Blob blob(picture.jpegsave_buffer(VImage::option()
                                              ->set("Q", quality)
                                              ->set("optimize_coding", true)
                                              ->set("interlace", false)
                                              ->set("strip", true)
                                              ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)));
        encoding.bytes.assign(blob.bytes().begin(), blob.bytes().end());
    } catch (const VError& error) {
        encoding.status = vipsFailure(error, MclStatus::EncodeError);
    } catch (const std::bad_alloc&) {
        encoding.status = vipsFailure(MclStatus::OutOfMemory);
    }
    return encoding;
}

// Encodes at `quality` and, on a second thread at the same time, at the next
// lower quality, which the size loop asks for next when the file is still
// too large. The encoder runs on one core; this keeps the other one busy.
std::pair<Encoding, Encoding> encodeWithNextLower(const VImage& picture, int quality) {
    std::future<Encoding> lower = std::async(std::launch::async, [picture, quality] {
        Encoding encoding = encodeJpeg(picture, quality - 1);
        vips_thread_shutdown();
        return encoding;
    });
    Encoding encoding = encodeJpeg(picture, quality);
    return {std::move(encoding), lower.get()};
}

}  // namespace

struct VipsImageLibrary::Image {
    Blob source;  // the photo's bytes until it is decoded
    JpegHeader header;
    int orientation = 1;
    ColourFix colour = ColourFix::None;
    std::optional<VImage> picture;  // decoded: upright, sRGB, in memory
    // What an operation on an image without a photo reports: NoImage, or
    // the failure of the decode that emptied it.
    MclStatus empty = MclStatus::NoImage;
    // Writes of the current picture, the last quality written, and the
    // encoding of the next lower quality made ahead of time.
    int writes = 0;
    int lastQuality = 0;
    std::optional<std::pair<int, Encoding>> ahead;
    // The bytes of the last encode, until they are written or replaced.
    std::optional<std::vector<unsigned char>> encoded;
    // errno of the last file operation that failed.
    int lastErrno = 0;
    // Where the photo came from, and the resample already applied when it
    // was read ahead.
    std::string path;
    FileIdentity identity;
    std::optional<ResamplePlan> resampledAhead;

    void setPicture(VImage decoded) {
        picture = std::move(decoded);
        forgetWrites();
    }
    void forgetWrites() {
        writes = 0;
        lastQuality = 0;
        ahead.reset();
        encoded.reset();
    }

    bool holdsPhoto() const { return picture.has_value() || source.get() != nullptr; }

    Size size() const {
        if (picture) {
            return {picture->width(), picture->height()};
        }
        if (source.get() == nullptr) {
            return {};
        }
        return swapsAxes(orientation) ? Size{header.height, header.width}
                                      : Size{header.width, header.height};
    }

    void clear(MclStatus why) {
        source.reset();
        picture.reset();
        forgetWrites();
        path.clear();
        identity = {};
        resampledAhead.reset();
        header = {};
        orientation = 1;
        colour = ColourFix::None;
        empty = why;
    }
};

bool initVips() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (VIPS_INIT("fotobatch") != 0) {
            vips_error_clear();
            return;
        }
        // The operation cache would keep big buffers alive and could hand
        // back a stale result for a buffer address that is used again.
        vips_cache_set_max(0);
        // One libvips worker per pipeline. The library runs its own work in
        // parallel (photos read ahead, the next quality encoded alongside),
        // and with several workers libvips 8.14 can lose a decode error in
        // a sequential read, letting a damaged photo through as a picture.
        vips_concurrency_set(1);
        vips_block_untrusted_set(TRUE);
        // Photos come in only as JPEG bytes in memory; no other loader, and
        // no loader that opens a file by name, may ever run.
        vips_operation_block_set("VipsForeignLoad", TRUE);
        vips_operation_block_set("VipsForeignLoadJpegBuffer", FALSE);
        // What goes wrong with a photo reaches the user as an operation's
        // status and a log line; libvips' own warnings ("unknown EXIF
        // resolution unit") would only clutter the terminal.
        g_log_set_handler(
            "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        ready = true;
    });
    return ready;
}

VipsImageLibrary::VipsImageLibrary(ImageLimits limits) : limits_(limits) {
    initVips();
}

VipsImageLibrary::~VipsImageLibrary() = default;

VipsImageLibrary::Image* VipsImageLibrary::find(ImageHandle image) {
    auto found = images_.find(image);
    return found == images_.end() ? nullptr : found->second.get();
}

ImageHandle VipsImageLibrary::MclImgCreate() {
    if (!initVips() || nextHandle_ == std::numeric_limits<ImageHandle>::max()) {
        return 0;
    }
    try {
        ImageHandle handle = nextHandle_;
        images_.emplace(handle, std::make_unique<Image>());
        ++nextHandle_;
        return handle;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

struct VipsImageLibrary::ReadAhead {
    struct Prepared {
        std::unique_ptr<Image> image;  // read, and resampled as last asked
        MclStatus readStatus = MclStatus::NoImage;
    };
    std::string path;
    std::future<Prepared> ready;  // made on another thread
};

MclStatus VipsImageLibrary::MclSimpleReadImage(const std::string& path, std::int32_t flags,
                                               ImageHandle handle) {
    Image* image = find(handle);
    if (image == nullptr) {
        return MclStatus::BadHandle;
    }
    if (image->writes > 0) {
        lastPictureStepped_ = image->writes > 1;
    }
    // The previous photo goes first: its memory is not needed any more, and
    // a failed read must not leave it to be written under the new name.
    image->clear(MclStatus::NoImage);
    if (flags != 0) {
        return MclStatus::InvalidArgument;
    }
    // Photos read ahead for another path than this one were not taken in
    // time: they are waited for and dropped.
    while (!readAhead_.empty() && readAhead_.front()->path != path) {
        readAhead_.pop_front();
    }
    if (!readAhead_.empty()) {
        std::unique_ptr<ReadAhead> ahead = std::move(readAhead_.front());
        readAhead_.pop_front();
        ReadAhead::Prepared prepared = ahead->ready.get();
        // Taken only while the file is still the one read: a photo written
        // over it since (the target being the source folder) is read anew.
        if (prepared.image && ahead->path == path && prepared.image->identity.size >= 0 &&
            identityOf(path) == prepared.image->identity) {
            images_[handle] = std::move(prepared.image);
            return prepared.readStatus;
        }
    }
    return readPhoto(*image, path, limits_);
}

MclStatus VipsImageLibrary::readPhoto(Image& image, const std::string& path,
                                      const ImageLimits& limits) {
    image.path = path;
    try {
        PhotoBytes photo = readPhotoFile(path, limits.maxFileBytes);
        if (photo.status != MclStatus::Ok) {
            image.lastErrno = photo.error;
            return photo.status;
        }
        image.identity = photo.identity;
        JpegHeaderResult checked = readJpegHeader(photo.bytes(), limits.maxPixels, limits.maxScans);
        if (checked.status != MclStatus::Ok) {
            return checked.status;
        }
        Blob source = adoptBytes(photo);
        // Header only: nothing is decoded until an operation needs pixels.
        VImage header = VImage::jpegload_buffer(
            source.get(), VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
        if (header.width() != checked.header.width || header.height() != checked.header.height) {
            return MclStatus::Corrupt;
        }
        image.orientation = orientationOf(header);
        image.colour = colourFixFor(header);
        image.header = checked.header;
        image.source = std::move(source);
        return MclStatus::Ok;
    } catch (const VError& error) {
        image.clear(MclStatus::NoImage);
        return vipsFailure(error, MclStatus::Corrupt);
    } catch (const std::bad_alloc&) {
        image.clear(MclStatus::NoImage);
        return vipsFailure(MclStatus::OutOfMemory);
    }
}

MclStatus VipsImageLibrary::decode(Image& image, const std::optional<Size>& target) {
    try {
        const JpegHeader& header = image.header;
        const bool swap = swapsAxes(image.orientation);
        int shrink = 1;
        Size stored{header.width, header.height};
        if (target) {
            stored = swap ? Size{target->height, target->width} : *target;
            double factor = std::min(static_cast<double>(header.width) / stored.width,
                                     static_cast<double>(header.height) / stored.height);
            shrink = jpegShrinkFor(factor);
        }
        VImage picture =
            VImage::jpegload_buffer(image.source.get(), VImage::option()
                                                            ->set("shrink", shrink)
                                                            ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                            ->set("fail_on", VIPS_FAIL_ON_ERROR));
        if (target) {
            picture = resizeExactly(picture, stored.width, stored.height);
        }
        // On the small picture, before it is kept.
        picture = toSrgb(picture, image.colour);
        // One decode, run through libvips' threads; turning needs random
        // access, which the sequential load does not give.
        picture = applyOrientation(picture.copy_memory(), image.orientation);
        image.setPicture(std::move(picture));
        image.source.reset();
        return MclStatus::Ok;
    } catch (const VError& error) {
        MclStatus status = vipsFailure(error, MclStatus::Corrupt);
        image.clear(status);
        return status;
    } catch (const std::bad_alloc&) {
        image.clear(MclStatus::OutOfMemory);
        return vipsFailure(MclStatus::OutOfMemory);
    }
}

MclStatus VipsImageLibrary::MclImgResampleToFit(ImageHandle handle, std::int32_t width,
                                                std::int32_t height, std::int32_t reserved1,
                                                std::int32_t reserved2) {
    Image* image = find(handle);
    if (image == nullptr) {
        return MclStatus::BadHandle;
    }
    if (reserved1 != 0 || reserved2 != 0) {
        return MclStatus::InvalidArgument;
    }
    if (width < 1 || height < 1) {
        return MclStatus::InvalidSize;
    }
    return resample(*image, ResamplePlan{true, width, height});
}

MclStatus VipsImageLibrary::MclImgResample(ImageHandle handle, std::int32_t width,
                                           std::int32_t height) {
    Image* image = find(handle);
    if (image == nullptr) {
        return MclStatus::BadHandle;
    }
    if (width < 1 || height < 1) {
        return MclStatus::InvalidSize;
    }
    return resample(*image, ResamplePlan{false, width, height});
}

MclStatus VipsImageLibrary::resample(Image& image, const ResamplePlan& plan) {
    lastPlan_ = plan;
    if (image.resampledAhead) {
        const bool done = *image.resampledAhead == plan;
        image.resampledAhead.reset();
        if (done) {
            return image.holdsPhoto() ? MclStatus::Ok : image.empty;
        }
        // Read ahead for another resample: read again and do this one.
        const std::string path = image.path;
        image.clear(MclStatus::NoImage);
        if (MclStatus read = readPhoto(image, path, limits_); read != MclStatus::Ok) {
            return read;
        }
    }
    if (!image.holdsPhoto()) {
        return image.empty;
    }
    return applyPlan(image, plan, limits_);
}

MclStatus VipsImageLibrary::applyPlan(Image& image, const ResamplePlan& plan,
                                      const ImageLimits& limits) {
    if (!plan.fit) {
        return resizeTo(image, Size{plan.width, plan.height}, limits);
    }
    std::optional<Size> target = fitInside(image.size(), plan.width, plan.height);
    return target ? resizeTo(image, *target, limits) : MclStatus::Ok;
}

// Photos read ahead at most: enough to keep both cores decoding while the
// size loops of the photos before them are short.
constexpr std::size_t kReadAheadDepth = 3;

void VipsImageLibrary::MclImgReadAhead(ImageHandle handle, const std::string& path) {
    // Only a decode is worth doing ahead, and only a resample says at which
    // size: without one the hint is left alone.
    if (find(handle) == nullptr || !lastPlan_) {
        return;
    }
    for (const auto& queued : readAhead_) {
        if (queued->path == path) {
            return;
        }
    }
    if (readAhead_.size() >= kReadAheadDepth) {
        return;
    }
    auto ahead = std::make_unique<ReadAhead>();
    ahead->path = path;
    try {
        ahead->ready = std::async(std::launch::async, [path, plan = *lastPlan_, limits = limits_] {
            ReadAhead::Prepared prepared;
            try {
                prepared.image = std::make_unique<Image>();
                prepared.readStatus = readPhoto(*prepared.image, path, limits);
                if (prepared.readStatus == MclStatus::Ok) {
                    // A failed decode empties the image and drops its
                    // identity, so the photo is read again when asked for.
                    (void)applyPlan(*prepared.image, plan, limits);
                    prepared.image->resampledAhead = plan;
                }
            } catch (const std::bad_alloc&) {
                prepared.image.reset();
            }
            vips_thread_shutdown();
            return prepared;
        });
    } catch (const std::system_error&) {
        return;  // no thread to spare: the photo is read when it is asked for
    }
    readAhead_.push_back(std::move(ahead));
}

MclStatus VipsImageLibrary::resizeTo(Image& image, Size target, const ImageLimits& limits) {
    // An enlargement is bounded like a read: no picture bigger than a photo
    // the library would accept.
    if (static_cast<std::uint64_t>(target.width) * static_cast<std::uint64_t>(target.height) >
        limits.maxPixels) {
        return MclStatus::InvalidSize;
    }
    if (image.size() == target) {
        return MclStatus::Ok;
    }
    if (!image.picture) {
        return decode(image, target);
    }
    try {
        image.setPicture(resizeExactly(*image.picture, target.width, target.height).copy_memory());
        return MclStatus::Ok;
    } catch (const VError&) {
        // The picture is in memory, so this is not the photo's fault.
        return vipsFailure(MclStatus::OutOfMemory);
    } catch (const std::bad_alloc&) {
        return vipsFailure(MclStatus::OutOfMemory);
    }
}

MclStatus VipsImageLibrary::MclImgRotate(ImageHandle handle, std::int32_t code) {
    Image* image = find(handle);
    if (image == nullptr) {
        return MclStatus::BadHandle;
    }
    if (code < 1 || code > 3) {
        return MclStatus::InvalidArgument;
    }
    if (!image->holdsPhoto()) {
        return image->empty;
    }
    if (!image->picture) {
        if (MclStatus decoded = decode(*image, std::nullopt); decoded != MclStatus::Ok) {
            return decoded;
        }
    }
    try {
        image->setPicture(image->picture->rot(angleFor(code)).copy_memory());
        return MclStatus::Ok;
    } catch (const VError&) {
        return vipsFailure(MclStatus::OutOfMemory);
    } catch (const std::bad_alloc&) {
        return vipsFailure(MclStatus::OutOfMemory);
    }
}

MclStatus VipsImageLibrary::encodeHeld(Image& image, double quality) {
    image.encoded.reset();
    if (std::isnan(quality)) {
        return MclStatus::InvalidArgument;
    }
    if (!image.holdsPhoto()) {
        return image.empty;
    }
    const auto q = static_cast<int>(std::lround(std::clamp(quality, 1.0, 100.0)));
    if (!image.picture) {
        if (MclStatus decoded = decode(image, std::nullopt); decoded != MclStatus::Ok) {
            return decoded;
        }
    }
    Encoding encoded;
    if (image.ahead && image.ahead->first == q) {
        encoded = std::move(image.ahead->second);
        image.ahead.reset();
    } else {
        image.ahead.reset();
        // The size loop encodes the same picture again one quality lower.
        // Once a picture has been encoded twice, or when the last picture
        // needed more than one encode, the next lower quality is encoded
        // alongside.
        const bool stepping = image.writes > 0 ? q == image.lastQuality - 1 : lastPictureStepped_;
        if (stepping && q > 1) {
            auto [now, next] = encodeWithNextLower(*image.picture, q);
            encoded = std::move(now);
            image.ahead.emplace(q - 1, std::move(next));
        } else {
            encoded = encodeJpeg(*image.picture, q);
        }
    }
    ++image.writes;
    image.lastQuality = q;
    if (encoded.status != MclStatus::Ok) {
        return encoded.status;
    }
    image.encoded = std::move(encoded.bytes);
    return MclStatus::Ok;
}

MclStatus VipsImageLibrary::writeHeld(Image& image, const std::string& path) {
    if (!image.encoded) {
        return MclStatus::NoImage;
    }
    if (path.empty() || path.find('\0') != std::string::npos) {
        image.lastErrno = EINVAL;
        return MclStatus::WriteError;
    }
    // libvips never writes the file itself: a save whose output is its own
    // input would truncate the source, and a failed one would leave half a
    // file.
    try {
        if (FileResult written = writeFileAtomically(path, *image.encoded); !written) {
            image.lastErrno = written.error;
            return MclStatus::WriteError;
        }
    } catch (const std::bad_alloc&) {
        return MclStatus::OutOfMemory;
    }
    return MclStatus::Ok;
}

MclStatus VipsImageLibrary::MclSimpleWriteImage(ImageHandle handle, const std::string& path,
                                                std::int32_t format, double quality) {
    Image* image = find(handle);
    if (image == nullptr) {
        return MclStatus::BadHandle;
    }
    if (format != kMclFormatJpeg) {
        return MclStatus::InvalidArgument;
    }
    if (MclStatus encoded = encodeHeld(*image, quality); encoded != MclStatus::Ok) {
        return encoded;
    }
    MclStatus written = writeHeld(*image, path);
    image->encoded.reset();
    return written;
}

MclStatus VipsImageLibrary::MclImgEncode(ImageHandle handle, double quality, std::int64_t& size) {
    size = 0;
    Image* image = find(handle);
    if (image == nullptr) {
        return MclStatus::BadHandle;
    }
    MclStatus encoded = encodeHeld(*image, quality);
    if (encoded == MclStatus::Ok) {
        size = static_cast<std::int64_t>(image->encoded->size());
    }
    return encoded;
}

MclStatus VipsImageLibrary::MclImgWriteEncoded(ImageHandle handle, const std::string& path) {
    Image* image = find(handle);
    return image == nullptr ? MclStatus::BadHandle : writeHeld(*image, path);
}

int VipsImageLibrary::MclImgLastErrno(ImageHandle handle) {
    Image* image = find(handle);
    return image == nullptr ? 0 : image->lastErrno;
}

void VipsImageLibrary::MclImgFree(ImageHandle handle) {
    readAhead_.clear();
    images_.erase(handle);
}

MclStatus VipsImageLibrary::MclImgGetSize(ImageHandle handle, std::int32_t& width,
                                          std::int32_t& height) {
    width = height = 0;
    Image* image = find(handle);
    if (image == nullptr) {
        return MclStatus::BadHandle;
    }
    if (!image->holdsPhoto()) {
        return image->empty;
    }
    // A photo resampled while it was read ahead stands as read until the run
    // asks for that resample.
    const JpegHeader& read = image->header;
    Size size = !image->resampledAhead          ? pictureSize(handle)
                : swapsAxes(image->orientation) ? Size{read.height, read.width}
                                                : Size{read.width, read.height};
    width = size.width;
    height = size.height;
    return MclStatus::Ok;
}

VipsImageLibrary::Size VipsImageLibrary::pictureSize(ImageHandle handle) {
    Image* image = find(handle);
    return image == nullptr ? Size{} : image->size();
}

}  // namespace fb
