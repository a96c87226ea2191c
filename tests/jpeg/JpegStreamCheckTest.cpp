// The check of a JPEG stream's compressed data: every kind of stream an
// encoder writes passes, and the damage libjpeg decodes without a word is
// found.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>
#include <vips/vips8>

#include "JpegFactory.h"
#include "JpegStreamCheck.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;
using vips::VImage;

Bytes save(const VImage& picture, vips::VOption* options) {
    std::size_t size = 0;
    VipsBlob* blob = picture.jpegsave_buffer(options);
    const auto* data = static_cast<const unsigned char*>(vips_blob_get(blob, &size));
    Bytes bytes(data, data + size);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

VImage noisePicture(int width, int height, int bands) {
    test::initTestVips();
    VImage noise = VImage::gaussnoise(
        width, height,
        VImage::option()->set("sigma", 60.0)->set("mean", 128.0)->set("seed", width + height));
    std::vector<VImage> channels;
    for (int band = 0; band < bands; ++band) {
        channels.push_back(band == 0 ? noise : noise.rot90());
    }
    VImage joined = bands == 1 ? noise : VImage::bandjoin(channels);
    if (bands != 1) {
        joined = joined.crop(0, 0, width, height);
    }
    return joined.cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set(
            "interpretation", bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
}

// Black and white 8x8 blocks side by side: DC values at both ends of their
// range, the hardest case for the range check.
VImage checkerboard(int width, int height) {
    test::initTestVips();
    VImage xy = VImage::xyz(width, height);
    VImage cells = ((xy[0] / 8).cast(VIPS_FORMAT_INT) + (xy[1] / 8).cast(VIPS_FORMAT_INT)) % 2;
    return (cells * 255).cast(VIPS_FORMAT_UCHAR);
}

TEST(JpegStreamCheck, EveryKindOfStreamAnEncoderWritesPasses) {
    struct Row {
        const char* name;
        VImage picture;
        int quality;
        bool progressive;
        bool subsample;
        int restart;
    };
    const VImage colour = noisePicture(333, 211, 3);
    const VImage grey = noisePicture(333, 211, 1);
    const VImage board = checkerboard(128, 96);
    const std::vector<Row> rows = {
        {"baseline 4:2:0", colour, 85, false, true, 0},
        {"baseline 4:4:4", colour, 85, false, false, 0},
        {"progressive 4:2:0", colour, 85, true, true, 0},
        {"progressive 4:4:4 at 100", colour, 100, true, false, 0},
        {"grey", grey, 75, false, false, 0},
        {"grey progressive", grey, 75, true, false, 0},
        {"restart every MCU", colour, 90, false, true, 1},
        {"restart every 7 MCUs", colour, 60, false, true, 7},
        {"restart, progressive", colour, 60, true, true, 3},
        {"quality 1", colour, 1, false, true, 0},
        {"black and white blocks at 100", board, 100, false, false, 0},
        {"black and white blocks progressive", board, 100, true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes jpeg = save(row.picture,
                          VImage::option()
                              ->set("Q", row.quality)
                              ->set("interlace", row.progressive)
                              ->set("restart_interval", row.restart)
                              ->set("subsample_mode", row.subsample ? VIPS_FOREIGN_SUBSAMPLE_ON
                                                                    : VIPS_FOREIGN_SUBSAMPLE_OFF));
        JpegStreamCheck check = checkJpegStream(jpeg);
        EXPECT_EQ(check.status, JpegStatus::Ok) << check.fault << " at " << check.offset;
    }
    // CMYK, four components.
    const VImage cmyk = colour.icc_export(VImage::option()->set("output_profile", "cmyk"));
    EXPECT_EQ(checkJpegStream(save(cmyk, VImage::option())).status, JpegStatus::Ok);
}

// Writes bits into a byte stream with 0xFF stuffing, padded with ones.
class BitWriter {
  public:
    void put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            current_ = static_cast<unsigned char>((current_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8) {
                flushByte();
            }
        }
    }
    Bytes finish() {
        while (filled_ != 0) {
            put(1, 1);
        }
        return bytes_;
    }

  private:
    void flushByte() {
        bytes_.push_back(current_);
        if (current_ == 0xFF) {
            bytes_.push_back(0x00);
        }
        current_ = 0;
        filled_ = 0;
    }
    Bytes bytes_;
    unsigned char current_ = 0;
    int filled_ = 0;
};

// A grey 8x8 picture of one block without Huffman tables (the standard
// ones apply, as for Motion JPEG frames), quantiser 1, whose DC difference
// is `dc` (category 0..11) and whose AC coefficients are all zero.
Bytes oneBlock(int dc) {
    Bytes jpeg = {0xFF, 0xD8,
                  // DQT: table 0, all ones
                  0xFF, 0xDB, 0x00, 0x43, 0x00};
    jpeg.insert(jpeg.end(), 64, 1);
    // SOF0: 8 bits, 8x8, one component with table 0
    jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0x00, 0x0B, 8, 0, 8, 0, 8, 1, 1, 0x11, 0});
    // SOS: one component, tables 0/0, Ss 0, Se 63
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0});
    // The standard luminance DC codes by category, and the AC end of block.
    static const std::pair<std::uint32_t, int> kDcCodes[] = {
        {0b00, 2},     {0b010, 3},     {0b011, 3},      {0b100, 3},
        {0b101, 3},    {0b110, 3},     {0b1110, 4},     {0b11110, 5},
        {0b111110, 6}, {0b1111110, 7}, {0b11111110, 8}, {0b111111110, 9}};
    int category = 0;
    for (int magnitude = dc < 0 ? -dc : dc; magnitude > 0; magnitude >>= 1) {
        ++category;
    }
    BitWriter bits;
    bits.put(kDcCodes[category].first, kDcCodes[category].second);
    if (category > 0) {
        const int value = dc > 0 ? dc : dc + (1 << category) - 1;
        bits.put(static_cast<std::uint32_t>(value), category);
    }
    bits.put(0b1010, 4);  // end of block
    Bytes data = bits.finish();
    jpeg.insert(jpeg.end(), data.begin(), data.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

TEST(JpegStreamCheck, DcValuesOutsideWhatEightBitSamplesGiveAreDamage) {
    // Mean sample 0 or 255 is a DC value of -1024 or 1016; one quantiser
    // step more is allowed for rounding.
    EXPECT_EQ(checkJpegStream(oneBlock(0)).status, JpegStatus::Ok);
    EXPECT_EQ(checkJpegStream(oneBlock(1016)).status, JpegStatus::Ok);
    EXPECT_EQ(checkJpegStream(oneBlock(-1024)).status, JpegStatus::Ok);
    JpegStreamCheck outside = checkJpegStream(oneBlock(2000));
    EXPECT_EQ(outside.status, JpegStatus::Corrupt);
    EXPECT_STREQ(outside.fault, "DC value out of range");
    EXPECT_EQ(checkJpegStream(oneBlock(-1500)).status, JpegStatus::Corrupt);
}

// A Huffman table whose counts hold more codes of one length than fit (four
// or more codes of two bits: the fourth would be all ones) is refused before
// any code is laid out; laying them out first wrote past the end of the
// look-up table (found by fuzzing).
TEST(JpegStreamCheck, HuffmanCountsWithMoreCodesThanFitAreDamage) {
    const Bytes good = save(noisePicture(16, 16, 1), VImage::option()->set("Q", 80));
    ASSERT_EQ(checkJpegStream(good).status, JpegStatus::Ok);
    for (int codes : {4, 5, 200}) {
        SCOPED_TRACE(codes);
        Bytes table = {0xFF, 0xC4, 0, 0, 0x00, 0, static_cast<unsigned char>(codes)};
        table.resize(table.size() + 14, 0);
        for (int symbol = 0; symbol < codes; ++symbol) {
            table.push_back(static_cast<unsigned char>(symbol));
        }
        const std::size_t length = table.size() - 2;
        table[2] = static_cast<unsigned char>(length >> 8);
        table[3] = static_cast<unsigned char>(length & 0xFF);
        Bytes bad(good.begin(), good.begin() + 2);
        bad.insert(bad.end(), table.begin(), table.end());
        bad.insert(bad.end(), good.begin() + 2, good.end());
        EXPECT_NE(checkJpegStream(bad).status, JpegStatus::Ok);
    }
}

std::vector<std::size_t> markers(const Bytes& jpeg, unsigned char code) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) {
            found.push_back(i);
        }
    }
    return found;
}

