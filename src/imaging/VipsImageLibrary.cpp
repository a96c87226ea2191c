// The image library. A read checks the photo whole (its markers and every
// bit of its compressed data) and keeps its bytes; the decode waits for the
// first operation that needs pixels, so that a resample can decode at a JPEG
// shrink factor and a turn can decode straight into the turned picture.
// libjpeg-turbo decodes strictly, strip by strip; libvips resizes and
// converts colour on the way, reading the strips as a sequential source, so
// only the finished picture is ever held whole. It is kept upright, in sRGB
// and in memory, so every further write (the size loop) encodes it again
// without touching the source.
#include "VipsImageLibrary.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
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
#include "CodecStatus.h"
#include "ImageFormats.h"
#include "JpegDecoder.h"
#include "JpegEncoder.h"
#include "JpegHeader.h"
#include "JpegSizeLoop.h"
#include "JpegStreamCheck.h"
#include "Metadata.h"
#include "PhotoFile.h"
#include "PictureDecode.h"
#include "PictureFit.h"
#include "VipsStart.h"

namespace fb {

using vips::VError;
using vips::VImage;

namespace {

using Size = VipsImageLibrary::Size;

// The largest size inside the box with the picture's proportions, rounded;
// nothing when the picture already fits (it is never enlarged).
std::optional<Size> fitInside(Size picture, std::int32_t boxWidth, std::int32_t boxHeight) {
    return fitIntoBox(picture, boxWidth, boxHeight);
}

// One JPEG encoding of a picture held in memory: baseline with optimised
// Huffman tables and no metadata at all (no EXIF with GPS position or camera,
// no ICC profile: the picture is sRGB). Colour is sampled at half resolution
// (4:2:0) at every quality, as libjpeg does by default and cameras do: it
// keeps files small, which is what a size limit asks for.
struct Encoding {
    EncodedBytes bytes;
    MclStatus status = MclStatus::Ok;
};

Encoding encodeJpeg(const VImage& picture, int quality,
                    std::span<const JpegSegment> segments = {}) {
    Encoding encoding;
    VipsImage* image = picture.get_image();
    const void* data = vips_image_get_data(image);
    if (picture.format() != VIPS_FORMAT_UCHAR || (picture.bands() != 1 && picture.bands() != 3) ||
        data == nullptr) {
        encoding.status = MclStatus::EncodeError;
        return encoding;
    }
    JpegEncoding jpeg = encodeBaselineJpeg(
        static_cast<const unsigned char*>(data), picture.width(), picture.height(), picture.bands(),
        VIPS_IMAGE_SIZEOF_LINE(image), quality, HuffmanPasses::Auto, segments);
    if (!jpeg.ok) {
        encoding.status =
            mentionsMemory(jpeg.error) ? MclStatus::OutOfMemory : MclStatus::EncodeError;
        return encoding;
    }
    encoding.bytes = std::move(jpeg.bytes);
    return encoding;
}

// Encodes at `quality` and, on a second thread at the same time, at the next
// lower quality, which the size loop asks for next when the file is still
// too large. The encoder runs on one core; this keeps the other one busy.
std::pair<Encoding, Encoding> encodeWithNextLower(const VImage& picture, int quality,
                                                  std::span<const JpegSegment> segments) {
    std::future<Encoding> lower = std::async(std::launch::async, [picture, quality, segments] {
        Encoding encoding = encodeJpeg(picture, quality - 1, segments);
        vips_thread_shutdown();
        return encoding;
    });
    Encoding encoding = encodeJpeg(picture, quality, segments);
    return {std::move(encoding), lower.get()};
}

// The next lower quality is encoded alongside only for pictures whose two
// encodings at once cost little memory.
constexpr std::uint64_t kEncodeAheadMaxPixels = 32'000'000;

}  // namespace

// Memory that photos read ahead may take, shared with their threads.
// Memory shared by the images at work and the photos read ahead. The image
// made first (the lowest handle) is the photo the run waits for: it takes
// what it needs and never waits. Every other image, and what is read ahead,
// may hold together at most `others`, and everything together at most
// `total`; an image that needs more waits until the images before it give
// memory back or are freed, or until it is the first itself.
class VipsImageLibrary::MemoryBudget {
  public:
    MemoryBudget(std::uint64_t others, std::uint64_t total) : others_(others), total_(total) {}

    // Lets the images beside the first hold `others` together, and all of
    // them `total`, when that is more than now.
    void widen(std::uint64_t others, std::uint64_t total) {
        std::lock_guard lock(mutex_);
        others_ = std::max(others_, others);
        total_ = std::max(total_, total);
        changed_.notify_all();
    }

