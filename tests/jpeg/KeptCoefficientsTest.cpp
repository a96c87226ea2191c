// Decoding from the coefficients the stream check keeps: keeping them does
// not change the check's verdict, they are the coefficients libjpeg-turbo
// decodes, and a decode from them gives the rows a decode of the stream
// gives, at every scale, for every kind of stream an encoder writes (and for
// every photo of a folder when FOTOBATCH_PHOTOS names one).
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "JpegDecoder.h"
#include "JpegHeader.h"
#include "JpegStreamCheck.h"
#include "LibjpegStreams.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;

using test::encode;
using test::Escape;
using test::escape;
using test::Recipe;

// Every kept coefficient equals what libjpeg-turbo's own decoder reads.
void expectLibjpegCoefficients(const Bytes& jpeg, const JpegCoefficients& kept) {
    jpeg_decompress_struct cinfo{};
    Escape errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = escape;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        ADD_FAILURE() << "libjpeg could not read the coefficients";
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    ASSERT_EQ(static_cast<std::size_t>(cinfo.num_components), kept.components.size());
    int differences = 0;
    for (int c = 0; c < cinfo.num_components && differences < 5; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        const auto& component = kept.components[static_cast<std::size_t>(c)];
        for (JDIMENSION row = 0; row < info.height_in_blocks && differences < 5; ++row) {
            JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], row, 1, FALSE);
            for (JDIMENSION column = 0; column < info.width_in_blocks; ++column) {
                const std::int16_t* values =
                    kept.values.get() + component.first +
                    (row * static_cast<std::size_t>(component.blocksAcross) + column) *
                        static_cast<std::size_t>(component.perBlock);
                const std::int16_t dc =
                    kept.values[component.firstDc +
                                row * static_cast<std::size_t>(component.blocksAcross) + column];
                int slot = 0;
                for (int position = 0; position < 64; ++position) {
                    if (((component.kept >> position) & 1u) == 0) {
                        continue;
                    }
                    const std::int16_t value = position == 0 ? dc : values[slot++];
                    if (value != blocks[0][column][position] && differences++ < 5) {
                        ADD_FAILURE() << "component " << c << " block " << row << "," << column
                                      << " position " << position << ": kept " << value
                                      << ", libjpeg " << blocks[0][column][position];
                    }
                }
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// Every row a decoder gives at 1/denominator scale.
Bytes rows(JpegDecoder& decoder, int denominator) {
    if (decoder.start(denominator) != JpegStatus::Ok) {
        return {};
    }
    const std::size_t stride = static_cast<std::size_t>(decoder.outputWidth()) *
                               static_cast<std::size_t>(decoder.outputBands());
    Bytes all(stride * static_cast<std::size_t>(decoder.outputHeight()));
    if (decoder.readRows(all.data(), stride, decoder.outputHeight()) != JpegStatus::Ok ||
        decoder.finish() != JpegStatus::Ok) {
        return {};
    }
    return all;
}

// The check keeping what a decode at each scale reads: the same verdict,
// libjpeg's coefficients, and the same rows as a decode of the stream.
void expectSameDecodeFromKeptCoefficients(const Bytes& jpeg) {
    const JpegStreamCheck plain = checkJpegStream(jpeg);
    ASSERT_EQ(plain.status, JpegStatus::Ok) << plain.fault << " at " << plain.offset;
    const JpegHeaderResult read = readJpegHeader(jpeg, 1u << 28, 100);
    ASSERT_EQ(read.status, JpegStatus::Ok);
    const JpegHeader& header = read.header;
    for (std::size_t scale : {3u, 2u, 1u, 0u}) {
        const int denominator = 1 << scale;
        SCOPED_TRACE("1/" + std::to_string(denominator));
        JpegCoefficients kept;
        kept.scale = denominator;
        const JpegStreamCheck keeping = checkJpegStream(jpeg, nullptr, &kept);
        ASSERT_EQ(keeping.status, JpegStatus::Ok);
        ASSERT_FALSE(kept.empty());
        EXPECT_TRUE(kept.cover(denominator));
        // What each component's transform reads and the DC value, no more:
        // together, what the header says a decode reads.
        std::uint64_t all = 0;
        for (const auto& component : kept.components) {
            EXPECT_EQ(component.kept, coefficientsReadAtScale(denominator, component.h, component.v,
                                                              kept.maxH, kept.maxV) |
                                          1u);
            EXPECT_EQ(component.perBlock, __builtin_popcountll(component.kept) - 1);
            all |= component.kept;
        }
        EXPECT_EQ(all, header.coefficientsRead[scale] | 1u);
        expectLibjpegCoefficients(jpeg, kept);

        JpegDecoder fromStream;
        ASSERT_EQ(fromStream.open(jpeg), JpegStatus::Ok);
        const Bytes expected = rows(fromStream, denominator);
        ASSERT_FALSE(expected.empty());
        JpegDecoder fromKept;
        ASSERT_EQ(fromKept.open(jpeg, kept), JpegStatus::Ok);
        EXPECT_EQ(fromKept.info().colour, fromStream.info().colour);
        const Bytes actual = rows(fromKept, denominator);
        EXPECT_EQ(fromKept.outputWidth(), fromStream.outputWidth());
        EXPECT_EQ(fromKept.outputHeight(), fromStream.outputHeight());
        EXPECT_TRUE(actual == expected) << "rows differ";
    }
}

TEST(KeptCoefficients, DecodeLikeTheStreamForEveryKindOfStream) {
    const std::vector<Recipe> recipes = {
        {"baseline 4:2:0", 333, 211, 3, 2, 2, 85, false, 0},
        {"baseline 4:4:4", 333, 211, 3, 1, 1, 85, false, 0},
        {"baseline 4:2:2", 333, 211, 3, 2, 1, 85, false, 0},
        {"baseline 4:4:0", 333, 211, 3, 1, 2, 85, false, 0},
        {"progressive 4:2:0", 333, 211, 3, 2, 2, 85, true, 0},
        {"progressive 4:4:4 at 100", 333, 211, 3, 1, 1, 100, true, 0},
        {"progressive 4:2:2 at 30", 200, 150, 3, 2, 1, 30, true, 0},
        {"grey", 333, 211, 1, 1, 1, 75, false, 0},
        {"grey progressive", 333, 211, 1, 1, 1, 75, true, 0},
        {"grey with sampling 2x2", 101, 67, 1, 2, 2, 75, false, 0},
        {"grey with sampling 2x2, progressive", 101, 67, 1, 2, 2, 75, true, 0},
        {"restart every MCU", 333, 211, 3, 2, 2, 90, false, 1},
        {"restart every 7 MCUs, progressive", 333, 211, 3, 2, 2, 60, true, 7},
        {"CMYK", 120, 90, 4, 1, 1, 80, false, 0},
        {"CMYK progressive", 120, 90, 4, 1, 1, 80, true, 0},
        {"YCCK", 120, 90, 4, 2, 2, 80, false, 0, true},
        {"YCCK progressive", 120, 90, 4, 2, 2, 80, true, 0, true},
        {"16-bit quantisation tables", 333, 211, 3, 2, 2, 2, false, 0, false, true},
        {"16-bit quantisation tables, progressive", 333, 211, 3, 2, 2, 2, true, 0, false, true},
        {"quality 1", 333, 211, 3, 2, 2, 1, false, 0},
        {"one pixel", 1, 1, 3, 2, 2, 85, false, 0},
        {"one pixel progressive", 1, 1, 3, 2, 2, 85, true, 0},
        {"one MCU and a bit", 17, 9, 3, 2, 2, 95, true, 0},
    };
    for (const Recipe& recipe : recipes) {
        SCOPED_TRACE(recipe.name);
        const Bytes jpeg = encode(recipe);
        ASSERT_FALSE(jpeg.empty());
        expectSameDecodeFromKeptCoefficients(jpeg);
    }
}

// A damaged stream keeps nothing, and its verdict is the one the check
// gives without keeping anything: the fault, and where it was found.
TEST(KeptCoefficients, DamageGivesTheSameVerdictAndKeepsNothing) {
    const Bytes jpeg = encode({"progressive", 160, 120, 3, 2, 2, 85, true, 0});
    const Bytes baseline = encode({"baseline", 160, 120, 3, 2, 2, 85, false, 0});
    int damaged = 0;
    for (const Bytes* source : {&jpeg, &baseline}) {
        for (std::size_t at = 200; at < source->size(); at += 37) {
            for (unsigned char flip : {0x01, 0x10, 0x80}) {
                Bytes copy = *source;
                copy[at] ^= flip;
                const JpegStreamCheck plain = checkJpegStream(copy);
                JpegCoefficients kept;
                kept.scale = 2;
                const JpegStreamCheck keeping = checkJpegStream(copy, nullptr, &kept);
                ASSERT_EQ(keeping.status, plain.status) << "byte " << at;
                ASSERT_EQ(keeping.offset, plain.offset) << "byte " << at;
                ASSERT_STREQ(keeping.fault, plain.fault) << "byte " << at;
                if (plain.status != JpegStatus::Ok) {
                    ++damaged;
                    EXPECT_TRUE(kept.empty());
                }
            }
        }
    }
    EXPECT_GT(damaged, 50);
}

// What libjpeg reports only when it decodes the stream, and the check lets
// pass, must reach a decode: nothing is kept, so that the stream is decoded.
TEST(KeptCoefficients, WhatOnlyTheStreamsDecodeReportsKeepsNothing) {
    const Bytes good = encode({"baseline", 64, 48, 3, 2, 2, 85, false, 0});
    const Bytes progressive = encode({"progressive", 64, 48, 3, 2, 2, 85, true, 0});
    auto sosOf = [](const Bytes& jpeg) {
        for (std::size_t at = 2; at + 1 < jpeg.size(); ++at) {
            if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) {
                return at;
            }
        }
        return std::size_t{0};
    };
    // A sequential scan whose spectral end is not 63 (libjpeg warns when the
    // scan starts).
    Bytes badSe = good;
    const std::size_t sos = sosOf(badSe);
    badSe[sos + 5 + 2 * std::size_t{badSe[sos + 4]} + 1] = 62;
    // A marker libjpeg does not know, between two scans of a progressive
    // stream (libjpeg stops at it when it reads on).
    Bytes unknown = progressive;
    const std::size_t second =
        sosOf(Bytes(unknown.begin() + static_cast<std::ptrdiff_t>(sosOf(unknown)) + 2,
                    unknown.end())) +
        sosOf(unknown) + 2;
    const Bytes segment = {0xFF, 0xF1, 0x00, 0x04, 0x00, 0x00};
    unknown.insert(unknown.begin() + static_cast<std::ptrdiff_t>(second), segment.begin(),
                   segment.end());
    // A scan naming its components out of the frame's order: the DC
    // refinement scan, one bit a block whichever the order, as Cb, Y, Cr.
    // libjpeg-turbo's reading of the scan header does not find Y then.
    Bytes outOfOrder = progressive;
    std::size_t refinement = 0;
    for (std::size_t at = sosOf(outOfOrder); at + 10 < outOfOrder.size(); ++at) {
        const std::size_t parameters = at + 5 + 2 * std::size_t{outOfOrder[at + 4]};
        if (outOfOrder[at] == 0xFF && outOfOrder[at + 1] == 0xDA && outOfOrder[at + 4] == 3 &&
            outOfOrder[parameters] == 0 && (outOfOrder[parameters + 2] >> 4) != 0) {
            refinement = at;
            break;
        }
    }
    ASSERT_NE(refinement, 0u);
    std::swap_ranges(outOfOrder.begin() + static_cast<std::ptrdiff_t>(refinement + 5),
                     outOfOrder.begin() + static_cast<std::ptrdiff_t>(refinement + 7),
                     outOfOrder.begin() + static_cast<std::ptrdiff_t>(refinement + 7));
    for (const Bytes* jpeg : {&badSe, &unknown, &outOfOrder}) {
        ASSERT_EQ(checkJpegStream(*jpeg).status, JpegStatus::Ok);
        JpegCoefficients kept;
        kept.scale = 4;
        ASSERT_EQ(checkJpegStream(*jpeg, nullptr, &kept).status, JpegStatus::Ok);
        EXPECT_TRUE(kept.empty());
        JpegDecoder decoder;
        ASSERT_EQ(decoder.open(*jpeg), JpegStatus::Ok);
        EXPECT_TRUE(rows(decoder, 4).empty()) << "the stream's decode fails";
    }
}

TEST(KeptCoefficients, AScaleWhoseTransformReadsMoreThanWasKeptIsRefused) {
    const Bytes jpeg = encode({"baseline", 64, 48, 3, 2, 2, 85, false, 0});
    // 4:2:0 at 1/4: the brightness transform reads 5 x 5 positions, and the
    // colour components are decoded at 1/2, whose transform reads 7 x 7; the
    // DC values are kept apart.
    JpegCoefficients kept;
    kept.scale = 4;
    ASSERT_EQ(checkJpegStream(jpeg, nullptr, &kept).status, JpegStatus::Ok);
    ASSERT_EQ(kept.components.size(), 3u);
    EXPECT_EQ(kept.components[0].perBlock, 5 * 5 - 1);
    EXPECT_EQ(kept.components[1].perBlock, 7 * 7 - 1);
    EXPECT_TRUE(kept.cover(8));
    EXPECT_FALSE(kept.cover(2));
    for (int denominator : {1, 2}) {
        JpegDecoder decoder;
        ASSERT_EQ(decoder.open(jpeg, kept), JpegStatus::Ok);
        EXPECT_EQ(decoder.start(denominator), JpegStatus::InvalidArgument);
    }
    for (int denominator : {4, 8}) {
        JpegDecoder decoder;
        ASSERT_EQ(decoder.open(jpeg, kept), JpegStatus::Ok);
        EXPECT_EQ(decoder.start(denominator), JpegStatus::Ok);
    }
}

TEST(KeptCoefficients, APictureLargerThanTheLimitKeepsNothing) {
    const Bytes jpeg = encode({"baseline", 64, 48, 3, 2, 2, 85, false, 0});
    JpegCoefficients kept;
    kept.scale = 1;
    kept.maxBytes = 64 * 48 * 2;  // less than a value per pixel and the DC values
    ASSERT_EQ(checkJpegStream(jpeg, nullptr, &kept).status, JpegStatus::Ok);
    EXPECT_TRUE(kept.empty());
    kept.maxBytes = 1 << 20;
    ASSERT_EQ(checkJpegStream(jpeg, nullptr, &kept).status, JpegStatus::Ok);
    EXPECT_FALSE(kept.empty());
}

// FOTOBATCH_PHOTOS names a folder of real photos.
TEST(KeptCoefficients, DecodeLikeTheStreamForEveryPhotoOfAFolder) {
    const char* folder = std::getenv("FOTOBATCH_PHOTOS");
    if (folder == nullptr || !std::filesystem::is_directory(folder)) {
        GTEST_SKIP() << "FOTOBATCH_PHOTOS does not name a folder of photos";
    }
    int photos = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        expectSameDecodeFromKeptCoefficients(jpeg);
        ++photos;
    }
    EXPECT_GT(photos, 0);
}

}  // namespace
}  // namespace fb