TEST(JpegStreamCheck, DamageThatDecodesWithoutAWarningIsFound) {
    const VImage colour = noisePicture(200, 120, 3);
    const Bytes baseline = save(colour, VImage::option()->set("Q", 80));
    const Bytes progressive = save(colour, VImage::option()->set("Q", 80)->set("interlace", true));
    const Bytes restarts = save(colour, VImage::option()->set("Q", 80)->set("restart_interval", 2));
    ASSERT_EQ(checkJpegStream(baseline).status, JpegStatus::Ok);

    struct Row {
        const char* name;
        Bytes jpeg;
        const char* fault;
    };
    std::vector<Row> rows;
    {
        // Bytes the scan does not use before the end of image: libjpeg's
        // read-ahead swallows up to eight of them unnoticed.
        Bytes extra = baseline;
        extra.insert(extra.end() - 2, {0x12, 0x34, 0x56});
        rows.push_back({"three extra bytes", extra, "scan does not end where its data does"});
    }
    {
        // A progressive stream cut exactly between two scans, its end marker
        // put back: every scan that is there is whole.
        const std::vector<std::size_t> scans = markers(progressive, 0xDA);
        ASSERT_GE(scans.size(), 3u);
        Bytes cut(progressive.begin(), progressive.begin() + static_cast<std::ptrdiff_t>(scans[2]));
        cut.insert(cut.end(), {0xFF, 0xD9});
        rows.push_back({"progressive cut between scans", cut, "progressive picture incomplete"});
    }
    {
        // Restart markers swapped: libjpeg resynchronises and goes on.
        Bytes swapped = restarts;
        const std::vector<std::size_t> first = markers(swapped, 0xD0);
        const std::vector<std::size_t> second = markers(swapped, 0xD1);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        swapped[first[0] + 1] = 0xD1;
        swapped[second[0] + 1] = 0xD0;
        rows.push_back(
            {"restart markers out of order", swapped, "restart marker missing or out of order"});
    }
    {
        Bytes cut(baseline.begin(),
                  baseline.begin() + static_cast<std::ptrdiff_t>(baseline.size() / 2));
        cut.insert(cut.end(), {0xFF, 0xD9});
        rows.push_back({"cut in half, end marker put back", cut, "data ends inside a scan"});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JpegStreamCheck check = checkJpegStream(row.jpeg);
        EXPECT_EQ(check.status, JpegStatus::Corrupt);
        EXPECT_STREQ(check.fault, row.fault);
    }
}

