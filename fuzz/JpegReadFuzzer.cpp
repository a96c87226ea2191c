// The image library's read path on any bytes: read, fit, (turn,) encode to
// memory, as the size loop does. Whatever the bytes, nothing may crash, leak
// or touch memory it does not own; and a photo the library accepts must come
// out as a JPEG that libjpeg decodes without a single warning, inside the box.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "VipsImageLibrary.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

using fb::MclStatus;

constexpr int kBox = 96;

struct Decoded {
    bool clean = false;
    int width = 0;
    int height = 0;
    std::string message;
};

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool warned = false;
    char message[JMSG_LENGTH_MAX] = {};
};

// A full decode of `bytes` that fails on any warning of libjpeg.
Decoded decodeStrictly(const std::vector<unsigned char>& bytes) {
    Decoded result;
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = [](j_common_ptr common) {
        auto* manager = reinterpret_cast<ErrorManager*>(common->err);
        (*common->err->format_message)(common, manager->message);
        std::longjmp(manager->jump, 1);
    };
    errors.base.emit_message = [](j_common_ptr common, int level) {
        auto* manager = reinterpret_cast<ErrorManager*>(common->err);
        if (level < 0 && !manager->warned) {
            manager->warned = true;
            (*common->err->format_message)(common, manager->message);
        }
    };
    if (setjmp(errors.jump) != 0) {
        result.message = errors.message;
        jpeg_destroy_decompress(&info);
        return result;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(info.output_width) * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    result.width = static_cast<int>(info.output_width);
    result.height = static_cast<int>(info.output_height);
    result.clean = !errors.warned;
    result.message = errors.message;
    jpeg_destroy_decompress(&info);
    return result;
}

std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Statuses a photo may fail with; anything else from these calls is a fault
// of the library, not of the photo.
bool photoFailure(MclStatus status) {
    return fb::isReadFailure(status) || status == MclStatus::OutOfMemory;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FB_CHECK(fb::initVips(), "libvips starts", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string& folder = fb::fuzz::scratchFolder();
    const std::string photo = folder + "/photo.jpg";
    const std::string output = folder + "/out.jpg";
    {
        std::ofstream out(photo, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    }
    fb::VipsImageLibrary library;
    const fb::ImageHandle image = library.MclImgCreate();
    FB_CHECK(image != 0, "an image can be made", "");

    MclStatus status = library.MclSimpleReadImage(photo, 0, image);
    if (status == MclStatus::Ok) {
        status = library.MclImgResampleToFit(image, kBox, kBox, 0, 0);
    }
    // Turning needs the whole picture: every other input is turned too.
    const std::int32_t turn = static_cast<std::int32_t>(size % 4);
    if (status == MclStatus::Ok && turn != 0) {
        status = library.MclImgRotate(image, turn);
    }
    if (status != MclStatus::Ok) {
        FB_CHECK(photoFailure(status), "read, fit and turn fail only for the photo's sake",
                 fb::describeStatus(status));
        library.MclImgFree(image);
        return 0;
    }
    std::int64_t encodedSize = 0;
    const double quality = 1 + static_cast<double>(size % 100);
    status = library.MclImgEncode(image, quality, encodedSize);
    // A photo that needed no resizing is decoded only now.
    FB_CHECK(status == MclStatus::Ok || photoFailure(status),
             "encoding fails only for the photo's sake", fb::describeStatus(status));
    if (status == MclStatus::Ok) {
        FB_CHECK(encodedSize > 0, "an encoding has bytes", "");
        FB_CHECK(library.MclImgWriteEncoded(image, output) == MclStatus::Ok,
                 "the encoded bytes can be written", "");
        const std::vector<unsigned char> written = readAll(output);
        FB_CHECK(static_cast<std::int64_t>(written.size()) == encodedSize,
                 "the bytes written are the bytes encoded", "");
        const Decoded decoded = decodeStrictly(written);
        FB_CHECK(decoded.clean, "the output decodes without a libjpeg warning", decoded.message);
        FB_CHECK(decoded.width >= 1 && decoded.height >= 1 && decoded.width <= kBox &&
                     decoded.height <= kBox,
                 "the output fits the box",
                 std::to_string(decoded.width) + "x" + std::to_string(decoded.height));
    }
    library.MclImgFree(image);
    return 0;
}
