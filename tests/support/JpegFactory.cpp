/*
 * Draws synthetic pictures with libvips, encodes them as JPEG in memory or into a file, and
 * decodes JPEG files to check their size or corner colours. Making and decoding both start libvips
 * first, so tests can call them in any order. The red square drawn in the stored top-left corner
 * is what the corner colour function can later find. Pictures are built lazily, so much of the
 * pixel work happens only when they are saved, averaged or copied to memory.
 */
#include "JpegFactory.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vips/vips8>

namespace fb::test {

using vips::VImage;
using vips::VOption;

void initTestVips() {
    static std::once_flag once;
    // If the start throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] {
        if (VIPS_INIT("fotobatch-tests") != 0) {
            throw std::runtime_error("libvips did not start");
        }
        vips_cache_set_max(0);
    });
}

std::vector<unsigned char> makeJpeg(const JpegRecipe& recipe) {
    initTestVips();
    // A diagonal ramp with noise on top, and a red square in the top-left
    // corner that marks which way up the picture is.
    VImage xy = VImage::xyz(recipe.width, recipe.height);
    // At 64x48 the ramp runs from 0 to about 376 (251 across plus 125 down); the cast further down
    // clips what exceeds 255.
    VImage ramp = (xy[0] * (255.0 / std::max(1, recipe.width)) +
                   xy[1] * (128.0 / std::max(1, recipe.height)));
    VImage picture = VImage::bandjoin(std::vector<VImage>{ramp, ramp * 0.5 + 40, 255 - ramp * 0.8});
    if (recipe.noise) {
        // The noise has one band, so each pixel's red, green and blue shift by the same amount. A
        // fixed seed makes the picture repeatable.
        VImage noise = VImage::gaussnoise(
            recipe.width, recipe.height,
            VImage::option()->set("sigma", 40.0)->set("seed", static_cast<int>(recipe.seed)));
        picture = picture + noise;
    }
    int mark = std::max(2, std::min(recipe.width, recipe.height) / 8);
    VImage red = VImage::black(mark, mark).new_from_image({255, 0, 0});
    picture = picture.cast(VIPS_FORMAT_UCHAR).insert(red, 0, 0);
    picture = picture.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (recipe.grey) {
        picture = picture.colourspace(VIPS_INTERPRETATION_B_W);
    }
    if (recipe.orientation != 0) {
        // Metadata is set on a fresh copy because the image underneath may be shared. Only the tag
        // changes: the pixels are not turned.
        picture = picture.copy();
        picture.set(VIPS_META_ORIENTATION, recipe.orientation);
    }
    void* data = nullptr;
    size_t size = 0;
    if (vips_jpegsave_buffer(picture.get_image(), &data, &size, "Q", recipe.quality, "interlace",
                             recipe.progressive ? TRUE : FALSE, nullptr) != 0) {
        throw std::runtime_error(vips_error_buffer());
    }
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(data),
                                     static_cast<unsigned char*>(data) + size);
    g_free(data);
    return bytes;
}

std::string writeJpeg(const std::string& path, const JpegRecipe& recipe) {
    auto bytes = makeJpeg(recipe);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

// The program blocks every loader but JPEG-from-memory, so tests decode
// from memory too.
VImage loadJpeg(const std::string& path, VOption* options = nullptr) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The blob holds its own copy of the bytes, because the image may still decode from it after
    // `bytes` is gone. The image keeps a reference, so ours can be dropped below.
    VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
    VImage image = VImage::jpegload_buffer(blob, options);
    vips_area_unref(VIPS_AREA(blob));
    return image;
}

Decoded decodeJpeg(const std::string& path) {
    initTestVips();
    Decoded result;
    try {
        VImage image = loadJpeg(path, VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING));
        // Opening reads little more than the header. Copying to memory decodes all the pixels, so
        // damaged data throws here, inside the try.
        VImage copy = image.copy_memory();
        result.width = copy.width();
        result.height = copy.height();
        result.bands = copy.bands();
        result.ok = true;
    } catch (const vips::VError&) {
        result.ok = false;
    }
    return result;
}

Rgb cornerColour(const std::string& path, int corner) {
    initTestVips();
    // Grey files become three bands here, so the loop below can read them too. Any orientation tag
    // is ignored: corners are those of the stored pixels.
    VImage image = loadJpeg(path).colourspace(VIPS_INTERPRETATION_sRGB);
    // For 64x48 this is 2 pixels, well inside the 6 pixel red mark.
    int size = std::max(1, std::min(image.width(), image.height()) / 20);
    int left = (corner == 1 || corner == 2) ? image.width() - size : 0;
    int top = (corner == 2 || corner == 3) ? image.height() - size : 0;
    VImage patch = image.extract_area(left, top, size, size);
    std::vector<double> mean;
    for (int band = 0; band < 3; ++band) {
        mean.push_back(patch[band].avg());
    }
    return {mean[0], mean[1], mean[2]};
}

}  // namespace fb::test