    // For reading ahead: holds `bytes` more when they fit now.
    bool reserve(std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        if (!fits(bytes, 0)) {
            return false;
        }
        used_ += bytes;
        notePeak();
        return true;
    }
    void release(std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        used_ -= std::min(bytes, used_);
        changed_.notify_all();
    }
    std::uint64_t used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }

    void enter(ImageHandle image) {
        std::lock_guard lock(mutex_);
        held_.emplace(image, 0);
    }
    void leave(ImageHandle image) {
        std::lock_guard lock(mutex_);
        held_.erase(image);
        changed_.notify_all();
    }
    // `image` holds `bytes` from now on; more than before waits until it
    // fits, unless it is the first image.
    void hold(ImageHandle image, std::uint64_t bytes) {
        std::unique_lock lock(mutex_);
        auto entry = held_.find(image);
        if (entry == held_.end()) {
            return;
        }
        if (bytes > entry->second) {
            changed_.wait(lock, [&] {
                return held_.begin()->first == image || fits(bytes - entry->second, image);
            });
        } else {
            changed_.notify_all();
        }
        entry->second = bytes;
        notePeak();
    }
    // The most held at once so far.
    std::uint64_t peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }

  private:
    void notePeak() {
        std::uint64_t all = used_;
        for (const auto& entry : held_) {
            all += entry.second;
        }
        peak_ = std::max(peak_, all);
    }

    // Whether `more` bytes for `image` (0: for reading ahead) fit beside
    // what is held.
    bool fits(std::uint64_t more, ImageHandle image) const {
        std::uint64_t all = used_ + more;
        std::uint64_t others = used_ + more;
        for (const auto& [handle, bytes] : held_) {
            all += bytes;
            if (handle != held_.begin()->first) {
                others += bytes;
            }
        }
        (void)image;
        return others <= others_ && all <= total_;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t others_;
    std::uint64_t total_;
    std::uint64_t used_ = 0;                     // read ahead
    std::map<ImageHandle, std::uint64_t> held_;  // by the images at work
    std::uint64_t peak_ = 0;
};

namespace {

// Bytes held against a budget, given back when it goes.
class Reservation {
  public:
    Reservation() = default;
    explicit Reservation(std::shared_ptr<VipsImageLibrary::MemoryBudget> budget)
        : budget_(std::move(budget)) {}
    ~Reservation() { drop(held_); }
    Reservation(Reservation&& other) noexcept
        : budget_(std::move(other.budget_)), held_(std::exchange(other.held_, 0)) {}
    Reservation& operator=(Reservation&& other) noexcept {
        if (this != &other) {
            drop(held_);
            budget_ = std::move(other.budget_);
            held_ = std::exchange(other.held_, 0);
        }
        return *this;
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    bool add(std::uint64_t bytes) {
        if (budget_ == nullptr || !budget_->reserve(bytes)) {
            return false;
        }
        held_ += bytes;
        return true;
    }
    void drop(std::uint64_t bytes) {
        bytes = std::min(bytes, held_);
        if (budget_ != nullptr && bytes > 0) {
            budget_->release(bytes);
        }
        held_ -= bytes;
    }
    // Holds exactly `bytes` from now on (never more than before).
    void keep(std::uint64_t bytes) { drop(held_ > bytes ? held_ - bytes : 0); }

  private:
    std::shared_ptr<VipsImageLibrary::MemoryBudget> budget_;
    std::uint64_t held_ = 0;
};

}  // namespace

struct VipsImageLibrary::Image {
    ImageHandle handle = 0;  // its own, for the memory budget
    PhotoBuffer source;      // the photo's bytes, until it is decoded for good
    std::size_t sourceSize = 0;
    JpegHeader header;
    JpegInfo info;
    ColourFix colour = ColourFix::None;
    std::optional<VImage> picture;  // decoded: upright, sRGB, in memory
    // How the picture came from the source: the upright size it was decoded
    // at (none: full size), the quarter turns made on the way, and whether
    // it was changed in memory since.
    std::optional<Size> decodedAt;
    int turns = 0;
    bool changedInMemory = false;
    // What an operation on an image without a photo reports: NoImage, or
    // the failure of the decode that emptied it.
    MclStatus empty = MclStatus::NoImage;
    // Writes of the current picture, the last quality written, and the
    // encoding of the next lower quality made ahead of time.
    int writes = 0;
    int lastQuality = 0;
    std::optional<std::pair<int, Encoding>> ahead;
    // The bytes of the last encode, until they are written or replaced.
    std::optional<EncodedBytes> encoded;
    // errno of the last file operation that failed.
    int lastErrno = 0;
    // Where the photo came from, and the resample already applied when it
    // was read ahead.
    std::string path;
    FileIdentity identity;
    std::optional<ResamplePlan> resampledAhead;
    // The read's flags; a photo of another format and its header; the
    // metadata the written file keeps, when asked to keep it.
    std::int32_t readFlags = 0;
    PhotoFormat format = PhotoFormat::Jpeg;
    OtherHeader other;
    std::optional<PhotoMetadata> metadata;

