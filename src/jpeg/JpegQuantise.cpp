// Quantisation, the size loop's fourth stage: libjpeg-turbo 2.1's
// reciprocal division (compute_reciprocal of jcdctmgr.c) and the tables of
// jpeg_set_quality, taken from libjpeg itself. This software is based in
// part on the work of the Independent JPEG Group.
#include "JpegQuantise.h"

#include <bit>

#include "JpegSizeLoop.h"
#include "JpegSizeLoopShared.h"

namespace fb::sizeloop {
namespace {

bool readQuantTables(QuantTables& tables) {
    jpeg_compress_struct cinfo;
    QuietErrors errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = ignoreMessage;
    if (setjmp(errors.escape) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    for (int quality = 1; quality <= 100; ++quality) {
        jpeg_set_quality(&cinfo, quality, TRUE);
        for (int t = 0; t < 2; ++t) {
            for (int k = 0; k < 64; ++k) {
                tables[quality][t][k] = cinfo.quant_tbl_ptrs[t]->quantval[kNaturalOrder[k]];
            }
        }
    }
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

// compute_reciprocal() of jcdctmgr.c for a divisor of 8 or more.
void computeReciprocal(unsigned divisor, Divisors& d, int i) {
    const int b = static_cast<int>(std::bit_width(divisor)) - 1;
    int r = 16 + b;
    std::uint32_t fq = (std::uint32_t{1} << r) / divisor;
    const std::uint32_t fr = (std::uint32_t{1} << r) % divisor;
    std::uint32_t c = divisor / 2;
    if (fr == 0) {  // a power of two: fq is one bit too large for 16 bits
        fq >>= 1;
        --r;
    } else if (fr <= divisor / 2) {
        ++c;
    } else {
        ++fq;
    }
    d.reciprocal[i] = static_cast<std::uint16_t>(fq);
    d.correction[i] = static_cast<std::uint16_t>(c);
    d.scale[i] = static_cast<std::uint16_t>(1u << (32 - r));
    d.shift[i] = static_cast<std::uint8_t>(r);
}

Divisors makeDivisors(const std::uint16_t* quantvals) {
    Divisors d;
    for (int i = 0; i < 64; ++i) {
        computeReciprocal(static_cast<unsigned>(quantvals[i]) << 3, d, i);
    }
    return d;
}

const DivisorTables& divisorTables() {
    static const DivisorTables tables = [] {
        DivisorTables t;
        t.ok = readQuantTables(t.quantvals);
        for (int quality = 1; quality <= 100 && t.ok; ++quality) {
            for (int table = 0; table < 2; ++table) {
                t.divisors[quality][table] = makeDivisors(t.quantvals[quality][table].data());
            }
        }
        return t;
    }();
    return tables;
}

}  // namespace fb::sizeloop

namespace fb::jpegdetail {

int quantise(int value, int quantval) {
    sizeloop::Divisors d;
    sizeloop::computeReciprocal(static_cast<unsigned>(quantval) << 3, d, 0);
    return sizeloop::quantiseOne(value, d, 0);
}

std::uint64_t quantiseBlock(const std::int16_t* values, const std::uint16_t* quantvals,
                            std::int16_t* out) {
    return sizeloop::quantise64(values, sizeloop::makeDivisors(quantvals), out);
}

}  // namespace fb::jpegdetail
