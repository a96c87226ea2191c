// The decode pipeline: libjpeg-turbo rows, optionally through libvips
// (resize, colour), placed where the orientation puts them.
#include "PictureDecode.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "CodecStatus.h"
#include "HeightReduction.h"
#include "IccProfile.h"
#include "JpegEncoder.h"
#include "Orientation.h"
#include "ReductionMask.h"
#include "VipsFailure.h"
#include "WidthReduction.h"

namespace fb {

using vips::VError;
using vips::VImage;

ColourFix colourFixFor(const JpegInfo& info) {
    if (info.colour == JpegColour::Cmyk) {
        return ColourFix::FromCmyk;
    }
    if (info.colour == JpegColour::Rgb && !info.iccProfile.empty() &&
        !isSrgbProfile(info.iccProfile)) {
        return ColourFix::FromProfile;
    }
    return ColourFix::None;
}

namespace {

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

}  // namespace

bool swapsAxes(int exifOrientation) {
    return exifOrientation >= 5;
}

bool mentionsMemory(std::string_view text) {
    return text.find("out of memory") != std::string_view::npos ||
           text.find("unable to allocate") != std::string_view::npos;
}

std::uint64_t pictureBytes(const VImage& picture) {
    return static_cast<std::uint64_t>(VIPS_IMAGE_SIZEOF_IMAGE(picture.get_image()));
}

namespace {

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

// The size before turning that an upright `target` asks for.
PixelSize storedTarget(const PixelSize& target, int exifOrientation) {
    return swapsAxes(exifOrientation) ? PixelSize{target.height, target.width} : target;
}

}  // namespace

namespace {
std::atomic<std::uint64_t> keptDecodes{0};
}  // namespace

std::uint64_t decodesFromKeptCoefficients() {
    return keptDecodes.load(std::memory_order_relaxed);
}

int jpegShrinkForTarget(const JpegHeader& header, int exifOrientation,
                        const std::optional<PixelSize>& target) {
    if (!target) {
        return 1;
    }
    const PixelSize stored = storedTarget(*target, exifOrientation);
    return jpegShrinkFor(std::min(static_cast<double>(header.width) / stored.width,
                                  static_cast<double>(header.height) / stored.height));
}

std::uint64_t coefficientsReadAtShrink(const JpegHeader& header, int shrink) {
    const int scale = shrink >= 8 ? 3 : shrink >= 4 ? 2 : shrink >= 2 ? 1 : 0;
    return header.coefficientsRead[static_cast<std::size_t>(scale)];
}

namespace {

vips::VOption* lanczos3() {
    return VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", kReduceGap);
}

// vips_resize with its default kernel (lanczos3). An 8-bit picture takes
// libvips' own steps: the height reduced first (by HeightReduction, which
// stands in for reducev's vector path), then the width (by WidthReduction:
// the same bytes as reduceh, faster), then any enlargement by libvips.
VImage resizeByScale(const VImage& picture, double hscale, double vscale) {
    if (picture.format() != VIPS_FORMAT_UCHAR || picture.coding() != VIPS_CODING_NONE) {
        return picture.resize(hscale, VImage::option()->set("vscale", vscale));
    }
    // As vips_resize: neither axis below one pixel.
    const double across = std::max(hscale, 1.0 / picture.width());
    const double down = std::max(vscale, 1.0 / picture.height());
    VImage out = picture;
    if (down < 1.0) {
        std::optional<VImage> tall = reduceHeight(out, 1.0 / down);
        out = tall ? *tall : out.reducev(1.0 / down, lanczos3());
    }
    if (across < 1.0) {
        std::optional<VImage> narrow = reduceWidth(out, 1.0 / across);
        out = narrow ? *narrow : out.reduceh(1.0 / across, lanczos3());
    }
    if (across > 1.0 || down > 1.0) {
        // What is left is an enlargement, which vips_resize does alike
        // whatever came before it.
        out =
            out.resize(std::max(across, 1.0), VImage::option()->set("vscale", std::max(down, 1.0)));
    }
    return out;
}

// Scales to exactly width x height with libvips' default kernel (lanczos3).
VImage resizeExactly(const VImage& picture, int width, int height) {
    if (picture.width() == width && picture.height() == height) {
        return picture;
    }
    VImage out = resizeByScale(picture, static_cast<double>(width) / picture.width(),
                               static_cast<double>(height) / picture.height());
    // resize rounds its output size; the run relies on the exact one.
    if (out.width() > width || out.height() > height) {
        out = out.extract_area(0, 0, std::min(out.width(), width), std::min(out.height(), height));
    }
    if (out.width() < width || out.height() < height) {
        out = out.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return out;
}

// A picture in libvips' memory, filled row by row: 8-bit grey or RGB.
class Canvas {
  public:
    Canvas() = default;
    ~Canvas() {
        if (image_ != nullptr) {
            g_object_unref(image_);
        }
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool made() const { return image_ != nullptr; }
    bool make(int width, int height, int bands) {
        image_ = vips_image_new_memory();
        vips_image_init_fields(image_, width, height, bands, VIPS_FORMAT_UCHAR, VIPS_CODING_NONE,
                               bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, 1.0,
                               1.0);
        return vips_image_write_prepare(image_) == 0;
    }
    unsigned char* data() { return VIPS_IMAGE_ADDR(image_, 0, 0); }
    std::size_t stride() const { return VIPS_IMAGE_SIZEOF_LINE(image_); }
    VImage take() { return VImage(std::exchange(image_, nullptr)); }

  private:
    VipsImage* image_ = nullptr;
};

// Rows in the stored orientation go in; the picture turned by `orientation`
// comes out. The picture is allocated when the first rows arrive, so that a
// photo that fails at once (a damaged one claiming a huge size) never costs
// its size.
class OrientedPicture {
  public:
    OrientedPicture(const Orientation& orientation, int width, int height, int bands)
        : orientation_(orientation), width_(width), height_(height), bands_(bands) {}

    MclStatus put(const unsigned char* rows, std::size_t stride, int first, int count) {
        if (!canvas_.made()) {
            const int w = orientation_.swap ? height_ : width_;
            const int h = orientation_.swap ? width_ : height_;
            if (!canvas_.make(w, h, bands_)) {
                return MclStatus::OutOfMemory;
            }
        }
        placeRows(orientation_, rows, stride, first, count, width_, height_, bands_, canvas_.data(),
                  canvas_.stride());
        return MclStatus::Ok;
    }
    VImage take() { return canvas_.take(); }

  private:
    Orientation orientation_;
    int width_, height_, bands_;
    Canvas canvas_;
};

constexpr int kStripRows = 16;

// Decoded rows straight into the picture.
MclStatus drainDecoder(JpegDecoder& decoder, OrientedPicture& into) {
    const int width = decoder.outputWidth();
    const int height = decoder.outputHeight();
    const std::size_t stride =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(decoder.outputBands());
    std::vector<unsigned char> strip(stride * kStripRows);
    for (int top = 0; top < height; top += kStripRows) {
        const int rows = std::min(kStripRows, height - top);
        if (JpegStatus read = decoder.readRows(strip.data(), stride, rows);
            read != JpegStatus::Ok) {
            return toMclStatus(read);
        }
        if (MclStatus put = into.put(strip.data(), stride, top, rows); put != MclStatus::Ok) {
            return put;
        }
    }
    return MclStatus::Ok;
}

// A libvips pipeline's rows, pulled top to bottom in this thread.
MclStatus drainImage(const VImage& from, OrientedPicture& into) {
    const VipsFailureWatch watch;
    VipsRegion* region = vips_region_new(from.get_image());
    if (region == nullptr) {
        return MclStatus::OutOfMemory;
    }
    MclStatus status = MclStatus::Ok;
    for (int top = 0; top < from.height() && status == MclStatus::Ok; top += 4 * kStripRows) {
        VipsRect rect{0, top, from.width(), std::min(4 * kStripRows, from.height() - top)};
        if (vips_region_prepare(region, &rect) != 0) {
            status = watch.failure(MclStatus::Corrupt);
            break;
        }
        status = into.put(reinterpret_cast<const unsigned char*>(VIPS_REGION_ADDR(region, 0, top)),
                          VIPS_REGION_LSKIP(region), top, rect.height);
    }
    g_object_unref(region);
    return status;
}

// The decoder's rows as a libvips image that can only be read top to
// bottom, once, as libvips' own JPEG loader offers them.
int generateRows(VipsRegion* out, void*, void* decoderPointer, void*, gboolean*) {
    auto* decoder = static_cast<JpegDecoder*>(decoderPointer);
    const VipsRect& r = out->valid;
    if (r.left != 0 || r.width != out->im->Xsize || r.top != decoder->nextRow()) {
        vips_error("fotobatch", "%s", "out of order read");
        return -1;
    }
    if (decoder->readRows(reinterpret_cast<unsigned char*>(VIPS_REGION_ADDR(out, 0, r.top)),
                          VIPS_REGION_LSKIP(out), r.height) != JpegStatus::Ok) {
        vips_error("fotobatch", "%s", "damaged JPEG data");
        return -1;
    }
    return 0;
}

VImage rowSource(JpegDecoder& decoder, const JpegInfo& info) {
    VipsImage* raw = vips_image_new();
    const int bands = decoder.outputBands();
    const VipsInterpretation interpretation = bands == 1   ? VIPS_INTERPRETATION_B_W
                                              : bands == 4 ? VIPS_INTERPRETATION_CMYK
                                                           : VIPS_INTERPRETATION_sRGB;
    vips_image_init_fields(raw, decoder.outputWidth(), decoder.outputHeight(), bands,
                           VIPS_FORMAT_UCHAR, VIPS_CODING_NONE, interpretation, 1.0, 1.0);
    if (!info.iccProfile.empty()) {
        vips_image_set_blob_copy(raw, VIPS_META_ICC_NAME, info.iccProfile.data(),
                                 info.iccProfile.size());
    }
    if (vips_image_pipelinev(raw, VIPS_DEMAND_STYLE_THINSTRIP, nullptr) != 0 ||
        vips_image_generate(raw, nullptr, generateRows, nullptr, &decoder, nullptr) != 0) {
        g_object_unref(raw);
        throw VError();
    }
    return VImage(raw).sequential(VImage::option()->set("tile_height", kStripRows));
}

}  // namespace

MclStatus decodePicture(const PhotoToDecode& photo, const std::optional<PixelSize>& target,
                        int quarterTurns, bool viaSequentialCopy, std::optional<VImage>& result) {
    const VipsFailureWatch watch;
    MclStatus status = MclStatus::Ok;
    try {
        const JpegHeader& header = photo.header;
        const int shrink = jpegShrinkForTarget(header, photo.info.orientation, target);
        const PixelSize stored = target ? storedTarget(*target, photo.info.orientation)
                                        : PixelSize{header.width, header.height};
        const Orientation orientation = Orientation::fromExif(photo.info.orientation)
                                            .then(Orientation::clockwise(quarterTurns));
        EncodedBytes sequential;
        if (viaSequentialCopy) {
            JpegEncoding copy = transcodeToSequential(photo.bytes);
            if (!copy.ok) {
                return mentionsMemory(copy.error) ? MclStatus::OutOfMemory : MclStatus::Corrupt;
            }
            sequential = std::move(copy.bytes);
        }
        // The coefficients the stream check kept spare a second entropy
        // decode when they hold all the scale reads. Should libjpeg not take
        // them, the stream is decoded: only its decode decides the photo.
        JpegDecoder fromKept;
        JpegDecoder fromStream;
        JpegDecoder* chosen = &fromStream;
        if (!viaSequentialCopy && photo.kept != nullptr && photo.kept->cover(shrink)) {
            status = toMclStatus(fromKept.open(photo.bytes, *photo.kept));
            if (status == MclStatus::Ok) {
                status = toMclStatus(fromKept.start(shrink));
            }
            if (status == MclStatus::Ok) {
                chosen = &fromKept;
                keptDecodes.fetch_add(1, std::memory_order_relaxed);
            } else if (status == MclStatus::OutOfMemory) {
                return status;
            }
        }
        JpegDecoder& decoder = *chosen;
        if (chosen == &fromStream) {
            status = toMclStatus(viaSequentialCopy
                                     ? decoder.open(sequential.bytes(), photo.info.inkInverted)
                                     : decoder.open(photo.bytes));
            if (status == MclStatus::Ok) {
                status = toMclStatus(decoder.start(shrink));
            }
            if (status != MclStatus::Ok) {
                return status;
            }
        }
        const bool resize = target && (decoder.outputWidth() != stored.width ||
                                       decoder.outputHeight() != stored.height);
        const int bands = photo.info.colour == JpegColour::Grey ? 1 : 3;
        const int width = resize ? stored.width : decoder.outputWidth();
        const int height = resize ? stored.height : decoder.outputHeight();
        OrientedPicture picture(orientation, width, height, bands);
        if (!resize && photo.colour == ColourFix::None) {
            status = drainDecoder(decoder, picture);
        } else {
            // The pipeline reads the decoder as it goes; it is done with
            // before the decoder is.
            VImage shaped = rowSource(decoder, photo.info);
            if (resize) {
                shaped = resizeExactly(shaped, stored.width, stored.height);
            }
            shaped = toSrgb(shaped, photo.colour);
            status = drainImage(shaped, picture);
            // A failed strip may be the decoder's: its cause counts.
            if (status != MclStatus::Ok && decoder.status() != JpegStatus::Ok) {
                status = toMclStatus(decoder.status());
            }
        }
        // What nobody asked for is decoded too, so that damage at the very
        // end fails the photo as well.
        if (status == MclStatus::Ok) {
            status = toMclStatus(decoder.finish());
        }
        if (status == MclStatus::Ok) {
            result = picture.take();
        }
    } catch (const VError&) {
        status = watch.failure(MclStatus::Corrupt);
    } catch (const std::bad_alloc&) {
        status = MclStatus::OutOfMemory;
    }
    return status;
}

MclStatus placePipeline(const VImage& rows, const std::optional<PixelSize>& stored,
                        int exifOrientation, int quarterTurns, std::optional<VImage>& picture) {
    const VipsFailureWatch watch;
    try {
        if (rows.format() != VIPS_FORMAT_UCHAR || (rows.bands() != 1 && rows.bands() != 3)) {
            return MclStatus::Unsupported;
        }
        const VImage shaped = stored ? resizeExactly(rows, stored->width, stored->height) : rows;
        OrientedPicture into(
            Orientation::fromExif(exifOrientation).then(Orientation::clockwise(quarterTurns)),
            shaped.width(), shaped.height(), shaped.bands());
        const MclStatus status = drainImage(shaped, into);
        if (status == MclStatus::Ok) {
            picture = into.take();
        }
        return status;
    } catch (const VError&) {
        return watch.failure(MclStatus::Corrupt);
    } catch (const std::bad_alloc&) {
        return MclStatus::OutOfMemory;
    }
}

MclStatus resizePicture(const VImage& picture, PixelSize target, std::optional<VImage>& resized) {
    try {
        OrientedPicture into(Orientation{}, target.width, target.height, picture.bands());
        // The picture is in memory, so a failure is not the photo's fault.
        if (drainImage(resizeExactly(picture, target.width, target.height), into) !=
            MclStatus::Ok) {
            return MclStatus::OutOfMemory;
        }
        resized = into.take();
        return MclStatus::Ok;
    } catch (const VError&) {
        return MclStatus::OutOfMemory;
    } catch (const std::bad_alloc&) {
        return MclStatus::OutOfMemory;
    }
}

MclStatus turnPicture(const VImage& picture, int quarterTurns, std::optional<VImage>& turned) {
    try {
        OrientedPicture into(Orientation::clockwise(quarterTurns), picture.width(),
                             picture.height(), picture.bands());
        VipsImage* image = picture.get_image();
        if (into.put(static_cast<const unsigned char*>(vips_image_get_data(image)),
                     VIPS_IMAGE_SIZEOF_LINE(image), 0, picture.height()) != MclStatus::Ok) {
            return MclStatus::OutOfMemory;
        }
        turned = into.take();
        return MclStatus::Ok;
    } catch (const std::bad_alloc&) {
        return MclStatus::OutOfMemory;
    }
}

}  // namespace fb