    // The coefficients the stream check kept for a decode at the size the
    // run was resampling to, until that decode.
    JpegCoefficients kept;

    std::span<const unsigned char> sourceBytes() const { return {source.get(), sourceSize}; }
    void dropSource() {
        source.reset();
        sourceSize = 0;
        kept = {};
    }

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

    bool holdsPhoto() const { return picture.has_value() || source != nullptr; }

    Size size() const {
        if (picture) {
            return {picture->width(), picture->height()};
        }
        if (source == nullptr) {
            return {};
        }
        return swapsAxes(info.orientation) ? Size{header.height, header.width}
                                           : Size{header.width, header.height};
    }

    // What the image holds in memory now.
    std::uint64_t bytesHeld() const {
        std::uint64_t bytes = sourceSize + kept.bytes();
        if (picture) {
            bytes += pictureBytes(*picture);
        }
        if (encoded) {
            bytes += encoded->size();
        }
        if (ahead) {
            bytes += ahead->second.bytes.size();
        }
        return bytes;
    }

    void clear(MclStatus why) {
        dropSource();
        picture.reset();
        decodedAt.reset();
        turns = 0;
        changedInMemory = false;
        forgetWrites();
        path.clear();
        identity = {};
        resampledAhead.reset();
        header = {};
        info = {};
        colour = ColourFix::None;
        format = PhotoFormat::Jpeg;
        other = {};
        metadata.reset();
        empty = why;
    }
};

SizeLoopOptions sizeLoopOptionsFromEnvironment() {
    SizeLoopOptions options;
    const char* loop = std::getenv("FOTOBATCH_SIZE_LOOP");
    options.literal = loop != nullptr && std::string_view(loop) == "literal";
    return options;
}

VipsImageLibrary::VipsImageLibrary(ImageLimits limits)
    : limits_(limits),
      sizeLoop_(sizeLoopOptionsFromEnvironment()),
      budget_(std::make_shared<MemoryBudget>(limits.readAheadBytes,
                                             limits.readAheadWithCurrentBytes)) {}

VipsImageLibrary::~VipsImageLibrary() = default;

VipsImageLibrary::Image* VipsImageLibrary::find(ImageHandle image) {
    std::lock_guard lock(mutex_);
    auto found = images_.find(image);
    return found == images_.end() ? nullptr : found->second.get();
}

void VipsImageLibrary::settle(const Image& image) {
    budget_->hold(image.handle, image.bytesHeld());
}

ImageHandle VipsImageLibrary::MclImgCreate() {
    if (!initVips() || nextHandle_ == std::numeric_limits<ImageHandle>::max()) {
        return 0;
    }
    try {
        std::lock_guard lock(mutex_);
        ImageHandle handle = nextHandle_;
        auto image = std::make_unique<Image>();
        image->handle = handle;
        images_.emplace(handle, std::move(image));
        budget_->enter(handle);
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
        Reservation reservation;  // what it holds against the budget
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
    settle(*image);
    if ((flags & ~kMclReadFlags) != 0) {
        return MclStatus::InvalidArgument;
    }
    readFlags_ = flags;
    std::unique_ptr<ReadAhead> ahead;
    {
        // Photos read ahead for another path than this one were not taken
        // in time: they are waited for and dropped.
        std::lock_guard lock(mutex_);
        while (!readAhead_.empty() && readAhead_.front()->path != path) {
            readAhead_.pop_front();
        }
        if (!readAhead_.empty()) {
            ahead = std::move(readAhead_.front());
            readAhead_.pop_front();
        }
    }
    if (ahead) {
        ReadAhead::Prepared prepared = ahead->ready.get();
        // Taken only while the file is still the one read: a photo written
        // over it since (the target being the source folder) is read anew.
        if (prepared.image && ahead->path == path && prepared.image->identity.size >= 0 &&
            prepared.image->readFlags == flags && identityOf(path) == prepared.image->identity) {
            prepared.image->handle = handle;
            settle(*prepared.image);
            std::lock_guard lock(mutex_);
            images_[handle] = std::move(prepared.image);
            return prepared.readStatus;
        }
    }
    // The file's bytes are the first thing the read holds.
    const std::int64_t fileSize = identityOf(path).size;
    budget_->hold(handle, static_cast<std::uint64_t>(std::max<std::int64_t>(0, fileSize)));
    std::optional<ResamplePlan> plan;
    {
        std::lock_guard lock(mutex_);
        plan = lastPlan_;
    }
    MclStatus read = readPhoto(*image, path, limits_, flags, plan);
    settle(*image);
    return read;
}

namespace {

// The scale whose coefficients are worth keeping from a photo's check: the
// one a decode for `plan` will use, when they fit within the limit (a larger
// photo's decode reads its stream again); 0 when none. The EXIF orientation
// is not read yet, so the plan is taken both ways up.
template <typename Plan>
int scaleToKeep(const JpegHeader& header, const std::optional<Plan>& plan,
                const ImageLimits& limits) {
    if (!plan) {
        return 0;
    }
    int shrink = 8;
    for (int orientation : {1, 6}) {
        const Size upright = swapsAxes(orientation) ? Size{header.height, header.width}
                                                    : Size{header.width, header.height};
        const std::optional<Size> target =
            plan->fit ? fitInside(upright, plan->width, plan->height)
                      : std::optional<Size>(Size{plan->width, plan->height});
        shrink = std::min(shrink, jpegShrinkForTarget(header, orientation, target));
    }
    const std::uint64_t blocks = header.coefficientBytes / 128;
    return coefficientBytesFor(blocks, coefficientsReadAtShrink(header, shrink)) <=
                   limits.keptCoefficientBytes
               ? shrink
               : 0;
}

}  // namespace

MclStatus VipsImageLibrary::readPhoto(Image& image, const std::string& path,
                                      const ImageLimits& limits, std::int32_t flags,
                                      const std::optional<ResamplePlan>& plan) {
    image.path = path;
    image.readFlags = flags;
    try {
        PhotoBytes photo = readPhotoFile(path, limits.maxFileBytes);
        if (photo.status != MclStatus::Ok) {
            image.lastErrno = photo.error;
            return photo.status;
        }
        image.identity = photo.identity;
        if ((flags & kMclReadOtherFormats) != 0) {
            const auto bytes = photo.bytes();
            const PhotoFormat format =
                sniffPhotoFormat(bytes.first(std::min(bytes.size(), kSniffBytes)));
            if (isOtherFormat(format)) {
                const MclStatus read = readOtherPhoto(image, bytes, limits, flags);
                if (read == MclStatus::Ok) {
                    image.sourceSize = photo.size;
                    image.source = std::move(photo.data);
                }
                return read;
            }
            if (format == PhotoFormat::Unknown &&
                !(bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8)) {
                return MclStatus::UnsupportedFormat;
            }
        }
        JpegHeaderResult checked = readJpegHeader(photo.bytes(), limits.maxPixels, limits.maxScans);
        if (checked.status != JpegStatus::Ok) {
            return toMclStatus(checked.status);
        }
        // Every bit of the compressed data, before anything is decoded: a
        // damaged photo fails here, in a fraction of a decode's time. What
        // the decode will read is kept on the way.
        JpegCoefficients kept;
        kept.scale = scaleToKeep(checked.header, plan, limits);
        kept.maxBytes = limits.keptCoefficientBytes;
        if (JpegStreamCheck stream =
                checkJpegStream(photo.bytes(), nullptr, kept.scale != 0 ? &kept : nullptr);
            stream.status != JpegStatus::Ok) {
            return toMclStatus(stream.status);
        } else if (!stream.betweenSegments.empty()) {
            // From here on the photo is the stream libjpeg reads: the bytes
            // it would skip between segments are gone, and a warning of
            // extraneous data anywhere else still fails it.
            photo.size = dropBytesBetweenSegments({photo.data.get(), photo.size}, stream);
        }
        JpegDecoder decoder;
        if (JpegStatus opened = decoder.open(photo.bytes()); opened != JpegStatus::Ok) {
            return toMclStatus(opened);
        }
        if (decoder.info().width != checked.header.width ||
            decoder.info().height != checked.header.height) {
            return MclStatus::Corrupt;
        }
        image.info = decoder.info();
        image.colour = colourFixFor(image.info);
        image.header = checked.header;
        if ((flags & kMclReadKeepMetadata) != 0) {
            image.metadata = readJpegMetadata(photo.bytes(), (flags & kMclReadKeepGps) != 0);
        }
        image.sourceSize = photo.size;
        image.source = std::move(photo.data);
        image.kept = std::move(kept);
        return MclStatus::Ok;
    } catch (const std::bad_alloc&) {
        image.clear(MclStatus::NoImage);
        return MclStatus::OutOfMemory;
    }
}

MclStatus VipsImageLibrary::readOtherPhoto(Image& image, std::span<const unsigned char> bytes,
                                           const ImageLimits& limits, std::int32_t flags) {
    OtherHeader other;
    PhotoMetadata metadata;
    const bool keep = (flags & kMclReadKeepMetadata) != 0;
    const MclStatus read = readOtherHeader(
        bytes, sniffPhotoFormat(bytes.first(std::min(bytes.size(), kSniffBytes))), limits.maxPixels,
        other, keep ? &metadata : nullptr, (flags & kMclReadKeepGps) != 0);
    if (read != MclStatus::Ok) {
        return read;
    }
    // Held like a JPEG photo's header, so that its size and its decode's
    // cost are reckoned alike.
    image.format = other.format;
    image.other = other;
    image.header = JpegHeader{};
    image.header.width = other.width;
    image.header.height = other.height;
    image.info = JpegInfo{};
    image.info.width = other.width;
    image.info.height = other.height;
    image.info.orientation = other.orientation;
    image.info.colour = other.grey ? JpegColour::Grey : JpegColour::Rgb;
    if (keep) {
        image.metadata = std::move(metadata);
    }
    return MclStatus::Ok;
}

VipsImageLibrary::DecodeCost VipsImageLibrary::decodeCost(const Image& image,
                                                          const std::optional<Size>& target,
                                                          const ImageLimits& limits) {
    const Size size = target ? *target : image.size();
    const std::uint64_t bands = image.info.colour == JpegColour::Grey ? 1 : 3;
    const std::uint64_t picture =
        static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) * bands;
    const std::uint64_t file = image.sourceSize;
    // Another format's loader may hold the whole decoded picture meanwhile.
    const std::uint64_t coefficients = image.format != PhotoFormat::Jpeg ? image.other.loaderBytes
                                       : image.header.scans > 1 ? image.header.coefficientBytes
                                                                : 0;
    const std::uint64_t direct = file + coefficients + picture;
    if (direct <= limits.maxDecodeBytes) {
        return {direct, false, true};
    }
    // Transcoded first: the coefficients and the sequential copy (standard
    // tables, somewhat larger than the photo), then the copy and the picture.
    const std::uint64_t copy = file + file / 2;
    const std::uint64_t transcoded = file + copy + std::max(coefficients, picture);
    if (coefficients > 0 && image.format == PhotoFormat::Jpeg &&
        transcoded <= limits.maxDecodeBytes) {
        return {transcoded, true, true};
    }
    return {direct, false, false};
}

void VipsImageLibrary::makeRoomFor(const Image& image, const std::optional<Size>& target) {
    const std::uint64_t bytes = decodeCost(image, target, limits_).bytes;
    if (budget_->used() + bytes > limits_.readAheadWithCurrentBytes) {
        std::lock_guard lock(mutex_);
        readAhead_.clear();  // waits for them; what they hold is freed
    }
    budget_->hold(image.handle, std::max(bytes, image.bytesHeld()));
}

MclStatus VipsImageLibrary::decode(Image& image, const std::optional<Size>& target,
                                   int quarterTurns, const ImageLimits& limits) {
    if (image.source == nullptr) {
        return image.empty;
    }
    const DecodeCost cost = decodeCost(image, target, limits);
    if (!cost.fits) {
        image.clear(MclStatus::TooLarge);
        return MclStatus::TooLarge;
    }
    std::optional<VImage> picture;
    const MclStatus status =
        image.format != PhotoFormat::Jpeg
            ? decodeOtherPicture(image.sourceBytes(), image.other, target, quarterTurns, picture)
            : decodePicture(
                  {image.sourceBytes(), image.header, image.info, image.colour, &image.kept},
                  target, quarterTurns, cost.transcode, picture);
    // Kept for one decode: a later one (another size, a turn) reads the
    // stream.
    image.kept = {};
    if (status != MclStatus::Ok) {
        image.clear(status);
        return status;
    }
    image.setPicture(std::move(*picture));
    image.decodedAt = target;
    image.turns = quarterTurns;
    image.changedInMemory = false;
    return MclStatus::Ok;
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

void VipsImageLibrary::MclImgExpectResample(bool fit, std::int32_t width, std::int32_t height) {
    if (width < 1 || height < 1) {
        return;
    }
    // Only until a resample tells it: the plan the run really asks for wins.
    std::lock_guard lock(mutex_);
    if (!lastPlan_) {
        lastPlan_ = ResamplePlan{fit, width, height};
    }
}

namespace {

// What the system says it has available for new work, MemAvailable of
// /proc/meminfo; 0 when it cannot be told.
std::uint64_t memoryAvailable() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kilobytes = 0;
    std::string unit;
    while (meminfo >> key >> kilobytes >> unit) {
        if (key == "MemAvailable:") {
            return kilobytes * 1024;
        }
    }
    return 0;
}

}  // namespace

void VipsImageLibrary::MclImgExpectJobs(std::int32_t jobs) {
    if (jobs <= 2) {
        return;
    }
    std::uint64_t cap = limits_.budgetCapBytes;
    if (const std::uint64_t available = memoryAvailable(); available > 0) {
        cap = std::min(cap, available / 4);
    }
    const std::uint64_t more = static_cast<std::uint64_t>(jobs - 2) * limits_.bytesPerJob;
    // The first image keeps the room beside the others it has with two.
    const std::uint64_t others = std::min(limits_.readAheadBytes + more, cap);
    const std::uint64_t total =
        others + (limits_.readAheadWithCurrentBytes -
                  std::min(limits_.readAheadWithCurrentBytes, limits_.readAheadBytes));
    budget_->widen(others, total);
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
    MclStatus status = resampleHeld(image, plan);
    settle(image);
    return status;
}

MclStatus VipsImageLibrary::resampleHeld(Image& image, const ResamplePlan& plan) {
    {
        std::lock_guard lock(mutex_);
        lastPlan_ = plan;
    }
    if (image.resampledAhead) {
        const bool done = *image.resampledAhead == plan;
        image.resampledAhead.reset();
        if (done) {
            return image.holdsPhoto() ? MclStatus::Ok : image.empty;
        }
        // Read ahead for another resample: read again and do this one.
        const std::string path = image.path;
        const std::int32_t flags = image.readFlags;
        image.clear(MclStatus::NoImage);
        if (MclStatus read = readPhoto(image, path, limits_, flags, plan); read != MclStatus::Ok) {
            return read;
        }
    }
    if (!image.holdsPhoto()) {
        return image.empty;
    }
    if (!image.picture) {
        makeRoomFor(image, plan.fit ? fitInside(image.size(), plan.width, plan.height)
                                    : std::optional<Size>(Size{plan.width, plan.height}));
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
// size loops of the photos before them are short. What they may hold is
// bounded by the budget besides.
constexpr std::size_t kReadAheadDepth = 3;

void VipsImageLibrary::MclImgReadAhead(ImageHandle handle, const std::string& path) {
    // Only a decode is worth doing ahead, and only a resample says at which
    // size: without one the hint is left alone.
    Image* current = find(handle);
    if (current == nullptr) {
        return;
    }
    settle(*current);
    std::lock_guard lock(mutex_);
    if (!lastPlan_) {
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
    // The file's bytes are the first thing the read holds; without room for
    // them the photo is read when it is asked for.
    const FileIdentity file = identityOf(path);
    Reservation reservation(budget_);
    if (file.size < 0 || !reservation.add(static_cast<std::uint64_t>(file.size))) {
        return;
    }
    auto ahead = std::make_unique<ReadAhead>();
    ahead->path = path;
    try {
        ahead->ready =
            std::async(std::launch::async, [path, plan = *lastPlan_, limits = limits_,
                                            flags = readFlags_.load(),
                                            reservation = std::move(reservation)]() mutable {
                ReadAhead::Prepared prepared;
                prepared.reservation = std::move(reservation);
                try {
                    prepared.image = std::make_unique<Image>();
                    Image& image = *prepared.image;
                    prepared.readStatus = readPhoto(image, path, limits, flags, plan);
                    if (prepared.readStatus == MclStatus::Ok) {
                        const std::optional<Size> target =
                            plan.fit ? fitInside(image.size(), plan.width, plan.height)
                                     : std::optional<Size>(Size{plan.width, plan.height});
                        const DecodeCost cost = decodeCost(image, target, limits);
                        const Size size = target ? *target : image.size();
                        const std::uint64_t made = static_cast<std::uint64_t>(size.width) *
                                                   static_cast<std::uint64_t>(size.height) * 3;
                        // Decoded ahead only when small and within the
                        // budget; otherwise the bytes wait, read and checked.
                        if (cost.fits && !cost.transcode && made <= limits.decodeAheadBytes &&
                            prepared.reservation.add(cost.bytes)) {
                            // A failed decode empties the image and drops its
                            // identity, so the photo is read again when
                            // asked for.
                            (void)applyPlan(image, plan, limits);
                            image.resampledAhead = plan;
                            if (image.picture) {
                                image.dropSource();
                            }
                            prepared.reservation.keep(image.bytesHeld());
                        }
                    }
                } catch (const std::bad_alloc&) {
                    prepared.image.reset();
                }
                if (!prepared.image || !prepared.image->holdsPhoto()) {
                    prepared.reservation.keep(0);
                }
                vips_thread_shutdown();
                return prepared;
            });
    } catch (const std::system_error&) {
        return;  // no thread to spare: the photo is read when it is asked for
    }
    readAhead_.push_back(std::move(ahead));
}

std::uint64_t VipsImageLibrary::readAheadBytesInUse() const {
    return budget_->used();
}

std::uint64_t VipsImageLibrary::peakBytesHeld() const {
    return budget_->peak();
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
        return decode(image, target, 0, limits);
    }
    std::optional<VImage> resized;
    if (MclStatus status = resizePicture(*image.picture, target, resized);
        status != MclStatus::Ok) {
        return status;
    }
    image.setPicture(std::move(*resized));
    image.changedInMemory = true;
    return MclStatus::Ok;
}

MclStatus VipsImageLibrary::MclImgRotate(ImageHandle handle, std::int32_t code) {
    Image* image = find(handle);
    if (image == nullptr) {
        return MclStatus::BadHandle;
    }
    MclStatus status = rotate(*image, code);
    settle(*image);
    return status;
}

MclStatus VipsImageLibrary::rotate(Image& image, std::int32_t code) {
    if (code < 1 || code > 3) {
        return MclStatus::InvalidArgument;
    }
    if (!image.holdsPhoto()) {
        return image.empty;
    }
    // Not decoded yet: decoded straight into the turned picture.
    if (!image.picture) {
        makeRoomFor(image, std::nullopt);
        return decode(image, std::nullopt, code, limits_);
    }
    // A large picture that came straight from the photo is decoded again,
    // turned on the way, rather than held twice.
    if (image.source != nullptr && !image.changedInMemory &&
        pictureBytes(*image.picture) > limits_.turnInMemoryBytes) {
        const std::optional<Size> at = image.decodedAt;
        const int turns = image.turns + code;
        image.picture.reset();
        image.forgetWrites();
        makeRoomFor(image, at);
        return decode(image, at, turns, limits_);
    }
    std::optional<VImage> turned;
    if (MclStatus status = turnPicture(*image.picture, code, turned); status != MclStatus::Ok) {
        return status;
    }
    image.setPicture(std::move(*turned));
    image.changedInMemory = true;
    return MclStatus::Ok;
}

MclStatus VipsImageLibrary::pictureReady(Image& image) {
    if (!image.holdsPhoto()) {
        return image.empty;
    }
    if (!image.picture) {
        makeRoomFor(image, std::nullopt);
        if (MclStatus decoded = decode(image, std::nullopt, 0, limits_); decoded != MclStatus::Ok) {
            return decoded;
        }
    }
    // From here on only the picture is encoded; the source's bytes can go.
    image.dropSource();
    return MclStatus::Ok;
}

std::vector<JpegSegment> VipsImageLibrary::metadataSegmentsFor(const Image& image) {
    if (!image.metadata || !image.picture) {
        return {};
    }
    // The picture is upright and in sRGB whatever the source was.
    return metadataSegments(
        *image.metadata, MetadataTarget{image.picture->width(), image.picture->height(), 1, true});
}

MclStatus VipsImageLibrary::encodeHeld(Image& image, double quality) {
    image.encoded.reset();
    if (std::isnan(quality)) {
        return MclStatus::InvalidArgument;
    }
    const auto q = static_cast<int>(std::lround(std::clamp(quality, 1.0, 100.0)));
    if (MclStatus ready = pictureReady(image); ready != MclStatus::Ok) {
        return ready;
    }
    const std::vector<JpegSegment> segments = metadataSegmentsFor(image);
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
        const bool stepping =
            image.writes > 0 ? q == image.lastQuality - 1 : lastPictureStepped_.load();
        const auto pixels = static_cast<std::uint64_t>(image.picture->width()) *
                            static_cast<std::uint64_t>(image.picture->height());
        if (stepping && q > 1 && pixels <= kEncodeAheadMaxPixels) {
            auto [now, next] = encodeWithNextLower(*image.picture, q, segments);
            encoded = std::move(now);
            image.ahead.emplace(q - 1, std::move(next));
        } else {
            encoded = encodeJpeg(*image.picture, q, segments);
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
        if (FileResult written = writeFileAtomically(path, image.encoded->bytes()); !written) {
            image.lastErrno = written.error;
            return MclStatus::WriteError;
        }
    } catch (const std::bad_alloc&) {
        image.lastErrno = ENOMEM;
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
        settle(*image);
        return encoded;
    }
    MclStatus written = writeHeld(*image, path);
    image->encoded.reset();
    settle(*image);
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
    settle(*image);
    return encoded;
}

MclStatus VipsImageLibrary::MclImgEncodeToLimit(ImageHandle handle, std::int32_t startQuality,
                                                std::int64_t limitBytes,
                                                std::vector<MclSizeVerdict>& verdicts) {
    verdicts.clear();
    Image* image = find(handle);
    if (image == nullptr) {
        return MclStatus::BadHandle;
    }
    if (sizeLoop_.literal) {
        MclStatus status =
            ImageLibrary::MclImgEncodeToLimit(handle, startQuality, limitBytes, verdicts);
        sizeLoopWork_.qualities += static_cast<std::int64_t>(verdicts.size());
        sizeLoopWork_.fullEncodes +=
            static_cast<std::int64_t>(verdicts.size()) + (status == MclStatus::Ok ? 0 : 1);
        return status;
    }
    image->encoded.reset();
    if (limitBytes <= 0) {
        return MclStatus::InvalidArgument;
    }
    if (MclStatus ready = pictureReady(*image); ready != MclStatus::Ok) {
        settle(*image);
        return ready;
    }
    const VImage& picture = *image->picture;
    VipsImage* pixels = picture.get_image();
    const void* data = vips_image_get_data(pixels);
    if (picture.format() != VIPS_FORMAT_UCHAR || (picture.bands() != 1 && picture.bands() != 3) ||
        data == nullptr) {
        return MclStatus::EncodeError;
    }
    JpegSizeLoopOptions options;
    options.threads = sizeLoop_.threads;
    // Kept metadata counts against the limit like the picture's bytes.
    const std::vector<JpegSegment> segments = metadataSegmentsFor(*image);
    options.segments = segments;
    // What the loop holds while it runs, besides the picture, once it goes
    // past its first encodes.
    options.beforePreparing = [&] {
        budget_->hold(handle,
                      image->bytesHeld() +
                          jpegSizeLoopBytes(picture.width(), picture.height(), picture.bands()));
    };
    settle(*image);
    JpegSizeLoopResult loop = runJpegSizeLoop(
        static_cast<const unsigned char*>(data), picture.width(), picture.height(), picture.bands(),
        VIPS_IMAGE_SIZEOF_LINE(pixels), startQuality, limitBytes, options);
    sizeLoopWork_.qualities += static_cast<std::int64_t>(loop.steps.size());
    sizeLoopWork_.fullEncodes += loop.fullEncodes;
    for (const JpegSizeStep& step : loop.steps) {
        verdicts.push_back({step.quality, step.verdict == JpegSizeVerdict::Fits,
                            step.verdict == JpegSizeVerdict::MoreThanTwice});
    }
    // An encoding MclImgEncode made ahead belongs to its own loop.
    image->ahead.reset();
    if (!loop.ok) {
        settle(*image);
        return mentionsMemory(loop.error) ? MclStatus::OutOfMemory : MclStatus::EncodeError;
    }
    image->encoded = std::move(loop.bytes);
    settle(*image);
    return MclStatus::Ok;
}

MclStatus VipsImageLibrary::MclImgWriteEncoded(ImageHandle handle, const std::string& path) {
    Image* image = find(handle);
    return image == nullptr ? MclStatus::BadHandle : writeHeld(*image, path);
}

std::optional<std::span<const unsigned char>> VipsImageLibrary::MclImgEncodedBytes(
    ImageHandle handle) {
    Image* image = find(handle);
    if (image == nullptr || !image->encoded) {
        return std::nullopt;
    }
    return image->encoded->bytes();
}

int VipsImageLibrary::MclImgLastErrno(ImageHandle handle) {
    Image* image = find(handle);
    return image == nullptr ? 0 : image->lastErrno;
}

void VipsImageLibrary::MclImgFree(ImageHandle handle) {
    std::unique_ptr<Image> freed;
    {
        std::lock_guard lock(mutex_);
        readAhead_.clear();
        if (auto found = images_.find(handle); found != images_.end()) {
            freed = std::move(found->second);
            images_.erase(found);
        }
    }
    freed.reset();
    budget_->leave(handle);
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
    Size size = !image->resampledAhead               ? pictureSize(handle)
                : swapsAxes(image->info.orientation) ? Size{read.height, read.width}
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
