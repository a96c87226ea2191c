// The marker walk on real JPEGs made by libvips and on crafted streams that
// aim at its limits and at the ways a stream can hide or fake a marker.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "JpegFactory.h"
#include "JpegHeader.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;

// Equals 16383 * 16383, the largest square the size test below expects to pass.
constexpr std::uint64_t kMaxPixels = 268'402'689;
constexpr int kMaxScans = 100;

JpegHeaderResult walk(const Bytes& bytes, std::uint64_t maxPixels = kMaxPixels,
                      int maxScans = kMaxScans) {
    return readJpegHeader(bytes, maxPixels, maxScans);
}

// A JPEG stream put together marker by marker.
class Stream {
  public:
    // Appends without any check, which is what lets the tests build broken streams; the returned
    // reference keeps the chain going.
    Stream& raw(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Stream& soi() { return raw({0xFF, 0xD8}); }
    Stream& eoi() { return raw({0xFF, 0xD9}); }
    // The length field is big-endian and counts its own two bytes but not the marker: a 9-byte
    // payload is written as 00 0B. The payload must stay within 65533 bytes for the field to hold
    // it.
    Stream& segment(unsigned char marker, const Bytes& payload) {
        auto length = payload.size() + 2;
        raw({0xFF, marker, static_cast<unsigned char>(length >> 8),
             static_cast<unsigned char>(length & 0xFF)});
        return raw(payload);
    }
    // One grey component, 1x1 sampling.
    Stream& frame(int width, int height, unsigned char marker = 0xC2) {
        // Height comes before width, high byte first, between the sample precision (8) and the
        // component count (1). The default marker 0xC2 means a progressive frame, so crafted
        // streams report progressive.
        return segment(marker, {8, static_cast<unsigned char>(height >> 8),
                                static_cast<unsigned char>(height & 0xFF),
                                static_cast<unsigned char>(width >> 8),
                                static_cast<unsigned char>(width & 0xFF), 1, 1, 0x11, 0});
    }
    // A scan header and entropy-coded data with a stuffed 0xFF00, a restart
    // marker, fill bytes and a stuffed byte that looks like an SOS marker.
    Stream& scan() {
        // The scan has no end of its own: its data runs until the next real marker, so in scans(2)
        // the second header is what closes the first scan.
        segment(0xDA, {1, 1, 0x00, 0, 0, 0});
        return raw({0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0x00, 0xDA, 0x78});
    }
    Stream& scans(int count) {
        for (int i = 0; i < count; ++i) {
            scan();
        }
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
};

Bytes crafted(int width, int height, int scans) {
    // The return by value copies the bytes while the temporary Stream is still alive; a reference
    // returned from here would dangle.
    return Stream().soi().frame(width, height).scans(scans).eoi().bytes();
}

TEST(JpegHeader, ReadsFrameAndCountsScansOfRealJpegs) {
    struct Row {
        const char* name;
        test::JpegRecipe recipe;
        int components;
        bool progressive;
    };
    const Row rows[] = {
        {"baseline", {.width = 64, .height = 48}, 3, false},
        {"progressive", {.width = 64, .height = 48, .progressive = true}, 3, true},
        {"grey", {.width = 40, .height = 30, .grey = true}, 1, false},
        {"grey progressive",
         {.width = 40, .height = 30, .progressive = true, .grey = true},
         1,
         true},
        {"with EXIF orientation", {.width = 33, .height = 65, .orientation = 6}, 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JpegHeaderResult result = walk(test::makeJpeg(row.recipe));
        ASSERT_EQ(result.status, JpegStatus::Ok);
        // The stored size is expected whatever the EXIF tag says: the row with orientation 6 stays
        // 33x65 and is not swapped to 65x33.
        EXPECT_EQ(result.header.width, row.recipe.width);
        EXPECT_EQ(result.header.height, row.recipe.height);
        EXPECT_EQ(result.header.components, row.components);
        EXPECT_EQ(result.header.progressive, row.progressive);
        if (row.progressive) {
            EXPECT_GT(result.header.scans, 1);  // libjpeg's default script has several
        } else {
            EXPECT_EQ(result.header.scans, 1);
        }
    }
}

TEST(JpegHeader, BytesThatDoNotStartAJpegAreNotJpeg) {
    // The start marker must be whole and at offset 0. Half of it, its bytes swapped, or a valid
    // one behind a single space all count as some other format, not as a damaged JPEG.
    const Bytes rows[] = {
        {},
        {0xFF},
        {0xD8, 0xFF},
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
        {'G', 'I', 'F', '8', '9', 'a'},
        {0xFF, 0xD9},
        {' ', 0xFF, 0xD8, 0xFF, 0xD9},
    };
    for (const Bytes& bytes : rows) {
        SCOPED_TRACE(std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(walk(bytes).status, JpegStatus::NotJpeg);
    }
}

TEST(JpegHeader, EveryTruncationOfARealJpegIsCorrupt) {
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        Bytes whole = test::makeJpeg(
            {.width = 24, .height = 16, .progressive = progressive, .orientation = 3});
        ASSERT_EQ(walk(whole).status, JpegStatus::Ok);
        // Starts at 2 because the start marker must survive: a shorter cut is NotJpeg, as the test
        // above shows. The last cut drops only the final byte, so half an end marker must not pass
        // for a whole one.
        for (std::size_t length = 2; length < whole.size(); ++length) {
            Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            ASSERT_EQ(walk(cut).status, JpegStatus::Corrupt) << "cut at " << length;
        }
    }
}

TEST(JpegHeader, RefusesTooManyPixelsFromTheFrameAlone) {
    // Only a frame header: the refusal must not depend on anything after it.
    Bytes huge = Stream().soi().frame(20000, 20000).bytes();
    EXPECT_EQ(walk(huge).status, JpegStatus::TooLarge);
    EXPECT_EQ(walk(crafted(20000, 20000, 1)).status, JpegStatus::TooLarge);

    struct Row {
        int width;
        int height;
        std::uint64_t maxPixels;
        JpegStatus status;
    };
    // The limit is inclusive: 100 * 50 passes at 5000 and fails at 4999. One more column on
    // 16383x16383 adds 16383 pixels and is refused. 65535 * 65535 is 4,294,836,225, which
    // overflows a 32-bit int, so the product needs a wider type.
    const Row rows[] = {
        {16383, 16383, kMaxPixels, JpegStatus::Ok},
        {16384, 16383, kMaxPixels, JpegStatus::TooLarge},
        {65535, 65535, kMaxPixels, JpegStatus::TooLarge},
        {100, 50, 5000, JpegStatus::Ok},
        {100, 50, 4999, JpegStatus::TooLarge},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        EXPECT_EQ(walk(crafted(row.width, row.height, 1), row.maxPixels).status, row.status);
    }
}

TEST(JpegHeader, CountsScansUpToTheLimit) {
    JpegHeaderResult hundred = walk(crafted(8, 8, 100));
    ASSERT_EQ(hundred.status, JpegStatus::Ok);
    EXPECT_EQ(hundred.header.scans, 100);
    EXPECT_TRUE(hundred.header.progressive);

    EXPECT_EQ(walk(crafted(8, 8, 101)).status, JpegStatus::TooManyScans);
    // Refused as soon as the count is passed, even if the stream goes on
    // without end.
    Bytes endless = Stream().soi().frame(8, 8).scans(101).bytes();
    // With no end marker the stream would otherwise be Corrupt, so this answer shows that the
    // count is checked during the walk.
    EXPECT_EQ(walk(endless).status, JpegStatus::TooManyScans);
    EXPECT_EQ(walk(crafted(8, 8, 3), kMaxPixels, 2).status, JpegStatus::TooManyScans);
}

TEST(JpegHeader, MarkersInsideSegmentsEntropyDataOrAfterTheEndDoNotCount) {
    // An EXIF-style thumbnail: a whole JPEG, scans included, inside APP1.
    Bytes thumbnail = crafted(8, 8, 5);
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), thumbnail.begin(), thumbnail.end());
    Bytes bytes = Stream()
                      .soi()
                      .segment(0xE1, app1)
                      .segment(0xFE, {0xFF, 0xDA, 0xFF, 0xD9})  // a comment
                      .frame(16, 8)
                      .scans(2)
                      .raw({0xFF, 0xFF, 0xFF})      // fill bytes before a marker
                      .segment(0xC4, {0xFF, 0xDA})  // tables between scans
                      .scan()
                      .eoi()
                      .raw({0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0})  // trailing data
                      .bytes();
    JpegHeaderResult result = walk(bytes);
    ASSERT_EQ(result.status, JpegStatus::Ok);
    EXPECT_EQ(result.header.width, 16);
    EXPECT_EQ(result.header.height, 8);
    // Two scans before the table segment and one after it. The thumbnail's five, the FF DA in the
    // comment and the one after the end marker add nothing, and the FF D9 in the comment must not
    // end the walk early.
    EXPECT_EQ(result.header.scans, 3);
}

TEST(JpegHeader, MalformedStructureIsCorrupt) {
    struct Row {
        const char* name;
        Bytes bytes;
    };
    // Most rows break one rule in an otherwise plausible stream. A length of 1 is impossible
    // because the field counts itself, and 7F FF claims 32767 bytes where only three follow. Two
    // components need 6 + 2 * 3 = 12 payload bytes, not 9. The five-component scan has the
    // matching length, 1 + 5 * 2 + 3 = 14, so it has to be refused for its count.
    const Row rows[] = {
        {"start-of-image only", Stream().soi().bytes()},
        {"no end-of-image marker", Stream().soi().frame(8, 8).scan().bytes()},
        {"scan before frame", Stream().soi().scan().frame(8, 8).scan().eoi().bytes()},
        {"no scan", Stream().soi().frame(8, 8).eoi().bytes()},
        {"two frames", Stream().soi().frame(8, 8).frame(8, 8).scan().eoi().bytes()},
        {"zero height (DNL)", Stream().soi().frame(8, 0).scan().eoi().bytes()},
        {"zero width", Stream().soi().frame(0, 8).scan().eoi().bytes()},
        {"second start-of-image", Stream().soi().soi().frame(8, 8).scan().eoi().bytes()},
        {"segment length below 2",
         Stream().soi().raw({0xFF, 0xE0, 0x00, 0x01}).frame(8, 8).scan().eoi().bytes()},
        {"segment past the end", Stream().soi().raw({0xFF, 0xE0, 0x7F, 0xFF, 1, 2, 3}).bytes()},
        {"frame length not matching components",
         Stream().soi().segment(0xC0, {8, 0, 8, 0, 8, 2, 1, 0x11, 0}).scan().eoi().bytes()},
        {"scan with five components",
         Stream()
             .soi()
             .frame(8, 8)
             .segment(0xDA, {5, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 63, 0})
             .eoi()
             .bytes()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(walk(row.bytes).status, JpegStatus::Corrupt);
    }
}

}  // namespace
}  // namespace fb
