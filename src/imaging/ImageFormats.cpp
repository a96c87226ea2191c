// Other formats through libvips' buffer loaders. A loader is asked for its
// header first (nothing is decoded then); the decode is a sequential
// pipeline from the loader through the colour conversion and the resize into
// the picture, placed in its final orientation as its rows arrive.
#include "ImageFormats.h"

#include <dlfcn.h>
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "IccProfile.h"
#include "PictureDecode.h"
#include "VipsFailure.h"
#include "VipsStart.h"

namespace fb {

using vips::VError;
using vips::VImage;

namespace {

// Two steps share one way in: readOtherHeader opens the picture lazily, checks its size and fills
// an OtherHeader, and decodeOtherPicture opens the same bytes again and builds the pixel pipeline
// by that header. The bytes are borrowed, so they must stay in place and unchanged through both
// calls. Each step sets up a VipsFailureWatch before its first libvips call and turns exceptions
// into an MclStatus.
constexpr std::array<const char*, 4> kLoaders = {
    "VipsForeignLoadPngBuffer",
    "VipsForeignLoadWebpBuffer",
    "VipsForeignLoadTiffBuffer",
    "VipsForeignLoadHeifBuffer",
};

// Doubles as the test for formats handled here: nullptr makes formatAvailable answer false and
// openPicture throw.
const char* operationOf(PhotoFormat format) {
    switch (format) {
        case PhotoFormat::Png:
            return "pngload_buffer";
        case PhotoFormat::WebP:
            return "webpload_buffer";
        case PhotoFormat::Tiff:
            return "tiffload_buffer";
        case PhotoFormat::Heif:
            return "heifload_buffer";
        default:
            return nullptr;
    }
}

// Opens the picture lazily: only the header is read until pixels are asked
// for. The bytes must outlive the image.
VImage openPicture(std::span<const unsigned char> bytes, PhotoFormat format) {
    // Tested before the blob and the options exist, so this throw has nothing to release.
    if (operationOf(format) == nullptr) {
        throw VError("not a picture format");
    }
    // With no free function the blob only borrows the bytes: dropping its last reference frees the
    // wrapper, never the caller's memory.
    VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
    // Sequential access lets rows be read only from top to bottom, so each later step has to take
    // them in that order. The load call takes the options over and deletes them.
    vips::VOption* options = VImage::option()
                                 ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                 ->set("fail_on", VIPS_FAIL_ON_WARNING);
    VImage out;
    try {
        switch (format) {
            case PhotoFormat::Png:
                out = VImage::pngload_buffer(blob, options);
                break;
            case PhotoFormat::WebP:
                out = VImage::webpload_buffer(blob, options);
                break;
            case PhotoFormat::Tiff:
                out = VImage::tiffload_buffer(blob, options);
                break;
            case PhotoFormat::Heif:
                // libheif applies the file's rotation and mirroring itself.
                out = VImage::heifload_buffer(blob, options);
                break;
            default:
                break;
        }
    } catch (...) {
        // The loader holds a reference of its own to the blob, so the one made here is dropped on
        // both ways out.
        vips_area_unref(VIPS_AREA(blob));
        throw;
    }
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

// Whether this system's libheif has a decoder for the compression libvips
// found in `in`'s header (from the file's brand). libheif without one fails
// the decode with a message of its own, which would otherwise pass for
// damage. libheif itself is asked: it came with libvips' HEIF module.
bool heifDecoderPresent(const VImage& in) {
    using HaveDecoder = int (*)(enum heif_compression_format);
    // Looked up once and kept, even when the answer is null, so the first call has to come after
    // libvips' HEIF module is loaded; readOtherHeader sees to that through formatAvailable.
    // RTLD_NOLOAD finds only a library already in the process and never brings in a second one.
    static const HaveDecoder haveDecoder = []() -> HaveDecoder {
        void* library = dlopen("libheif.so.1", RTLD_LAZY | RTLD_NOLOAD);
        return library != nullptr
                   ? reinterpret_cast<HaveDecoder>(dlsym(library, "heif_have_decoder_for_format"))
                   : nullptr;
    }();
    if (haveDecoder == nullptr || in.get_typeof("heif-compression") != G_TYPE_STRING) {
        return true;  // nothing to tell by: the decode decides
    }
    const std::string_view compression = in.get_string("heif-compression");
    if (compression == "hevc") {
        return haveDecoder(heif_compression_HEVC) != 0;
    }
    if (compression == "av1") {
        return haveDecoder(heif_compression_AV1) != 0;
    }
    return true;
}

// The span points into memory the image owns and is good only while the image lives. The type is
// tested first because asking libvips for a missing field would leave a message in its error
// buffer; a missing field gives an empty span.
std::span<const unsigned char> blobOf(const VImage& image, const char* name) {
    if (image.get_typeof(name) != VIPS_TYPE_BLOB) {
        return {};
    }
    const void* data = nullptr;
    std::size_t size = 0;
    if (vips_image_get_blob(image.get_image(), name, &data, &size) != 0) {
        return {};
    }
    return {static_cast<const unsigned char*>(data), size};
}

// An XMP packet among HEIF's MIME items, which this libvips hands over
// under their item numbers.
std::span<const unsigned char> heifXmp(const VImage& image) {
    // The list holds copies of the names and is freed below; the blob found belongs to the image
    // and outlasts it.
    gchar** fields = vips_image_get_fields(image.get_image());
    std::span<const unsigned char> found;
    for (gchar** field = fields; field != nullptr && *field != nullptr && found.empty(); ++field) {
        if (std::string_view(*field).starts_with("heif-mime-")) {
            const auto blob = blobOf(image, *field);
            // Only the first 512 bytes are searched, so a large item of another kind costs little.
            const std::string_view text(reinterpret_cast<const char*>(blob.data()),
                                        std::min<std::size_t>(blob.size(), 512));
            if (text.find("xmpmeta") != std::string_view::npos ||
                text.find("<?xpacket") != std::string_view::npos) {
                found = blob;
            }
        }
    }
    g_strfreev(fields);
    return found;
}

// 8-bit sRGB or grey, transparency flattened onto white.
VImage toEightBit(const VImage& in, bool grey) {
    VImage out = in;
    if (!grey) {
        const auto profile = blobOf(out, VIPS_META_ICC_NAME);
        // CMYK is taken first because its four channels cannot use the sRGB fallback of the other
        // branch. In both, the embedded profile is preferred and the named one stands in.
        if (out.interpretation() == VIPS_INTERPRETATION_CMYK) {
            out = out.icc_transform(
                "srgb", VImage::option()->set("embedded", true)->set("input_profile", "cmyk"));
        } else if (!profile.empty() && !isSrgbProfile(profile)) {
            // A profile lcms cannot use falls back to sRGB: the picture is
            // left as it is rather than failed.
            out = out.icc_transform(
                "srgb", VImage::option()->set("embedded", true)->set("input_profile", "srgb"));
        }
    }
    // Comes before flattening so that 255 means white: in a 16-bit picture white would be 65535.
    out = out.colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    if (out.has_alpha()) {
        // One background value for each band but the alpha: four bands give three values of 255.
        out = out.flatten(VImage::option()->set(
            "background", std::vector<double>(static_cast<std::size_t>(out.bands() - 1), 255.0)));
    }
    const int bands = grey ? 1 : 3;
    // Bands beyond the colour ones can remain, as in a TIFF with extra samples; the first one or
    // three are kept.
    if (out.bands() > bands) {
        out = out.extract_band(0, VImage::option()->set("n", bands));
    }
    if (out.format() != VIPS_FORMAT_UCHAR) {
        out = out.cast(VIPS_FORMAT_UCHAR);
    }
    return out;
}

}  // namespace

std::span<const char* const> otherFormatLoaders() {
    return kLoaders;
}

bool formatAvailable(PhotoFormat format) {
    const char* operation = operationOf(format);
    if (operation == nullptr) {
        return false;
    }
    // HEIF comes with one of libvips' modules, loaded when first needed.
    if (format == PhotoFormat::Heif) {
        // Has to precede the lookup below, which finds only operations already registered.
        loadVipsModule("heif");
    }
    return vips_type_find("VipsOperation", operation) != 0;
}

PixelSize uprightSize(const OtherHeader& header) {
    return swapsAxes(header.orientation) ? PixelSize{header.height, header.width}
                                         : PixelSize{header.width, header.height};
}

// The header is usable only after Ok: a TooLarge return, for one, leaves width and height already
// filled in.
MclStatus readOtherHeader(std::span<const unsigned char> bytes, PhotoFormat format,
                          std::uint64_t maxPixels, OtherHeader& header, PhotoMetadata* metadata,
                          bool keepGps) {
    header = OtherHeader{};
    if (!isOtherFormat(format)) {
        return MclStatus::UnsupportedFormat;
    }
    if (!formatAvailable(format)) {
        return MclStatus::FormatUnavailable;
    }
    const VipsFailureWatch watch;
    try {
        const VImage in = openPicture(bytes, format);
        if (format == PhotoFormat::Heif && !heifDecoderPresent(in)) {
            return MclStatus::FormatUnavailable;
        }
        header.format = format;
        header.width = in.width();
        header.height = in.height();
        if (header.width < 1 || header.height < 1) {
            return MclStatus::CorruptImage;
        }
        // Widened before multiplying: 70000 by 70000 is 4.9 billion, more than a 32-bit int holds.
        const std::uint64_t pixels =
            static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
        if (pixels > maxPixels) {
            return MclStatus::TooLarge;
        }
        // HEIF keeps orientation 1, since its pixels already arrive turned and would otherwise be
        // turned twice. Values outside 1 to 8 count as 1.
        if (format != PhotoFormat::Heif && in.get_typeof(VIPS_META_ORIENTATION) == G_TYPE_INT) {
            const int orientation = in.get_int(VIPS_META_ORIENTATION);
            header.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
        }
        // One band is grey, two are grey with alpha.
        header.grey = in.bands() <= 2;
        const std::uint64_t sample = vips_format_sizeof(in.format());
        const std::uint64_t decoded = pixels * static_cast<std::uint64_t>(in.bands()) * sample;
        const bool interlaced =
            in.get_typeof("interlaced") == G_TYPE_INT && in.get_int("interlaced") != 0;
        // Only a PNG that is not interlaced is counted as 16 rows; the others, TIFF included,
        // count in full. For 4000 by 3000 in 8-bit RGB that is 192,000 bytes against 36,000,000.
        header.loaderBytes =
            format == PhotoFormat::Png && !interlaced
                ? static_cast<std::uint64_t>(header.width) * in.bands() * sample * 16
                : decoded;
        if (metadata != nullptr) {
            std::span<const unsigned char> xmp = blobOf(in, VIPS_META_XMP_NAME);
            if (xmp.empty() && format == PhotoFormat::Heif) {
                xmp = heifXmp(in);
            }
            const auto iptc = blobOf(in, VIPS_META_IPTC_NAME);
            if (format == PhotoFormat::Tiff) {
                // A TIFF file is itself the structure EXIF borrows.
                *metadata = readMetadataBlobs({}, xmp, iptc, keepGps);
                // Set after the assignment above, which replaces the whole structure and would
                // wipe it.
                metadata->exif = readExif(bytes, keepGps);
            } else {
                *metadata = readMetadataBlobs(blobOf(in, VIPS_META_EXIF_NAME), xmp, iptc, keepGps);
            }
        }
        return MclStatus::Ok;
    } catch (const VError&) {
        return watch.failure(MclStatus::CorruptImage);
    } catch (const std::bad_alloc&) {
        return MclStatus::OutOfMemory;
    }
}

MclStatus decodeOtherPicture(std::span<const unsigned char> bytes, const OtherHeader& header,
                             const std::optional<PixelSize>& target, int quarterTurns,
                             std::optional<VImage>& picture) {
    const VipsFailureWatch watch;
    try {
        const VImage in = openPicture(bytes, header.format);
        // The pixel limit was checked on the header alone, so a picture of another size is refused
        // rather than decoded unchecked.
        if (in.width() != header.width || in.height() != header.height) {
            return MclStatus::CorruptImage;
        }
        VImage rows;
        // Caught apart from the outer handler so that a failing colour conversion is reported with
        // UnsupportedFormat, not CorruptImage, as its status.
        try {
            rows = toEightBit(in, header.grey);
        } catch (const VError&) {
            return watch.failure(MclStatus::UnsupportedFormat);
        }
        // The target is upright but the resize works on stored rows, so its sides are swapped
        // where the orientation swaps axes: an upright 1500 by 2000 becomes 2000 by 1500.
        std::optional<PixelSize> stored;
        if (target) {
            stored =
                swapsAxes(header.orientation) ? PixelSize{target->height, target->width} : *target;
            // A target equal to the stored size needs no resize, and an empty value says so.
            if (stored->width == header.width && stored->height == header.height) {
                stored.reset();
            }
        }
        const MclStatus status =
            placePipeline(rows, stored, header.orientation, quarterTurns, picture);
        return status == MclStatus::Corrupt ? MclStatus::CorruptImage : status;
    } catch (const VError&) {
        return watch.failure(MclStatus::CorruptImage);
    } catch (const std::bad_alloc&) {
        return MclStatus::OutOfMemory;
    }
}

}  // namespace fb
