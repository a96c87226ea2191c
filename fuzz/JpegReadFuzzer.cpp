// The image library's read path on any bytes: read, fit, (turn,) encode to
// memory, as the size loop does. Whatever the bytes, nothing may crash, leak
// or touch memory it does not own; and a photo the library accepts must come
// out as a JPEG that libjpeg decodes without a single warning, inside the box.
// Besides, the stream check gives the same verdict whether it keeps
// coefficients or not, a decode from kept coefficients the same rows as a
// decode of the stream, and a second pass, which keeps them, the first
// pass's outcome and bytes.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CodecStatus.h"
#include "FuzzCheck.h"
#include "JpegDecoder.h"
#include "JpegStreamCheck.h"
#include "VipsImageLibrary.h"
#include "VipsStart.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

using fb::JpegStatus;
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

// Every row of a decode at 1/`denominator`, and how it ended.
JpegStatus decodeRows(fb::JpegDecoder& decoder, int denominator, std::vector<unsigned char>& rows) {
    JpegStatus status = decoder.start(denominator);
    if (status != JpegStatus::Ok) {
        return status;
    }
    const std::size_t stride = static_cast<std::size_t>(decoder.outputWidth()) *
                               static_cast<std::size_t>(decoder.outputBands());
    rows.assign(stride * static_cast<std::size_t>(decoder.outputHeight()), 0);
    status = decoder.readRows(rows.data(), stride, decoder.outputHeight());
    return status == JpegStatus::Ok ? decoder.finish() : status;
}

void checkKeptCoefficients(std::vector<unsigned char> bytes, int denominator) {
    const fb::JpegStreamCheck plain = fb::checkJpegStream(bytes);
    fb::JpegCoefficients kept;
    kept.scale = denominator;
    const fb::JpegStreamCheck keeping = fb::checkJpegStream(bytes, nullptr, &kept);
    FB_CHECK(keeping.status == plain.status && keeping.offset == plain.offset &&
                 std::string(keeping.fault) == plain.fault,
             "keeping coefficients leaves the check's verdict as it is",
             std::string(plain.fault) + " / " + keeping.fault);
    FB_CHECK(plain.status == JpegStatus::Ok || kept.empty(), "a failed check keeps nothing", "");
    if (plain.status != JpegStatus::Ok || kept.empty()) {
        return;
    }
    FB_CHECK(kept.cover(denominator), "the kept coefficients cover their scale", "");
    // Decoded as the library decodes it: without the bytes between segments.
    bytes.resize(fb::dropBytesBetweenSegments(bytes, plain));
    FB_CHECK(fb::checkJpegStream(bytes).betweenSegments.empty(),
             "no bytes between segments are left once they are dropped", "");
    fb::JpegDecoder fromStream;
    fb::JpegDecoder fromKept;
    std::vector<unsigned char> expected, actual;
    JpegStatus streamStatus = fromStream.open(bytes);
    if (streamStatus == JpegStatus::Ok) {
        streamStatus = decodeRows(fromStream, denominator, expected);
    }
    JpegStatus keptStatus = fromKept.open(bytes, kept);
    if (keptStatus == JpegStatus::Ok) {
        keptStatus = decodeRows(fromKept, denominator, actual);
    }
    FB_CHECK(keptStatus == streamStatus, "a decode from kept coefficients ends as the stream's",
             std::string(fb::describeStatus(fb::toMclStatus(streamStatus))) + " / " +
                 fb::describeStatus(fb::toMclStatus(keptStatus)));
    if (streamStatus == JpegStatus::Ok) {
        FB_CHECK(actual == expected, "a decode from kept coefficients gives the stream's rows", "");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FB_CHECK(fb::initVips(), "libvips starts", "");
    return 0;
}

// What one pass of the read path gave: how it ended and the bytes encoded.
struct Outcome {
    MclStatus status = MclStatus::Ok;
    std::vector<unsigned char> encoded;
};

// Read, fit, (turn,) encode and write `photo` with `library`, checking the
// properties every pass must have.
Outcome readPath(fb::VipsImageLibrary& library, const std::string& photo, const std::string& output,
                 std::size_t size) {
    Outcome outcome;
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
        outcome.status = status;
        return outcome;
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
        outcome.encoded = written;
    }
    library.MclImgFree(image);
    outcome.status = status;
    return outcome;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    checkKeptCoefficients({bytes, bytes + size}, 1 << (size % 4));
    const std::string& folder = fb::fuzz::scratchFolder();
    const std::string photo = folder + "/photo.jpg";
    const std::string output = folder + "/out.jpg";
    {
        std::ofstream out(photo, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    }
    fb::VipsImageLibrary library;
    // The first pass decodes the stream; the second, with the size to fit
    // known, keeps the coefficients while checking and decodes from them.
    const Outcome first = readPath(library, photo, output, size);
    const Outcome second = readPath(library, photo, output, size);
    FB_CHECK(
        second.status == first.status && second.encoded == first.encoded,
        "a pass with kept coefficients ends as a pass without",
        std::string(fb::describeStatus(first.status)) + " / " + fb::describeStatus(second.status));
    return 0;
}
