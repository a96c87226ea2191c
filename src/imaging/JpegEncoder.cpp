/*
 * Turns grey or RGB rows into JPEG bytes in memory through libjpeg's C interface. The public
 * function checks its arguments and owns the C++ objects; compress makes the library calls. A
 * fatal libjpeg error goes through onError, which formats its text and jumps back into compress,
 * so that it comes out as a false result and a message.
 */
#include "JpegEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace fb {
namespace {

// `base` must stay the first member: libjpeg keeps only a pointer to it, and onError casts that
// pointer back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

// Must not return: libjpeg assumes error_exit never does, and its default handler ends the
// process.
void onError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->escape, 1);
}

void ignoreMessage(j_common_ptr, int) {}

// Everything between setjmp and a longjmp lives in plain C objects, so
// nothing with a destructor is skipped by the jump.
bool compress(const unsigned char* pixels, int width, int height, int bands, std::size_t stride,
              int quality, unsigned char** out, unsigned long* outSize, char* message) {
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = ignoreMessage;
    errors.message[0] = '\0';
    // Set before the first library call that can fail, as onError jumps here.
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_compress(&cinfo);
        // The terminator can land at index JMSG_LENGTH_MAX, so `message` needs JMSG_LENGTH_MAX + 1
        // bytes.
        for (int i = 0; i < JMSG_LENGTH_MAX && errors.message[i] != '\0'; ++i) {
            message[i] = errors.message[i];
            message[i + 1] = '\0';
        }
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = bands;
    cinfo.in_color_space = bands == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);  // baseline, 4:2:0 for colour
    // TRUE caps quantiser steps at 255, as baseline requires: at quality 10 the tables scale by
    // 500%, so a step of 99 would become 495 and is stored as 255.
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which also picks the row: with a stride of
    // 1024, row 3 starts at byte 3072.
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Flushes the last data and sets `*out` and `*outSize` to the final buffer and length; neither
    // is final before this.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

JpegEncoding encodeBaselineJpeg(const unsigned char* pixels, int width, int height, int bands,
                                std::size_t stride, int quality) {
    JpegEncoding encoding;
    if (pixels == nullptr || width < 1 || height < 1 || (bands != 1 && bands != 3)) {
        encoding.error = "unsupported picture";
        return encoding;
    }
    // Null and 0 make jpeg_mem_dest allocate the buffer itself and grow it as needed.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char message[JMSG_LENGTH_MAX + 1] = {};
    encoding.ok = compress(pixels, width, height, bands, stride, quality, &out, &outSize, message);
    if (encoding.ok) {
        encoding.bytes.assign(out, out + outSize);
    } else {
        encoding.error = message;
    }
    std::free(out);
    return encoding;
}

}  // namespace fb
