// libjpeg decoding of skin images. libjpeg reports fatal errors through
// longjmp, so the function that calls setjmp holds only plain data: the
// pixel buffer is malloc'd and handed back, never a C++ object.
#include "JpegImage.h"

#include <jerror.h>
#include <jpeglib.h>

#include <QFile>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fb {
namespace {

// Skin images are small; this bounds what a damaged or hostile file can make
// the decoder allocate.
constexpr unsigned long kMaxPixels = 64UL * 1024UL * 1024UL;

// base has to stay the first member: libjpeg hands the handlers only info->err, a pointer to base,
// and they cast it back to the whole ErrorManager.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int warnings;
};

extern "C" void OnFatalError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    // libjpeg expects its error_exit handler not to return, so control goes back to the setjmp in
    // DecodeRaw, which then sees 1.
    std::longjmp(manager->jump, 1);
}

// Every warning is counted but only the first is formatted, so message keeps the earliest cause.
// Trace messages, with level 0 or above, are dropped.
extern "C" void OnMessage(j_common_ptr info, int level) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    // Level -1 is a warning about damaged data (a premature end, a bad
    // marker); the picture it leaves is not the picture in the file.
    if (level < 0 && manager->warnings++ == 0) {
        (*info->err->format_message)(info, manager->message);
    }
}

// DecodeRaw fills this. After a success the caller owns pixels and must free it; after a failure
// pixels is null.
struct RawPicture {
    unsigned char* pixels;  // malloc'd, rows of width * components bytes
    unsigned width;
    unsigned height;
    int components;
    bool cmyk;
    bool inverted;  // Adobe's CMYK files store the inks inverted
};

// Returns 0 on success, otherwise fills manager.message.
int DecodeRaw(const unsigned char* data, unsigned long size, bool grey, ErrorManager& manager,
              RawPicture& out) {
    jpeg_decompress_struct info;
    // Zeroed before setjmp, so that the error path can call jpeg_destroy_decompress even if
    // jpeg_create_decompress itself fails.
    std::memset(&info, 0, sizeof info);
    // jpeg_std_error fills in every handler, so the two replacements must be set after it.
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = OnFatalError;
    manager.base.emit_message = OnMessage;
    manager.warnings = 0;
    manager.message[0] = '\0';
    out.pixels = nullptr;
    // setjmp returns 0 on the direct call and 1 when OnFatalError jumps back. The buffer pointer
    // lives in the caller's RawPicture rather than in a local, so a value stored after setjmp is
    // still reliable here; it was nulled above, so free is harmless if nothing was allocated.
    if (setjmp(manager.jump) != 0) {
        jpeg_destroy_decompress(&info);
        std::free(out.pixels);
        out.pixels = nullptr;
        return 1;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    // jpeg_color_space is known only once the header is read, and out_color_space must be chosen
    // before jpeg_start_decompress.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    if (grey) {
        info.out_color_space = JCS_GRAYSCALE;
    } else if (cmyk) {
        // libjpeg turns YCCK into CMYK but does not go on to RGB, so ToQImage does that last step.
        info.out_color_space = JCS_CMYK;
    } else {
        info.out_color_space = JCS_RGB;
    }
    // Checked on the header's size, before decompression starts or the pixel buffer is allocated.
    // 8192 x 8192 is exactly kMaxPixels and passes; 8193 x 8192 is refused.
    if (static_cast<unsigned long>(info.image_width) * info.image_height > kMaxPixels) {
        std::snprintf(manager.message, sizeof manager.message, "picture too large (%ux%u)",
                      info.image_width, info.image_height);
        jpeg_destroy_decompress(&info);
        return 1;
    }
    jpeg_start_decompress(&info);
    // Rows are packed without padding: 101 RGB pixels take 303 bytes. The output fields are valid
    // only after jpeg_start_decompress.
    const unsigned long stride = static_cast<unsigned long>(info.output_width) *
                                 static_cast<unsigned>(info.output_components);
    out.pixels = static_cast<unsigned char*>(std::malloc(stride * info.output_height));
    if (out.pixels == nullptr) {
        std::snprintf(manager.message, sizeof manager.message, "out of memory");
        jpeg_destroy_decompress(&info);
        return 1;
    }
    // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and picks the
    // next row's address.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.pixels + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    out.width = info.output_width;
    out.height = info.output_height;
    out.components = info.output_components;
    // A grey decode yields one byte per pixel even from a CMYK source, so the flag must be off for
    // ToQImage not to treat it as four inks.
    out.cmyk = !grey && cmyk;
    out.inverted = info.saw_Adobe_marker != 0;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // One warning is enough to reject the whole picture; message already holds the text of the
    // first.
    if (manager.warnings > 0) {
        std::free(out.pixels);
        out.pixels = nullptr;
        return 1;
    }
    return 0;
}

