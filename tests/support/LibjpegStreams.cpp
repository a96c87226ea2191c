// Streams written by libjpeg-turbo's own encoder from a recipe.
#include "LibjpegStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace fb::test {

using Bytes = std::vector<unsigned char>;

namespace {

// Noise with some smooth structure, so that every coefficient band is used.
Bytes picture(const Recipe& r) {
    Bytes pixels(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) *
                 static_cast<std::size_t>(r.components));
    // The seed depends on the size alone, so a recipe gives the same pixels on every run: 64 by 48
    // starts from 12345 + 1984 + 48 = 14377.
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(r.width * 31 + r.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const auto x = static_cast<int>((i / static_cast<std::size_t>(r.components)) %
                                        static_cast<std::size_t>(r.width));
        const int smooth = (x * 255) / std::max(1, r.width - 1);
        // The top byte is taken because the low bits of such a generator repeat quickly. Halved,
        // the noise shifts the ramp by -64 to 63 before the clamp.
        const int noise = static_cast<int>(state >> 24) - 128;
        pixels[i] = static_cast<unsigned char>(std::clamp(smooth + noise / 2, 0, 255));
    }
    return pixels;
}

}  // namespace

void escape(j_common_ptr cinfo) {
    // The cast holds because `base` is the first member of Escape and `err` points at it; setjmp
    // must already have filled `jump`.
    std::longjmp(reinterpret_cast<Escape*>(cinfo->err)->jump, 1);
}

Bytes encode(const Recipe& r) {
    Bytes pixels = picture(r);
    jpeg_compress_struct cinfo{};
    Escape errors{};
    // The error manager is set before jpeg_create_compress, which can itself report an error.
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = escape;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        ADD_FAILURE() << "libjpeg could not write " << r.name;
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(r.width);
    cinfo.image_height = static_cast<JDIMENSION>(r.height);
    cinfo.input_components = r.components;
    cinfo.in_color_space = r.components == 1   ? JCS_GRAYSCALE
                           : r.components == 4 ? JCS_CMYK
                                               : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (r.ycck) {
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
    }
    // TRUE caps table entries at 255. At quality 10 the scale is 500%, so a base entry of 99
    // becomes 495 with wideTables and 255 without.
    jpeg_set_quality(&cinfo, r.quality, r.wideTables ? FALSE : TRUE);
    // The factors come after the colour space calls, which set their own and would overwrite
    // these.
    cinfo.comp_info[0].h_samp_factor = r.h0;
    cinfo.comp_info[0].v_samp_factor = r.v0;
    for (int c = 1; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.restart_interval = static_cast<unsigned int>(r.restartInterval);
    cinfo.optimize_coding = TRUE;
    if (r.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    const auto stride = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels.data() + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // `out` and `size` are final only after jpeg_finish_compress; the buffer came from libjpeg and
    // is freed here once copied.
    Bytes bytes(out, out + size);
    std::free(out);
    return bytes;
}

}  // namespace fb::test
