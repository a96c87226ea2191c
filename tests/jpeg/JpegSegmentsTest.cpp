// Metadata taken out of a JPEG stream (stripJpegMetadata): damage after the
// picture began hides no metadata, and a stripped stream is one a strip
// leaves as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "JpegFactory.h"
#include "JpegSegments.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;
using test::JpegRecipe;

// Found by fuzz_metadata: bytes after the first scan that are no segment
// (damage) were once copied to the end as they stood, metadata segments
// behind them included, and a second strip removed more.
TEST(MetadataStrip, DamageAfterThePictureBeganHidesNoMetadata) {
    test::initTestVips();
    const Bytes photo = test::makeJpeg(JpegRecipe{64, 48});
    const std::size_t eoi = photo.size() - 2;
    auto segment = [](unsigned char marker, std::string_view payload) {
        Bytes b = {0xFF, marker, static_cast<unsigned char>((payload.size() + 2) >> 8),
                   static_cast<unsigned char>(payload.size() + 2)};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    Bytes damaged(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(eoi));
    for (const Bytes& part :
         {Bytes{0xFF, 0xFF}, segment(0xE1, std::string_view("Exif\0\0MM\0*", 10)),
          Bytes{0x00, 0x12, 0xFF, 0xD8, 0x34}, segment(0xED, "Photoshop 3.0"),
          Bytes{0xFF, 0xC4, 0xFF, 0xFF, 0x01}, segment(0xFE, "yorum"), Bytes{0xFF, 0xD9}}) {
        damaged.insert(damaged.end(), part.begin(), part.end());
    }
    const StrippedJpeg once = stripJpegMetadata(damaged);
    ASSERT_EQ(once.status, JpegStatus::Ok);
    const std::string text(once.bytes.begin(), once.bytes.end());
    EXPECT_EQ(text.find("Exif"), std::string::npos);
    EXPECT_EQ(text.find("Photoshop"), std::string::npos);
    EXPECT_EQ(text.find("yorum"), std::string::npos);
    EXPECT_EQ(stripJpegMetadata(once.bytes).bytes, once.bytes);
}

// Found by fuzz_metadata: damaged bytes kept as compressed data read as a
// segment of their own once the metadata segment behind them was gone, so a
// second strip took away more. Here "FF 2E" reads its length from the
// APP14 segment behind it; without that segment, from the bytes after it,
// and swallows the start of a table that held the end marker.
TEST(MetadataStrip, AStrippedStreamIsOneAStripLeavesAsItIs) {
    test::initTestVips();
    const Bytes photo = test::makeJpeg(JpegRecipe{64, 48});
    Bytes damaged(photo.begin(), photo.end() - 2);
    const Bytes tail = {0xFF, 0x2E, 0xFF, 0xEE, 0x00, 0x04, 'x',  'y',  0x00, 0x06,
                        0x11, 0xFF, 0xDB, 0x00, 0x04, 0xFF, 0xD9, 0x22, 0xFF, 0xD9};
    damaged.insert(damaged.end(), tail.begin(), tail.end());
    const StrippedJpeg once = stripJpegMetadata(damaged);
    ASSERT_EQ(once.status, JpegStatus::Ok);
    EXPECT_EQ(stripJpegMetadata(once.bytes).bytes, once.bytes);
    // The picture is kept as it is, the APP14 segment behind it goes, and so
    // do the bytes after it and after the table segment, which a decoder
    // skips as bytes between segments.
    const Bytes picture = stripJpegMetadata(photo).bytes;
    ASSERT_GT(once.bytes.size(), picture.size());
    EXPECT_TRUE(std::equal(picture.begin(), picture.end() - 2, once.bytes.begin()));
    const Bytes rest(once.bytes.begin() + static_cast<std::ptrdiff_t>(picture.size()) - 2,
                     once.bytes.end());
    EXPECT_EQ(rest, (Bytes{0xFF, 0x2E, 0xFF, 0xDB, 0x00, 0x04, 0xFF, 0xD9, 0xFF, 0xD9}));
}

}  // namespace
}  // namespace fb