// Copies the pixels, so the result does not depend on raw's buffer. Rows are addressed one by one
// because QImage pads each scan line to four bytes: a 5-pixel grey row takes 5 bytes in raw but 8
// in the image.
QImage ToQImage(const RawPicture& raw) {
    const int width = static_cast<int>(raw.width);
    const int height = static_cast<int>(raw.height);
    if (raw.components == 1) {
        QImage image(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) {
            std::memcpy(image.scanLine(y), raw.pixels + static_cast<std::size_t>(y) * raw.width,
                        raw.width);
        }
        return image;
    }
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = raw.pixels + static_cast<std::size_t>(y) * raw.width *
                                                   static_cast<unsigned>(raw.components);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, in += raw.components) {
            if (raw.cmyk) {
                int c = in[0];
                int m = in[1];
                int yellow = in[2];
                int k = in[3];
                // After this step 255 means no ink in either storage form, so each value acts as a
                // brightness.
                if (!raw.inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    yellow = 255 - yellow;
                    k = 255 - k;
                }
                // Black scales the other three. Plain inks c = 55 and k = 127 become 200 and 128,
                // giving red 200 * 128 / 255 = 100.
                line[x] = qRgb(c * k / 255, m * k / 255, yellow * k / 255);
            } else {
                line[x] = qRgb(in[0], in[1], in[2]);
            }
        }
    }
    return image;
}

}  // namespace

JpegDecodeResult DecodeJpeg(const QByteArray& bytes, bool grey) {
    if (bytes.isEmpty()) {
        return {QImage(), "no data"};
    }
    // Left uninitialised here; DecodeRaw sets the handlers, counter and message before libjpeg can
    // report anything.
    ErrorManager manager;
    RawPicture raw{};
    if (DecodeRaw(reinterpret_cast<const unsigned char*>(bytes.constData()),
                  static_cast<unsigned long>(bytes.size()), grey, manager, raw) != 0) {
        // There is nothing to free on this path, as DecodeRaw has already released its buffer.
        return {QImage(), std::string("not a readable JPEG: ") + manager.message};
    }
    QImage image = ToQImage(raw);
    std::free(raw.pixels);
    return {image, {}};
}

void TJPEGImage::SetGrayscale(bool grey) {
    if (grey == grayscale_) {
        return;
    }
    // The flag is kept even when no bytes are held, and then applies to the next load.
    grayscale_ = grey;
    if (!bytes_.isEmpty()) {
        JpegDecodeResult result = DecodeJpeg(bytes_, grayscale_);
        decoded_ = result.image;
    }
}

ImageLoadResult TJPEGImage::LoadFromBytes(const QByteArray& bytes) {
    // Decoded into a local first, so bytes_ is replaced only by data that gave a picture. A
    // failure clears bytes and picture but keeps the grey-scale flag.
    JpegDecodeResult result = DecodeJpeg(bytes, grayscale_);
    if (result.image.isNull()) {
        bytes_.clear();
        decoded_ = QImage();
        return {false, result.cause};
    }
    bytes_ = bytes;
    decoded_ = result.image;
    return {true, {}};
}

ImageLoadResult TJPEGImage::LoadFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        bytes_.clear();
        decoded_ = QImage();
        return {false, path.toStdString() + ": " + file.errorString().toStdString()};
    }
    // An empty file passes the open check and fails in DecodeJpeg as "no data". Causes from there
    // do not carry the path, unlike the one above.
    return LoadFromBytes(file.readAll());
}

// Passing null also resets the grey-scale flag, since the whole object is replaced by a default
// one.
void TJPEGImage::Assign(const TJPEGImage* other) {
    if (other == nullptr) {
        *this = TJPEGImage();
        return;
    }
    if (other != this) {
        *this = *other;
    }
}

}  // namespace fb
