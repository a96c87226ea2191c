// The size loop's preparation: the quality-independent half of
// libjpeg-turbo's compressor is redone here, step for step, so that its
// coefficients can be quantised again at every quality: colour conversion
// (JpegColorConvert.cpp), edge replication (jcprepct.c, jcsample.c), h2v2
// downsampling (JpegDownsample.cpp) and the islow forward DCT
// (JpegForwardDct.h) of libjpeg-turbo 2.1, whose SIMD paths give the same
// results as its C code, MCU row by MCU row. The quality whose bytes the loop
// keeps is entropy-coded here by libjpeg itself. This software is based in
// part on the work of the Independent JPEG Group.
//
// The coefficients are kept in the order the entropy coder meets them: MCU
// after MCU, the blocks of an MCU in order (four luma, Cb, Cr; one block for
// grey), each block in zigzag order, with the dummy blocks libjpeg adds at the
// right and bottom edges of an interleaved scan (AC zero, DC copied from the
// block before), so that one pass over the array sees exactly the symbols
// libjpeg's Huffman statistics pass sees.
#include "JpegPreparedPicture.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <new>
#include <system_error>

#include "JpegColorConvert.h"
#include "JpegDownsample.h"
#include "JpegForwardDct.h"
#include "JpegQuantise.h"
#include "JpegSizeLoopShared.h"