// Bytes between segments are noted where they are, and dropping them gives
// the stream without them, byte for byte.
TEST(JpegStreamCheck, NotesTheBytesBetweenSegmentsAndDropsThem) {
    const Bytes photo = save(noisePicture(64, 48, 3), VImage::option()->set("Q", 80));
    const std::size_t table = markers(photo, 0xC4).at(0);
    const std::size_t frame = markers(photo, 0xC0).at(0);
    ASSERT_LT(frame, table);
    Bytes between(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(frame));
    between.insert(between.end(), {0x01, 0xFF, 0x00, 0x02});  // a stuffed pair among them
    between.insert(between.end(), photo.begin() + static_cast<std::ptrdiff_t>(frame),
                   photo.begin() + static_cast<std::ptrdiff_t>(table));
    between.insert(between.end(), {0x03});
    between.insert(between.end(), photo.begin() + static_cast<std::ptrdiff_t>(table), photo.end());
    const JpegStreamCheck check = checkJpegStream(between);
    ASSERT_EQ(check.status, JpegStatus::Ok) << check.fault;
    const std::vector<JpegStreamCheck::ByteRun> runs = {{frame, 4}, {table + 4, 1}};
    EXPECT_EQ(check.betweenSegments, runs);
    between.resize(dropBytesBetweenSegments(between, check));
    EXPECT_EQ(between, photo);
    EXPECT_TRUE(checkJpegStream(photo).betweenSegments.empty());
}

// A DAC segment libjpeg refuses (a table slot past the sixteen, a lower DC
// bound above the upper one, a length that splits a pair) is damage here
// too.
TEST(JpegStreamCheck, ArithmeticConditioningLibjpegRefusesIsDamage) {
    const Bytes photo = save(noisePicture(16, 16, 1), VImage::option()->set("Q", 80));
    ASSERT_EQ(checkJpegStream(photo).status, JpegStatus::Ok);
    const Bytes good = {0xFF, 0xCC, 0x00, 0x06, 0x00, 0x10, 0x10, 0x05};
    const std::vector<Bytes> bad = {
        {0xFF, 0xCC, 0x00, 0x04, 0x20, 0x10},
        {0xFF, 0xCC, 0x00, 0x04, 0x01, 0x12},
        {0xFF, 0xCC, 0x00, 0x05, 0x00, 0x10, 0x10},
    };
    auto withSegment = [&](const Bytes& segment) {
        Bytes out(photo.begin(), photo.begin() + 2);
        out.insert(out.end(), segment.begin(), segment.end());
        out.insert(out.end(), photo.begin() + 2, photo.end());
        return out;
    };
    EXPECT_EQ(checkJpegStream(withSegment(good)).status, JpegStatus::Ok);
    for (const Bytes& segment : bad) {
        const JpegStreamCheck check = checkJpegStream(withSegment(segment));
        EXPECT_EQ(check.status, JpegStatus::Corrupt);
        EXPECT_STREQ(check.fault, "bad arithmetic conditioning segment");
    }
}

TEST(JpegStreamCheck, CountsTheSymbolsOfEachTable) {
    // 16x8 grey: two blocks, so two DC symbols and at least two AC ones.
    const Bytes jpeg = save(noisePicture(16, 8, 1), VImage::option()->set("Q", 90));
    HuffmanSymbolCounts counts;
    ASSERT_EQ(checkJpegStream(jpeg, &counts).status, JpegStatus::Ok);
    std::uint64_t dc = 0, ac = 0, other = 0;
    for (std::size_t symbol = 0; symbol < 256; ++symbol) {
        dc += counts.dc[0][symbol];
        ac += counts.ac[0][symbol];
        for (std::size_t slot = 1; slot < 4; ++slot) {
            other += counts.dc[slot][symbol] + counts.ac[slot][symbol];
        }
    }
    EXPECT_EQ(dc, 2u);
    EXPECT_GE(ac, 2u);
    EXPECT_EQ(other, 0u);
}

}  // namespace
}  // namespace fb
