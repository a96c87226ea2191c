// Pictures of other formats read through the image library as a run with
// --all-images reads them: told by their content, converted to upright 8-bit
// sRGB JPEG pictures, first page only, transparency on white, and failed
// strictly when damaged or too large.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <vips/vips8>

#include "Exiftool.h"
#include "ImageFormats.h"
#include "JpegFactory.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;
using test::JpegRecipe;
using test::TempDir;
using vips::VImage;

// Takes over the caller's reference: the bytes are copied out first, because the unref may free
// them.
Bytes takeBlob(VipsBlob* blob) {
    std::size_t size = 0;
    const auto* data = static_cast<const unsigned char*>(vips_blob_get(blob, &size));
    Bytes bytes(data, data + size);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// Replaces any earlier file of that name and returns the path, so that a call can stand where a
// path is wanted. The stream closes on return, before the caller reads the file.
std::string writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The factory's 96 x 64 picture (red in its top-left corner), in memory.
VImage picture(int width = 96, int height = 64) {
    const Bytes jpeg = test::makeJpeg(JpegRecipe{width, height, 95});
    VipsBlob* blob = vips_blob_copy(jpeg.data(), jpeg.size());
    // libvips decodes lazily; copy_memory runs the decode here, so that the pixels no longer
    // depend on the encoded bytes released below.
    VImage image = VImage::jpegload_buffer(blob).copy_memory();
    vips_area_unref(VIPS_AREA(blob));
    return image;
}

// The same picture with its top-left quarter transparent and black.
VImage withTransparentCorner(const VImage& rgb) {
    // A quarter of each side: 24 x 16 for the 96 x 64 picture.
    const int w = rgb.width() / 4;
    const int h = rgb.height() / 4;
    const VImage alpha = (VImage::black(rgb.width(), rgb.height()) + 255)
                             .cast(VIPS_FORMAT_UCHAR)
                             .insert(VImage::black(w, h).cast(VIPS_FORMAT_UCHAR), 0, 0);
    // The colour under the transparent corner is black, so a conversion that merely dropped the
    // alpha would leave a black corner and fail the check for white.
    const VImage black = rgb.insert(
        VImage::black(w, h, VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_UCHAR), 0, 0);
    // Marks the four joined bands as sRGB with alpha for the savers.
    return black.bandjoin(alpha).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Two pages stacked: the factory's picture, then a green one.
VImage twoPages() {
    const VImage first = picture();
    const VImage green = VImage::black(96, 64).new_from_image({0, 200, 0}).cast(VIPS_FORMAT_UCHAR);
    VImage both = first.join(green, VIPS_DIRECTION_VERTICAL).copy();
    // Savers that know pages cut the 128-row image by this field into two of 64 rows. Without it,
    // it would be one tall picture.
    both.set("page-height", 64);
    return both;
}

// Sets the orientation tag alone and leaves the pixels as they are, so a reader has to turn the
// picture to show it upright. The tag goes on a copy, since an image's metadata may be shared.
VImage turned(int orientation) {
    VImage image = picture().copy();
    image.set(VIPS_META_ORIENTATION, orientation);
    return image;
}

// HEIC through the vips command (see test::heicFromPng).
Bytes heicOf(const VImage& image, int quality = 90) {
    TempDir scratch;
    const std::string png = scratch / "picture.png";
    image.pngsave(png.c_str());
    return test::heicFromPng(png, quality);
}

// The bounds are wide because the colours have been through lossy encoding and, in some rows, a
// change of colour space.
bool isRed(const test::Rgb& c) {
    return c.r > 150 && c.g < 100 && c.b < 100;
}
bool isWhite(const test::Rgb& c) {
    return c.r > 240 && c.g > 240 && c.b > 240;
}

// Each test gets its own fixture, and with it its own directory. Tests write a source there, pass
// it to convert() and then look at the status and the output file.
class ImageFormatsTest : public ::testing::Test {
  protected:
    void SetUp() override { test::initTestVips(); }

    // Read with other formats allowed, fitted into 200 x 200 (no change for
    // these sizes: the decode at full size) or into `box`, written.
    MclStatus convert(const std::string& source, const std::string& out,
                      std::int32_t flags = kMclReadOtherFormats, int box = 200,
                      ImageLimits limits = {}) {
        // Clears the output of an earlier call, so that a file found afterwards was written by
        // this one. The tests for failed conversions rely on this.
        std::remove(out.c_str());
        // A new library for each call, so the limits given apply to this picture alone.
        VipsImageLibrary library(limits);
        const ImageHandle image = library.MclImgCreate();
        // Each later step runs only after an Ok, so the status returned is that of the first step
        // to fail, and a failed read or fit writes nothing.
        MclStatus status = library.MclSimpleReadImage(source, flags, image);
        if (status == MclStatus::Ok) {
            status = library.MclImgResampleToFit(image, box, box, 0, 0);
        }
        if (status == MclStatus::Ok) {
            status = library.MclSimpleWriteImage(image, out, kMclFormatJpeg, 90);
        }
        // Reached on failure too, so the handle is freed whatever the status.
        library.MclImgFree(image);
        return status;
    }

    TempDir dir_;
};

// Works on bytes in memory, so it needs neither the fixture nor libvips to be started.
TEST(PhotoFormatSniff, FirstBytesTellTheFormat) {
    // Heads with zero bytes are passed as a string_view with a length, since a bare literal would
    // end at its first zero.
    auto b = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    struct Row {
        Bytes head;
        PhotoFormat format;
    };
    // The Unknown rows are near misses: signatures cut short, a RIFF file that holds sound, and an
    // ftyp box with no HEIF brand. The ftyp literals are split after the hex escape because the
    // "f" that follows would otherwise be read as one more hex digit.
    const Row rows[] = {
        {{0xFF, 0xD8, 0xFF, 0xE0}, PhotoFormat::Jpeg},
        {{0xFF, 0xD8}, PhotoFormat::Unknown},
        {b("\x89PNG\r\n\x1a\n...."), PhotoFormat::Png},
        {b("\x89PNG\r\n"), PhotoFormat::Unknown},
        {b(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), PhotoFormat::WebP},
        {b(std::string_view("RIFF\x10\0\0\0WAVEfmt ", 16)), PhotoFormat::Unknown},
        {b(std::string_view("II*\0\x08\0\0\0", 8)), PhotoFormat::Tiff},
        {b(std::string_view("MM\0*\0\0\0\x08", 8)), PhotoFormat::Tiff},
        {b(std::string_view("II+\0\x08\0\0\0", 8)), PhotoFormat::Tiff},  // BigTIFF
        {b(std::string_view("\0\0\0\x18"
                            "ftypheic\0\0\0\0mif1heic",
                            24)),
         PhotoFormat::Heif},
        {b(std::string_view("\0\0\0\x1c"
                            "ftypavif\0\0\0\0avifmif1miaf",
                            28)),
         PhotoFormat::Heif},
        // A generic major brand with a HEIF brand among the compatible ones.
        {b(std::string_view("\0\0\0\x18"
                            "ftypmiaf\0\0\0\0miafheix",
                            24)),
         PhotoFormat::Heif},
        {b(std::string_view("\0\0\0\x18"
                            "ftypisom\0\0\0\0isommp41",
                            24)),
         PhotoFormat::Unknown},
        {b("GIF89a"), PhotoFormat::Unknown},
        {b("<svg"), PhotoFormat::Unknown},
        {{}, PhotoFormat::Unknown},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sniffPhotoFormat(row.head), row.format)
            << testing::PrintToString(std::string(row.head.begin(), row.head.end()));
    }
}

TEST_F(ImageFormatsTest, EachFormatConvertsUprightFirstPageOnWhite) {
    struct Row {
        const char* name;
        // Called inside the loop, after the row's name is on the trace, so a failure while making
        // the picture is reported under that name.
        std::function<Bytes()> make;
        int width, height;  // of the output
        // Corners count clockwise from the top left. Orientation 6 is shown by a quarter turn
        // clockwise, which takes the mark from corner 0 to 1; orientation 8 turns the other way
        // and takes it to 3.
        int redCorner;      // where the red mark lands; -1: none to check
        bool whiteTopLeft = false;
        // A grey source is expected to stay a one-band JPEG and not to be widened to three.
        int bands = 3;
    };
    std::vector<Row> rows = {
        {"png", [] { return takeBlob(picture().pngsave_buffer()); }, 96, 64, 0},
        {"png 16-bit",
         [] { return takeBlob(picture().colourspace(VIPS_INTERPRETATION_RGB16).pngsave_buffer()); },
         96, 64, 0},
        {"png with a palette",
         [] { return takeBlob(picture().pngsave_buffer(VImage::option()->set("palette", true))); },
         96, 64, 0},
        {"png grey",
         [] { return takeBlob(picture().colourspace(VIPS_INTERPRETATION_B_W).pngsave_buffer()); },
         96, 64, -1, false, 1},
        {"png with transparency",
         [] { return takeBlob(withTransparentCorner(picture()).pngsave_buffer()); }, 96, 64, -1,
         true},
        {"png 16-bit with transparency",
         [] {
             // Here the reduction to 8 bits and the flattening on white both have to happen to the
             // same picture.
             return takeBlob(withTransparentCorner(picture())
                                 .colourspace(VIPS_INTERPRETATION_RGB16)
                                 .pngsave_buffer());
         },
         96, 64, -1, true},
        {"png stored turned (orientation 6)", [] { return takeBlob(turned(6).pngsave_buffer()); },
         64, 96, 1},
        {"webp", [] { return takeBlob(picture().webpsave_buffer()); }, 96, 64, 0},
        {"webp with transparency",
         [] { return takeBlob(withTransparentCorner(picture()).webpsave_buffer()); }, 96, 64, -1,
         true},
        {"webp animated", [] { return takeBlob(twoPages().webpsave_buffer()); }, 96, 64, 0},
        {"tiff", [] { return takeBlob(picture().tiffsave_buffer()); }, 96, 64, 0},
        {"tiff of two pages", [] { return takeBlob(twoPages().tiffsave_buffer()); }, 96, 64, 0},
        {"tiff CMYK", [] { return takeBlob(picture().icc_transform("cmyk").tiffsave_buffer()); },
         96, 64, 0},
        {"tiff stored turned (orientation 8)", [] { return takeBlob(turned(8).tiffsave_buffer()); },
         64, 96, 3},
    };
    if (formatAvailable(PhotoFormat::Heif)) {
        rows.push_back({"heic", [] { return heicOf(picture()); }, 96, 64, 0});
    } else {
        // Fails the test but lets it go on, so the other formats are still checked on a libvips
        // without HEIF.
        ADD_FAILURE() << "this libvips reads no HEIF: HEIC photos will fail";
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The name has no extension, so the content alone can tell the format.
        const std::string source = writeBytes(dir_ / "source", row.make());
        const std::string out = dir_ / "out.jpg";
        ASSERT_EQ(convert(source, out), MclStatus::Ok);
        const test::Decoded decoded = test::decodeJpeg(out);
        ASSERT_TRUE(decoded.ok);
        // The size also shows which page and turn were used: both pages together would be 128
        // high, and a picture left as stored would be 96 x 64 where 64 x 96 is expected.
        EXPECT_EQ(decoded.width, row.width);
        EXPECT_EQ(decoded.height, row.height);
        EXPECT_EQ(decoded.bands, row.bands);
        if (row.redCorner >= 0) {
            // The other three corners must not be red, which also catches a picture that was
            // mirrored or turned the wrong way.
            for (int corner = 0; corner < 4; ++corner) {
                EXPECT_EQ(isRed(test::cornerColour(out, corner)), corner == row.redCorner)
                    << "corner " << corner;
            }
        }
        if (row.whiteTopLeft) {
            EXPECT_TRUE(isWhite(test::cornerColour(out, 0)));
        }
    }
}

// The names all end in .jpg, so the results rest on content. Without the flag a PNG is NotJpeg;
// with it, a GIF or a text is UnsupportedFormat, a different status for a format that is not taken
// at all.
TEST_F(ImageFormatsTest, OtherFormatsAreReadOnlyWhenAsked) {
    const std::string png = writeBytes(dir_ / "photo.jpg", takeBlob(picture().pngsave_buffer()));
    EXPECT_EQ(convert(png, dir_ / "out.jpg", 0), MclStatus::NotJpeg);
    const std::string gif = writeBytes(dir_ / "anim.jpg", takeBlob(picture().gifsave_buffer()));
    EXPECT_EQ(convert(gif, dir_ / "out.jpg"), MclStatus::UnsupportedFormat);
    const std::string text = writeBytes(dir_ / "note.jpg", Bytes{'h', 'i'});
    EXPECT_EQ(convert(text, dir_ / "out.jpg"), MclStatus::UnsupportedFormat);
    // JPEG photos read as before.
    const std::string jpeg = test::writeJpeg(dir_ / "real.jpg", JpegRecipe{64, 48});
    EXPECT_EQ(convert(jpeg, dir_ / "out.jpg"), MclStatus::Ok);
}

TEST_F(ImageFormatsTest, DamagedAndOversizedPicturesFailWithoutOutput) {
    std::vector<std::pair<const char*, Bytes>> good = {
        {"png", takeBlob(picture(320, 240).pngsave_buffer())},
        {"png interlaced",
         takeBlob(picture(320, 240).pngsave_buffer(VImage::option()->set("interlace", true)))},
        {"webp", takeBlob(picture(320, 240).webpsave_buffer())},
        // Uncompressed data has nothing to check a flipped byte against.
        {"tiff lzw", takeBlob(picture(320, 240).tiffsave_buffer(
                         VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW)))},
        {"tiff deflate", takeBlob(picture(320, 240).tiffsave_buffer(VImage::option()->set(
                             "compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)))},
    };
    // A libvips without HEIF is reported by the conversion test above; here the format is just
    // left out.
    if (formatAvailable(PhotoFormat::Heif)) {
        good.emplace_back("heic", heicOf(picture(320, 240), 50));
    }
    for (const auto& [name, bytes] : good) {
        SCOPED_TRACE(name);
        struct Damage {
            const char* what;
            Bytes bytes;
        };
        Bytes flipped = bytes;
        // Changes eight bytes, every eighth one over a stretch of 64 from the middle. XOR with a
        // value other than zero is sure to alter each of them.
        for (std::size_t at = bytes.size() / 2; at < bytes.size() / 2 + 64; at += 8) {
            flipped[at] ^= 0x5A;
        }
        std::vector<Damage> damages = {
            {"cut in half", Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2)},
            {"cut to 40 bytes", Bytes(bytes.begin(), bytes.begin() + 40)},
        };
        // HEVC data has no check a flipped byte could fail: libde265 decodes
        // it into a changed picture, as libjpeg does some damaged JPEG data.
        if (std::string_view(name) != "heic") {
            damages.push_back({"bytes flipped in the middle", flipped});
        }
        for (const Damage& damage : damages) {
            SCOPED_TRACE(damage.what);
            const std::string source = writeBytes(dir_ / "damaged", damage.bytes);
            const MclStatus status = convert(source, dir_ / "out.jpg");
            // Either status will do, as damage may show when the format is told or later in the
            // decode. Ok fails here, and so does a status such as TooLarge, which would blame the
            // wrong thing.
            EXPECT_TRUE(status == MclStatus::CorruptImage || status == MclStatus::UnsupportedFormat)
                << describeStatus(status);
            EXPECT_FALSE(test::exists(dir_ / "out.jpg"));
        }
        // Over the pixel cap: refused from the header, before any decode.
        ImageLimits small;
        // One pixel under the picture's 76800, so the cap is tested right at its edge. The bytes
        // are the undamaged ones, which leaves the size as the reason to refuse.
        small.maxPixels = 320 * 240 - 1;
        const std::string source = writeBytes(dir_ / "large", bytes);
        // The source's own pixels count, not the output's: the 200 x 200 box would bring the
        // result well under the cap.
        EXPECT_EQ(convert(source, dir_ / "out.jpg", kMclReadOtherFormats, 200, small),
                  MclStatus::TooLarge);
        EXPECT_FALSE(test::exists(dir_ / "out.jpg"));
    }
}

TEST_F(ImageFormatsTest, MetadataIsKeptFromEachFormat) {
    // Made without the tags checked below, which are then written into each file in place.
    std::vector<std::pair<const char*, Bytes>> sources = {
        {"png", takeBlob(picture().pngsave_buffer())},
        {"webp", takeBlob(picture().webpsave_buffer())},
        {"tiff", takeBlob(picture().tiffsave_buffer())},
    };
    if (formatAvailable(PhotoFormat::Heif)) {
        sources.emplace_back("heic", heicOf(picture(), 50));
    }
    for (const auto& [name, bytes] : sources) {
        SCOPED_TRACE(name);
        const std::string source = writeBytes(dir_ / (std::string("source.") + name), bytes);
        // The tags cover EXIF, XMP and GPS, with letters outside ASCII to show that text survives
        // the conversion unchanged.
        test::writeTags(source, {"-Artist=Ayşe Yılmaz", "-Copyright=© Ayşe",
                                 "-DateTimeOriginal=2024:05:06 07:08:09", "-GPSLatitude=41",
                                 "-GPSLatitudeRef=N", "-XMP-dc:Creator=Ayşe Yılmaz",
                                 "-XMP-xmpRights:UsageTerms=Yalnızca web"});
        // Both rounds read the same tagged source, so the flag alone decides whether the position
        // reaches the output.
        for (bool gps : {false, true}) {
            const std::string out = dir_ / "out.jpg";
            ASSERT_EQ(
                convert(source, out,
                        kMclReadOtherFormats | kMclReadKeepMetadata | (gps ? kMclReadKeepGps : 0)),
                MclStatus::Ok);
            const auto tags = test::readTags(out);
            auto value = [&](const char* key) {
                // A missing tag becomes a visible text, so that its absence can be compared like
                // any value and shows plainly in a failure message.
                auto found = tags.find(key);
                return found == tags.end() ? std::string("<none>") : found->second;
            };
            EXPECT_EQ(value("IFD0:Artist"), "Ayşe Yılmaz");
            EXPECT_EQ(value("IFD0:Copyright"), "© Ayşe");
            EXPECT_EQ(value("ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09");
            EXPECT_EQ(value("XMP-dc:Creator"), "Ayşe Yılmaz");
            EXPECT_EQ(value("XMP-xmpRights:UsageTerms"), "Yalnızca web");
            // Without the GPS flag the position has to be gone even though the rest of the
            // metadata is kept.
            EXPECT_EQ(value("GPS:GPSLatitude"), gps ? "41" : "<none>");
            // The written pixels are upright, so the tag has to be 1; any other value would make
            // viewers turn the picture again.
            EXPECT_EQ(value("IFD0:Orientation"), "1");
        }
    }
}

}  // namespace
}  // namespace fb
