// The baseline encoder over libjpeg-turbo: the picture fed from memory into
// one growing block, its Huffman tables optimised by libjpeg in one pass or
// built here from the symbols of a first encode in two; and the transcode of
// a stream to one sequential scan, coefficient for coefficient.
#include "JpegEncoder.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
// jpeglib.h needs size_t and FILE declared first; jerror.h needs the
// configuration jpeglib.h brings (arithmetic coding).
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "JpegDecoder.h"
#include "JpegStreamCheck.h"

namespace fb {

EncodedBytes::EncodedBytes(const EncodedBytes& other) {
    *this = other;
}

EncodedBytes& EncodedBytes::operator=(const EncodedBytes& other) {
    if (this == &other) {
        return *this;
    }
    clear();
    if (other.size_ > 0) {
        auto* copy = static_cast<unsigned char*>(std::malloc(other.size_));
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(copy, other.data_.get(), other.size_);
        data_.reset(copy);
        size_ = other.size_;
    }
    return *this;
}

bool operator==(const EncodedBytes& a, const EncodedBytes& b) {
    return a.size_ == b.size_ &&
           (a.size_ == 0 || std::memcmp(a.data_.get(), b.data_.get(), a.size_) == 0);
}

namespace {

struct ErrorManager {
    jpeg_error_mgr base;  // first: libjpeg's pointer to it is a pointer to this
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->escape, 1);
}

void ignoreMessage(j_common_ptr, int) {}

// Output into one malloc'ed block that grows with realloc: large blocks
// grow by remapping pages, without the copy and the second block that
// jpeg_mem_dest's doubling costs.
struct GrowingDestination {
    jpeg_destination_mgr base;  // first, as above
    unsigned char* data;
    std::size_t capacity;
    std::size_t size;
};

GrowingDestination& destinationOf(j_compress_ptr cinfo) {
    return *reinterpret_cast<GrowingDestination*>(cinfo->dest);
}

void startDestination(j_compress_ptr cinfo) {
    GrowingDestination& d = destinationOf(cinfo);
    d.base.next_output_byte = d.data;
    d.base.free_in_buffer = d.capacity;
}

boolean growDestination(j_compress_ptr cinfo) {
    GrowingDestination& d = destinationOf(cinfo);
    const std::size_t used = d.capacity;
    const std::size_t grown = d.capacity * 2;
    auto* data = static_cast<unsigned char*>(std::realloc(d.data, grown));
    if (data == nullptr) {
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    }
    d.data = data;
    d.capacity = grown;
    d.base.next_output_byte = d.data + used;
    d.base.free_in_buffer = grown - used;
    return TRUE;
}

void endDestination(j_compress_ptr cinfo) {
    GrowingDestination& d = destinationOf(cinfo);
    d.size = d.capacity - d.base.free_in_buffer;
}

// Huffman tables to use instead of the standard ones: [0] DC, [1] AC, by
// slot.
struct HuffmanTables {
    std::array<std::array<bool, 2>, 2> present{};
    std::array<std::array<std::array<unsigned char, 17>, 2>, 2> counts{};
    std::array<std::array<std::array<unsigned char, 256>, 2>, 2> symbols{};
};

struct Picture {
    const unsigned char* pixels;
    int width;
    int height;
    int bands;
    std::size_t stride;
};

// Everything between setjmp and a longjmp lives in plain C objects, so
// nothing with a destructor is skipped by the jump.
bool compress(const Picture& picture, int quality, bool optimize, const HuffmanTables* tables,
              std::span<const JpegSegment> segments, GrowingDestination* destination,
              ErrorManager* errors) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&errors->base);
    errors->base.error_exit = onError;
    errors->base.emit_message = ignoreMessage;
    errors->message[0] = '\0';
    if (setjmp(errors->escape) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    destination->base.init_destination = startDestination;
    destination->base.empty_output_buffer = growDestination;
    destination->base.term_destination = endDestination;
    cinfo.dest = &destination->base;
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = picture.bands;
    cinfo.in_color_space = picture.bands == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);  // baseline, 4:2:0 for colour, the standard tables
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = optimize ? TRUE : FALSE;
    if (tables != nullptr) {
        for (int kind = 0; kind < 2; ++kind) {
            for (int slot = 0; slot < 2; ++slot) {
                if (!tables->present[kind][slot]) {
                    continue;
                }
                JHUFF_TBL*& table =
                    kind == 0 ? cinfo.dc_huff_tbl_ptrs[slot] : cinfo.ac_huff_tbl_ptrs[slot];
                if (table == nullptr) {
                    table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&cinfo));
                }
                std::memcpy(table->bits, tables->counts[kind][slot].data(), 17);
                std::memcpy(table->huffval, tables->symbols[kind][slot].data(), 256);
                table->sent_table = FALSE;
            }
        }
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Right after the JFIF header, before the tables and the frame.
    for (const JpegSegment& segment : segments) {
        if (segment.payload.size() > kMaxSegmentPayload) {
            continue;
        }
        jpeg_write_marker(&cinfo, segment.marker, segment.payload.data(),
                          static_cast<unsigned int>(segment.payload.size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(picture.pixels + cinfo.next_scanline * picture.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

JpegEncoding encodeOnce(const Picture& picture, int quality, bool optimize,
                        const HuffmanTables* tables, std::span<const JpegSegment> segments = {}) {
    JpegEncoding encoding;
    // A start near what a photo compresses to; doubling from there.
    const std::size_t raw = static_cast<std::size_t>(picture.width) *
                            static_cast<std::size_t>(picture.height) *
                            static_cast<std::size_t>(picture.bands);
    GrowingDestination destination{};
    destination.capacity = std::clamp<std::size_t>(raw / 8, 64u << 10, 64u << 20);
    destination.data = static_cast<unsigned char*>(std::malloc(destination.capacity));
    if (destination.data == nullptr) {
        encoding.error = "out of memory";
        return encoding;
    }
    ErrorManager errors{};
    encoding.ok = compress(picture, quality, optimize, tables, segments, &destination, &errors);
    if (!encoding.ok) {
        std::free(destination.data);
        encoding.error = errors.message;
        return encoding;
    }
    // Give back what doubling reserved beyond the end.
    if (destination.capacity - destination.size > (1u << 20)) {
        if (void* fitted =
                std::realloc(destination.data, destination.size > 0 ? destination.size : 1)) {
            destination.data = static_cast<unsigned char*>(fitted);
        }
    }
    encoding.bytes = EncodedBytes(destination.data, destination.size);
    return encoding;
}

// Optimal code lengths for symbol frequencies, by the procedure of the JPEG
// standard's section K.2, in the form and with the tie-breaking libjpeg's
// jpeg_gen_optimal_table uses, so that the tables are the ones libjpeg would
// build from the same counts.
// False when a code would pass 32 bits, where libjpeg gives up too.
bool optimalTable(const std::array<std::uint32_t, 256>& counts, std::array<unsigned char, 17>& bits,
                  std::array<unsigned char, 256>& symbols) {
    constexpr int kMaxLength = 32;
    std::array<std::int64_t, 257> frequency{};
    std::array<int, 257> codeSize{};
    std::array<int, 257> others{};
    std::array<int, kMaxLength + 1> lengths{};
    for (int i = 0; i < 256; ++i) {
        frequency[static_cast<std::size_t>(i)] = counts[static_cast<std::size_t>(i)];
    }
    // A pseudo-symbol that ends up with the longest code, so that no real
    // symbol gets the code of all ones.
    frequency[256] = 1;
    others.fill(-1);
    for (;;) {
        // The two smallest non-zero frequencies; on a tie the larger symbol.
        int c1 = -1;
        std::int64_t least = 1000000000;
        for (int i = 0; i <= 256; ++i) {
            const std::int64_t f = frequency[static_cast<std::size_t>(i)];
            if (f != 0 && f <= least) {
                least = f;
                c1 = i;
            }
        }
        int c2 = -1;
        least = 1000000000;
        for (int i = 0; i <= 256; ++i) {
            const std::int64_t f = frequency[static_cast<std::size_t>(i)];
            if (f != 0 && f <= least && i != c1) {
                least = f;
                c2 = i;
            }
        }
        if (c2 < 0) {
            break;
        }
        frequency[static_cast<std::size_t>(c1)] += frequency[static_cast<std::size_t>(c2)];
        frequency[static_cast<std::size_t>(c2)] = 0;
        ++codeSize[static_cast<std::size_t>(c1)];
        while (others[static_cast<std::size_t>(c1)] >= 0) {
            c1 = others[static_cast<std::size_t>(c1)];
            ++codeSize[static_cast<std::size_t>(c1)];
        }
        others[static_cast<std::size_t>(c1)] = c2;
        ++codeSize[static_cast<std::size_t>(c2)];
        while (others[static_cast<std::size_t>(c2)] >= 0) {
            c2 = others[static_cast<std::size_t>(c2)];
            ++codeSize[static_cast<std::size_t>(c2)];
        }
    }
    for (int i = 0; i <= 256; ++i) {
        const int size = codeSize[static_cast<std::size_t>(i)];
        if (size > kMaxLength) {
            return false;
        }
        if (size > 0) {
            ++lengths[static_cast<std::size_t>(size)];
        }
    }
    // Codes longer than 16 bits are folded back as the standard describes.
    int i = kMaxLength;
    for (; i > 16; --i) {
        while (lengths[static_cast<std::size_t>(i)] > 0) {
            int j = i - 2;
            while (lengths[static_cast<std::size_t>(j)] == 0) {
                --j;
            }
            lengths[static_cast<std::size_t>(i)] -= 2;
            ++lengths[static_cast<std::size_t>(i - 1)];
            lengths[static_cast<std::size_t>(j + 1)] += 2;
            --lengths[static_cast<std::size_t>(j)];
        }
    }
    while (lengths[static_cast<std::size_t>(i)] == 0) {
        --i;
    }
    --lengths[static_cast<std::size_t>(i)];  // the pseudo-symbol's code
    for (int l = 0; l <= 16; ++l) {
        bits[static_cast<std::size_t>(l)] =
            static_cast<unsigned char>(lengths[static_cast<std::size_t>(l)]);
    }
    symbols.fill(0);
    std::size_t next = 0;
    for (int length = 1; length <= kMaxLength; ++length) {
        for (int symbol = 0; symbol <= 255; ++symbol) {
            if (codeSize[static_cast<std::size_t>(symbol)] == length) {
                symbols[next++] = static_cast<unsigned char>(symbol);
            }
        }
    }
    return true;
}

JpegEncoding encodeTwoPasses(const Picture& picture, int quality,
                             std::span<const JpegSegment> segments) {
    HuffmanSymbolCounts counts;
    {
        JpegEncoding standard = encodeOnce(picture, quality, false, nullptr);
        if (!standard.ok) {
            return standard;
        }
        if (checkJpegStream(standard.bytes.bytes(), &counts).status != JpegStatus::Ok) {
            JpegEncoding failed;
            failed.error = "the first pass did not parse";
            return failed;
        }
    }
    HuffmanTables tables;
    for (int slot = 0; slot < 2; ++slot) {
        auto used = [](const std::array<std::uint32_t, 256>& c) {
            for (std::uint32_t n : c) {
                if (n != 0) {
                    return true;
                }
            }
            return false;
        };
        const auto s = static_cast<std::size_t>(slot);
        for (int kind = 0; kind < 2; ++kind) {
            const auto k = static_cast<std::size_t>(kind);
            const auto& c = kind == 0 ? counts.dc[s] : counts.ac[s];
            if (!used(c)) {
                continue;
            }
            tables.present[k][s] = true;
            if (!optimalTable(c, tables.counts[k][s], tables.symbols[k][s])) {
                JpegEncoding failed;
                failed.error = "Huffman code length overflow";
                return failed;
            }
        }
    }
    return encodeOnce(picture, quality, false, &tables, segments);
}

}  // namespace

std::size_t coefficientBufferBytes(int width, int height, int bands) {
    // Luminance blocks, plus two chroma planes at a quarter of them (4:2:0);
    // 64 coefficients of two bytes a block.
    const std::size_t blocks = static_cast<std::size_t>((width + 15) / 16 * 2) *
                               static_cast<std::size_t>((height + 15) / 16 * 2);
    return (bands == 1 ? blocks : blocks + blocks / 2) * 128;
}

JpegEncoding encodeBaselineJpeg(const unsigned char* pixels, int width, int height, int bands,
                                std::size_t stride, int quality, HuffmanPasses passes,
                                std::span<const JpegSegment> segments) {
    if (pixels == nullptr || width < 1 || height < 1 || (bands != 1 && bands != 3)) {
        JpegEncoding refused;
        refused.error = "unsupported picture";
        return refused;
    }
    const Picture picture{pixels, width, height, bands, stride};
    if (passes == HuffmanPasses::Auto) {
        passes = coefficientBufferBytes(width, height, bands) > kOnePassLimitBytes
                     ? HuffmanPasses::Two
                     : HuffmanPasses::One;
    }
    return passes == HuffmanPasses::Two ? encodeTwoPasses(picture, quality, segments)
                                        : encodeOnce(picture, quality, true, nullptr, segments);
}

namespace {

// Warnings are judged as the decoder judges them.
void onTranscodeMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && isDamageWarning(cinfo->err->msg_code)) {
        onError(cinfo);
    }
}

bool transcode(const unsigned char* data, std::size_t size, GrowingDestination* destination,
               ErrorManager* errors) {
    jpeg_decompress_struct source;
    jpeg_compress_struct target;
    source.err = jpeg_std_error(&errors->base);
    target.err = source.err;
    errors->base.error_exit = onError;
    errors->base.emit_message = onTranscodeMessage;
    errors->message[0] = '\0';
    // Changed between setjmp and a longjmp, so volatile.
    volatile bool sourceMade = false;
    volatile bool targetMade = false;
    if (setjmp(errors->escape) != 0) {
        if (targetMade) {
            jpeg_destroy_compress(&target);
        }
        if (sourceMade) {
            jpeg_destroy_decompress(&source);
        }
        return false;
    }
    jpeg_create_decompress(&source);
    sourceMade = true;
    jpeg_mem_src(&source, data, static_cast<unsigned long>(size));
    jpeg_read_header(&source, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);
    jpeg_create_compress(&target);
    targetMade = true;
    destination->base.init_destination = startDestination;
    destination->base.empty_output_buffer = growDestination;
    destination->base.term_destination = endDestination;
    target.dest = &destination->base;
    jpeg_copy_critical_parameters(&source, &target);
    target.optimize_coding = FALSE;  // streamed out; the size does not matter
    jpeg_write_coefficients(&target, coefficients);
    jpeg_finish_compress(&target);
    jpeg_destroy_compress(&target);
    targetMade = false;
    jpeg_finish_decompress(&source);
    jpeg_destroy_decompress(&source);
    return true;
}

}  // namespace

JpegEncoding transcodeToSequential(std::span<const unsigned char> jpeg) {
    JpegEncoding encoding;
    GrowingDestination destination{};
    destination.capacity =
        std::clamp<std::size_t>(jpeg.size() + jpeg.size() / 4, 64u << 10, std::size_t{1} << 40);
    destination.data = static_cast<unsigned char*>(std::malloc(destination.capacity));
    if (destination.data == nullptr) {
        encoding.error = "out of memory";
        return encoding;
    }
    ErrorManager errors{};
    encoding.ok = transcode(jpeg.data(), jpeg.size(), &destination, &errors);
    if (!encoding.ok) {
        std::free(destination.data);
        encoding.error = errors.message[0] != '\0' ? errors.message : "libjpeg warning";
        return encoding;
    }
    encoding.bytes = EncodedBytes(destination.data, destination.size);
    return encoding;
}

}  // namespace fb