namespace fb {
namespace {

constexpr int kMaxDimension = 65500;  // libjpeg's JPEG_MAX_DIMENSION

}  // namespace

using namespace sizeloop;

// Splits [0, count) in two for the helper, or runs it whole.
void PreparedJpeg::Impl::run(const std::function<void(int, int)>& part, int count) const {
    if (!helper || count < 2) {
        part(0, count);
        return;
    }
    const int middle = count / 2;
    helper->both([&] { part(0, middle); }, [&] { part(middle, count); });
}

// MCU rows [firstRow, endRow) of a colour picture: 16 picture rows each,
// the last picture row and column repeated past the edges as libjpeg's
// preprocessing does, then 2x2 downsampling of Cb and Cr with libjpeg's
// alternating bias of 1 and 2, then the DCT of every block.
void PreparedJpeg::Impl::prepareRows(const unsigned char* pixels, std::size_t stride, int firstRow,
                                     int endRow) {
    const int padded = mcusPerRow * 16;
    const int chromaWidth = mcusPerRow * 8;
    const int chromaRows = (height + 1) / 2;  // before padding to whole blocks
    std::vector<std::uint8_t> y(std::size_t(16) * padded), cb(y.size()), cr(y.size());
    std::vector<std::uint8_t> cbDown(std::size_t(8) * chromaWidth), crDown(cbDown.size());
    for (int mcuRow = firstRow; mcuRow < endRow; ++mcuRow) {
        int previous = -1;
        for (int r = 0; r < 16; ++r) {
            const int source = std::min(mcuRow * 16 + r, height - 1);
            std::uint8_t* yRow = y.data() + std::size_t(r) * padded;
            std::uint8_t* cbRow = cb.data() + std::size_t(r) * padded;
            std::uint8_t* crRow = cr.data() + std::size_t(r) * padded;
            if (source == previous) {
                std::copy_n(yRow - padded, padded, yRow);
                std::copy_n(cbRow - padded, padded, cbRow);
                std::copy_n(crRow - padded, padded, crRow);
            } else {
                convertRow(pixels + std::size_t(source) * stride, width, padded, yRow, cbRow,
                           crRow);
            }
            previous = source;
        }
        // Rows past the picture's last downsampled row repeat that row.
        for (int r = 0; r < 8; ++r) {
            const int down = std::min(mcuRow * 8 + r, chromaRows - 1);
            const std::size_t top = std::size_t(2 * down - 16 * mcuRow) * padded;
            for (int plane = 0; plane < 2; ++plane) {
                const std::uint8_t* in0 = (plane == 0 ? cb : cr).data() + top;
                downsampleRows(
                    in0, in0 + padded, chromaWidth,
                    (plane == 0 ? cbDown : crDown).data() + std::size_t(r) * chromaWidth);
            }
        }
        for (int half = 0; half < 2; ++half) {
            const int by = mcuRow * 2 + half;
            if (by >= heightInBlocks[0]) {
                break;
            }
            for (int bx = 0; bx < widthInBlocks[0]; ++bx) {
                transformBlock(y.data() + std::size_t(half) * 8 * padded + std::size_t(bx) * 8,
                               std::size_t(padded), block(blockIndex(0, bx, by)));
            }
        }
        for (int bx = 0; bx < mcusPerRow; ++bx) {
            transformBlock(cbDown.data() + std::size_t(bx) * 8, std::size_t(chromaWidth),
                           block(blockIndex(1, bx, mcuRow)));
            transformBlock(crDown.data() + std::size_t(bx) * 8, std::size_t(chromaWidth),
                           block(blockIndex(2, bx, mcuRow)));
        }
        // Dummy luma blocks past the right and bottom edges: AC zero, DC of
        // the block before in the MCU (jctrans.c, jccoefct.c).
        for (int mcuCol = 0; mcuCol < mcusPerRow; ++mcuCol) {
            const std::size_t first = (std::size_t(mcuRow) * mcusPerRow + mcuCol) * 6;
            for (int n = 1; n < 4; ++n) {
                const int bx = mcuCol * 2 + n % 2;
                const int by = mcuRow * 2 + n / 2;
                if (bx < widthInBlocks[0] && by < heightInBlocks[0]) {
                    continue;
                }
                std::int16_t* dummy = block(first + std::size_t(n));
                std::fill(dummy, dummy + 64, std::int16_t{0});
                dummy[0] = block(first + std::size_t(n) - 1)[0];
            }
        }
    }
}

// Block rows [firstRow, endRow) of a grey picture: 8 rows each, edges
// repeated, one block per MCU.
void PreparedJpeg::Impl::prepareGreyRows(const unsigned char* pixels, std::size_t stride,
                                         int firstRow, int endRow) {
    const int padded = mcusPerRow * 8;
    std::vector<std::uint8_t> rows(std::size_t(8) * padded);
    for (int blockRow = firstRow; blockRow < endRow; ++blockRow) {
        for (int r = 0; r < 8; ++r) {
            const int source = std::min(blockRow * 8 + r, height - 1);
            std::uint8_t* out = rows.data() + std::size_t(r) * padded;
            std::copy_n(pixels + std::size_t(source) * stride, width, out);
            std::fill(out + width, out + padded, out[width - 1]);
        }
        for (int bx = 0; bx < mcusPerRow; ++bx) {
            transformBlock(rows.data() + std::size_t(bx) * 8, std::size_t(padded),
                           block(blockIndex(0, bx, blockRow)));
        }
    }
}

PreparedJpeg::PreparedJpeg(const unsigned char* pixels, int width, int height, int bands,
                           std::size_t stride, int threads)
    : impl_(std::make_unique<Impl>()) {
    Impl& p = *impl_;
    if (pixels == nullptr || width < 1 || height < 1 || (bands != 1 && bands != 3)) {
        p.error = "unsupported picture";
        return;
    }
    if (width > kMaxDimension || height > kMaxDimension) {
        p.error = "picture too large for JPEG";
        return;
    }
    if (!divisorTables().ok) {
        p.error = "libjpeg quantisation tables unavailable";
        return;
    }
    p.width = width;
    p.height = height;
    p.bands = bands;
    p.colour = bands == 3;
    if (p.colour) {
        p.mcusPerRow = (width + 15) / 16;
        p.mcuRows = (height + 15) / 16;
        p.blocksPerMcu = 6;
        p.widthInBlocks = {(width + 7) / 8, p.mcusPerRow, p.mcusPerRow};
        p.heightInBlocks = {(height + 7) / 8, p.mcuRows, p.mcuRows};
    } else {
        p.mcusPerRow = (width + 7) / 8;
        p.mcuRows = (height + 7) / 8;
        p.blocksPerMcu = 1;
        p.widthInBlocks = {p.mcusPerRow, 0, 0};
        p.heightInBlocks = {p.mcuRows, 0, 0};
    }
    try {
        if (threads > 1) {
            p.helper = std::make_unique<Helper>();
        }
        p.coefficients.resize(p.mcuCount() * std::size_t(p.blocksPerMcu) * 64);
        p.run(
            [&](int first, int end) {
                if (p.colour) {
                    p.prepareRows(pixels, stride, first, end);
                } else {
                    p.prepareGreyRows(pixels, stride, first, end);
                }
            },
            p.mcuRows);
    } catch (const std::bad_alloc&) {
        p.coefficients = {};
        p.error = "out of memory";
    } catch (const std::system_error&) {  // no thread to be had
        p.helper.reset();
        p.coefficients = {};
        p.error = "no thread";
    }
}

PreparedJpeg::~PreparedJpeg() = default;
PreparedJpeg::PreparedJpeg(PreparedJpeg&&) noexcept = default;
PreparedJpeg& PreparedJpeg::operator=(PreparedJpeg&&) noexcept = default;

bool PreparedJpeg::ok() const {
    return impl_->error.empty();
}

const std::string& PreparedJpeg::error() const {
    return impl_->error;
}

// The entropy coding of one quality by libjpeg: the coefficients quantised
// into libjpeg's own block arrays, then jpeg_write_coefficients with
// optimised tables. Between setjmp and a longjmp only plain C objects live.
bool PreparedJpeg::Impl::emit(int quality, unsigned char** out, unsigned long* outSize,
                              char* message) const {
    const Impl& p = *this;
    jpeg_compress_struct cinfo;
    QuietErrors errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = ignoreMessage;
    errors.message[0] = '\0';
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_compress(&cinfo);
        for (int i = 0; i < JMSG_LENGTH_MAX && errors.message[i] != '\0'; ++i) {
            message[i] = errors.message[i];
            message[i + 1] = '\0';
        }
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    cinfo.image_width = static_cast<JDIMENSION>(p.width);
    cinfo.image_height = static_cast<JDIMENSION>(p.height);
    cinfo.input_components = p.bands;
    cinfo.in_color_space = p.colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;

    const int components = p.colour ? 3 : 1;
    jvirt_barray_ptr arrays[3] = {nullptr, nullptr, nullptr};
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        const auto wide = static_cast<JDIMENSION>((p.widthInBlocks[c] + info.h_samp_factor - 1) /
                                                  info.h_samp_factor * info.h_samp_factor);
        const auto high = static_cast<JDIMENSION>((p.heightInBlocks[c] + info.v_samp_factor - 1) /
                                                  info.v_samp_factor * info.v_samp_factor);
        arrays[c] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                      JPOOL_IMAGE, FALSE, wide, high,
                                                      static_cast<JDIMENSION>(info.v_samp_factor));
    }
    (*cinfo.mem->realize_virt_arrays)(reinterpret_cast<j_common_ptr>(&cinfo));
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[info.quant_tbl_no];
        std::uint16_t zigzag[64];
        for (int k = 0; k < 64; ++k) {
            zigzag[k] = table->quantval[kNaturalOrder[k]];
        }
        const Divisors divisors = makeDivisors(zigzag);
        const int high = (p.heightInBlocks[c] + info.v_samp_factor - 1) / info.v_samp_factor *
                         info.v_samp_factor;
        const int wide =
            (p.widthInBlocks[c] + info.h_samp_factor - 1) / info.h_samp_factor * info.h_samp_factor;
        for (int by = 0; by < high; ++by) {
            JBLOCKROW row =
                (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                 static_cast<JDIMENSION>(by), 1, TRUE)[0];
            for (int bx = 0; bx < wide; ++bx) {
                JCOEF* coef = row[bx];
                if (bx >= p.widthInBlocks[c] || by >= p.heightInBlocks[c]) {
                    std::fill(coef, coef + 64, JCOEF{0});  // never read: jctrans.c makes dummies
                    continue;
                }
                alignas(16) std::int16_t q[64];
                quantise64(p.block(p.blockIndex(c, bx, by)), divisors, q);
                for (int k = 0; k < 64; ++k) {
                    coef[kNaturalOrder[k]] = q[k];
                }
            }
        }
    }
    jpeg_write_coefficients(&cinfo, arrays);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

JpegEncoding PreparedJpeg::encode(int quality) const {
    JpegEncoding encoding;
    if (!ok()) {
        encoding.error = impl_->error;
        return encoding;
    }
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char message[JMSG_LENGTH_MAX + 1] = {};
    encoding.ok = impl_->emit(std::clamp(quality, 1, 100), &out, &outSize, message);
    if (encoding.ok) {
        encoding.bytes = EncodedBytes(out, outSize);  // jpeg_mem_dest's malloc'ed block
    } else {
        encoding.error = message;
        std::free(out);
    }
    return encoding;
}

}  // namespace fb
