// The strict decoder: which of libjpeg's warnings fail a photo, the EXIF
// orientation, and the warnings let through decoding to the same picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <vips/vips8>
// jpeglib.h needs size_t and FILE declared first; jerror.h needs the
// configuration jpeglib.h brings (arithmetic coding).
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "JpegDecoder.h"
#include "JpegEncoder.h"
#include "JpegFactory.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;

TEST(JpegDecoder, WarningsThatMeanDamageFailAndTheOthersPass) {
    const std::pair<int, bool> rows[] = {
        {JWRN_HIT_MARKER, true},     {JWRN_HUFF_BAD_CODE, true},   {JWRN_MUST_RESYNC, true},
        {JWRN_JPEG_EOF, true},       {JWRN_EXTRANEOUS_DATA, true}, {JWRN_BOGUS_PROGRESSION, true},
        {JWRN_NOT_SEQUENTIAL, true}, {JWRN_ARITH_BAD_CODE, true},  {JWRN_TOO_MUCH_DATA, true},
        {JWRN_ADOBE_XFORM, true},    {JWRN_JFIF_MAJOR, false},     {JWRN_BOGUS_ICC, false},
    };
    for (auto [code, fails] : rows) {
        EXPECT_EQ(isDamageWarning(code), fails) << "message code " << code;
    }
    // All-zero sequential scan parameters, which old encoders write.
    EXPECT_FALSE(isDamageWarning(JWRN_NOT_SEQUENTIAL, true));
}

// An APP1 payload: "Exif\0\0", a TIFF header in the given byte order and an
// IFD0 with the given entries (tag, type, count, value).
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
Bytes exif(bool little, const std::vector<Entry>& entries, std::uint32_t ifdOffset = 8) {
    Bytes bytes = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](std::uint32_t v) {
        if (little) {
            bytes.insert(bytes.end(),
                         {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
        } else {
            bytes.insert(bytes.end(),
                         {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
        }
    };
    auto u32 = [&](std::uint32_t v) {
        if (little) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        } else {
            u16(v >> 16);
            u16(v & 0xFFFF);
        }
    };
    bytes.insert(bytes.end(), {static_cast<unsigned char>(little ? 'I' : 'M'),
                               static_cast<unsigned char>(little ? 'I' : 'M')});
    u16(42);
    u32(ifdOffset);
    // The directory goes where the header says, or straight after it when
    // the header points outside the segment.
    while (ifdOffset < 4096 && bytes.size() < 6 + ifdOffset) {
        bytes.push_back(0);
    }
    u16(static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        if (e.type == 3) {  // a SHORT sits in the first two bytes of the field
            u16(e.value);
            u16(0);
        } else {
            u32(e.value);
        }
    }
    u32(0);
    return bytes;
}

TEST(JpegDecoder, ExifOrientationInEitherByteOrderAndNothingFromBrokenData) {
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "Intel" : "Motorola");
        for (std::uint32_t o = 1; o <= 8; ++o) {
            EXPECT_EQ(exifOrientation(exif(little, {{0x010F, 2, 4, 0}, {0x0112, 3, 1, o}})),
                      static_cast<int>(o));
        }
        EXPECT_EQ(exifOrientation(exif(little, {{0x0112, 4, 1, 6}})), 6) << "as a LONG";
        EXPECT_EQ(exifOrientation(exif(little, {{0x0112, 3, 1, 6}}, 20)), 6) << "IFD further on";
        EXPECT_EQ(exifOrientation(exif(little, {{0x0112, 3, 1, 0}})), 1);
        EXPECT_EQ(exifOrientation(exif(little, {{0x0112, 3, 1, 9}})), 1);
        EXPECT_EQ(exifOrientation(exif(little, {{0x0112, 2, 1, 6}})), 1) << "wrong type";
        EXPECT_EQ(exifOrientation(exif(little, {{0x010F, 2, 4, 0}})), 1) << "no orientation";
        EXPECT_EQ(exifOrientation(exif(little, {{0x0112, 3, 1, 6}}, 0xFFFFFFF0u)), 1)
            << "IFD outside the segment";
        // A directory that claims more entries than the segment holds.
        Bytes cut = exif(little, {{0x010F, 2, 4, 0}, {0x0112, 3, 1, 6}});
        cut.resize(cut.size() - 16);
        EXPECT_EQ(exifOrientation(cut), 1);
    }
    EXPECT_EQ(exifOrientation(Bytes{'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 0, 42, 0, 0, 0, 8}), 1);
    EXPECT_EQ(exifOrientation(Bytes{'h', 't', 't', 'p'}), 1);
    EXPECT_EQ(exifOrientation(Bytes{}), 1);
}

Bytes decodeAll(const Bytes& jpeg, JpegStatus& status, int denominator = 1) {
    JpegDecoder decoder;
    status = decoder.open(jpeg);
    Bytes pixels;
    if (status == JpegStatus::Ok) {
        status = decoder.start(denominator);
    }
    if (status == JpegStatus::Ok) {
        const std::size_t stride =
            static_cast<std::size_t>(decoder.outputWidth() * decoder.outputBands());
        pixels.resize(stride * static_cast<std::size_t>(decoder.outputHeight()));
        status = decoder.readRows(pixels.data(), stride, decoder.outputHeight());
    }
    if (status == JpegStatus::Ok) {
        status = decoder.finish();
    }
    return pixels;
}

std::size_t find(const Bytes& jpeg, unsigned char marker) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) {
            return i;
        }
    }
    return 0;
}

// A JPEG as libjpeg writes it, JFIF header included.
Bytes libjpegJpeg() {
    std::vector<unsigned char> pixels(64 * 48 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>(i * 7 % 251);
    }
    JpegEncoding jpeg = encodeBaselineJpeg(pixels.data(), 64, 48, 3, 64 * 3, 80);
    return Bytes(jpeg.bytes.bytes().begin(), jpeg.bytes.bytes().end());
}

TEST(JpegDecoder, WarningsLetThroughLeaveThePictureAsItIs) {
    const Bytes original = libjpegJpeg();
    JpegStatus status = JpegStatus::Ok;
    const Bytes pixels = decodeAll(original, status);
    ASSERT_EQ(status, JpegStatus::Ok);

    // A JFIF header of an unknown major version.
    Bytes jfif = original;
    const std::size_t app0 = find(jfif, 0xE0);
    ASSERT_NE(app0, 0u);
    jfif[app0 + 9] = 3;
    EXPECT_EQ(decodeAll(jfif, status), pixels);
    EXPECT_EQ(status, JpegStatus::Ok) << "JFIF 3.x";

    // Sequential scan parameters all zero.
    Bytes zeros = original;
    const std::size_t sos = find(zeros, 0xDA);
    const std::size_t params = sos + 5 + 2 * std::size_t{zeros[sos + 4]};
    zeros[params + 1] = 0;  // Se
    EXPECT_EQ(decodeAll(zeros, status), pixels);
    EXPECT_EQ(status, JpegStatus::Ok) << "Ss = Se = Ah = Al = 0";
    // Any other wrong value fails.
    zeros[params + 1] = 40;
    decodeAll(zeros, status);
    EXPECT_EQ(status, JpegStatus::Corrupt);

    // An ICC profile chunk numbered 2 of 1: the profile is dropped.
    Bytes icc = original;
    const Bytes chunk = {0xFF, 0xE2, 0x00, 0x14, 'I', 'C', 'C', '_', 'P', 'R', 'O',
                         'F',  'I',  'L',  'E',  0,   2,   1,   'x', 'y', 'z', 'w'};
    icc.insert(icc.begin() + 2, chunk.begin(), chunk.end());
    JpegDecoder decoder;
    ASSERT_EQ(decoder.open(icc), JpegStatus::Ok);
    EXPECT_TRUE(decoder.info().iccProfile.empty());
    EXPECT_EQ(decodeAll(icc, status), pixels);
    EXPECT_EQ(status, JpegStatus::Ok) << "bad ICC chunk";
}

TEST(JpegDecoder, ScaledOutputRoundsDownAndHoldsOnlyWholePixels) {
    const Bytes jpeg = test::makeJpeg({.width = 101, .height = 67});
    for (int denominator : {1, 2, 4, 8}) {
        JpegDecoder decoder;
        ASSERT_EQ(decoder.open(jpeg), JpegStatus::Ok);
        ASSERT_EQ(decoder.start(denominator), JpegStatus::Ok);
        EXPECT_EQ(decoder.outputWidth(), 101 / denominator);
        EXPECT_EQ(decoder.outputHeight(), 67 / denominator);
        EXPECT_EQ(decoder.outputBands(), 3);
    }
    JpegDecoder decoder;
    ASSERT_EQ(decoder.open(jpeg), JpegStatus::Ok);
    EXPECT_EQ(decoder.start(3), JpegStatus::InvalidArgument);
    // Asking for more rows than there are is refused, not a crash.
    JpegDecoder another;
    ASSERT_EQ(another.open(jpeg), JpegStatus::Ok);
    ASSERT_EQ(another.start(1), JpegStatus::Ok);
    Bytes row(101 * 3 * 68);
    EXPECT_EQ(another.readRows(row.data(), 101 * 3, 68), JpegStatus::InvalidArgument);
}

}  // namespace
}  // namespace fb
