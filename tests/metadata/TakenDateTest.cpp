// The date a photo was taken: EXIF and XMP date texts as cameras and tools
// write them (and damage them), the order of the sources in real photos
// whose tags exiftool wrote, every picture format that carries dates, and
// that only the header of a picture is read for its date.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <vips/vips8>

#include "Exiftool.h"
#include "HeaderDate.h"
#include "JpegFactory.h"
#include "TakenDate.h"
#include "TempDir.h"

namespace fb {
namespace {

using test::TempDir;
using Bytes = std::vector<unsigned char>;

// Fills TakenDate by position, so the parameters must keep the order of its members. The offset is
// in minutes, and leaving it out means unknown, which is not the same as 0 for UTC.
TakenDate at(int year, int month, int day, int hour, int minute, int second, int nanosecond = 0,
             std::optional<int> offset = std::nullopt) {
    return {year, month, day, hour, minute, second, nanosecond, offset};
}

TEST(TakenDate, ExifTexts) {
    struct Row {
        std::string dateTime, subSeconds, offset;
        std::optional<TakenDate> date;
    };
    // Sub-seconds are the digits after a decimal point, so their place counts: "25" is 250000000
    // ns and "007" is 7000000. An offset's sign covers its minutes too: -05:30 is -(5 * 60 + 30) =
    // -330. The second row passes a length of 20 to keep the NUL inside the string, as EXIF stores
    // it. Second 60 is accepted as a leap second, while 29 February depends on the year: 2024 has
    // one, 2023 does not.
    const std::vector<Row> rows{
        {"2024:05:12 14:30:00", "", "", at(2024, 5, 12, 14, 30, 0)},
        {std::string("2024:05:12 14:30:00\0", 20), "", "", at(2024, 5, 12, 14, 30, 0)},
        {"2024:05:12 14:30:00", "25", "+03:00", at(2024, 5, 12, 14, 30, 0, 250000000, 180)},
        {"2024:05:12 14:30:00", "007", "-05:30", at(2024, 5, 12, 14, 30, 0, 7000000, -330)},
        // Nine digits are kept; more are cut, not rounded.
        {"2024:05:12 14:30:00", "1234567899", "+00:00", at(2024, 5, 12, 14, 30, 0, 123456789, 0)},
        {"2024-05-12 14:30:00", "", "", at(2024, 5, 12, 14, 30, 0)},
        {"2024:02:29 23:59:59", "", "", at(2024, 2, 29, 23, 59, 59)},
        {"2016:12:31 23:59:60", "", "", at(2016, 12, 31, 23, 59, 60)},
        // Sub-seconds and offsets that do not read are left out; the date
        // stands.
        {"2024:05:12 14:30:00", "12a", "+3:00", at(2024, 5, 12, 14, 30, 0)},
        {"2024:05:12 14:30:00", "   ", "   :  ", at(2024, 5, 12, 14, 30, 0)},
        {"2024:05:12 14:30:00", "", "+24:00", at(2024, 5, 12, 14, 30, 0)},
        // No date: blank, zero, out of range, cut short, other forms.
        {"    :  :     :  :  ", "", "", std::nullopt},
        {"0000:00:00 00:00:00", "", "", std::nullopt},
        {"2023:02:29 12:00:00", "", "", std::nullopt},
        {"2024:13:01 12:00:00", "", "", std::nullopt},
        {"2024:04:31 12:00:00", "", "", std::nullopt},
        {"2024:05:12 24:00:00", "", "", std::nullopt},
        {"2024:05:12 14:60:00", "", "", std::nullopt},
        {"2024:05:12 14:30", "", "", std::nullopt},
        {"2024:05-12 14:30:00", "", "", std::nullopt},
        {"2024:05:12T14:30:00", "", "", std::nullopt},
        {"12.05.2024 14:30:00", "", "", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, since the comparison below is the same line for each
        // of them.
        SCOPED_TRACE(row.dateTime + " | " + row.subSeconds + " | " + row.offset);
        EXPECT_EQ(parseExifDate(row.dateTime, row.subSeconds, row.offset), row.date);
    }
}

TEST(TakenDate, XmpTexts) {
    struct Row {
        std::string text;
        std::optional<TakenDate> date;
    };
    // A date alone reads as midnight and a time without seconds as second 0, but an hour without
    // minutes is refused. Z gives an offset of 0, where a text without a zone gives none. The zone
    // may be written +03:00, -0500 or +01, and comes out as 180, -300 and 60 minutes.
    const std::vector<Row> rows{
        {"2024-05-12T14:30:00", at(2024, 5, 12, 14, 30, 0)},
        {"2024-05-12T14:30:00.25+03:00", at(2024, 5, 12, 14, 30, 0, 250000000, 180)},
        {"2024-05-12T14:30:00Z", at(2024, 5, 12, 14, 30, 0, 0, 0)},
        {"2024-05-12T14:30-0500", at(2024, 5, 12, 14, 30, 0, 0, -300)},
        {"2024-05-12T14:30+01", at(2024, 5, 12, 14, 30, 0, 0, 60)},
        {"2024-05-12 14:30:05", at(2024, 5, 12, 14, 30, 5)},
        {"2024-05-12", at(2024, 5, 12, 0, 0, 0)},
        {"  2024-05-12T14:30:00  ", at(2024, 5, 12, 14, 30, 0)},
        // A year or a month is no day; damaged texts are no date.
        {"2024", std::nullopt},
        {"2024-05", std::nullopt},
        {"2024-05-12T14", std::nullopt},
        {"2024-05-12T14:30:0", std::nullopt},
        {"2024-05-12T14:30:00.+03:00", std::nullopt},
        {"2024-05-12T14:30:00+03:00:00", std::nullopt},
        {"2024-05-12T25:00:00", std::nullopt},
        {"2024-02-30", std::nullopt},
        {"2024/05/12", std::nullopt},
        {"dün", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseXmpDate(row.text), row.date);
    }
}

TEST(TakenDate, IsoTextGivesTheFractionAndTheOffsetWhereKnown) {
    // With no fraction and no known offset, both parts are left out rather than written as zeros.
    EXPECT_EQ(isoText(at(2024, 5, 12, 14, 30, 0)), "2024-05-12T14:30:00");
    EXPECT_EQ(isoText(at(2024, 5, 12, 14, 30, 0, 250000000, 180)), "2024-05-12T14:30:00.25+03:00");
    // The extremes of padding: the year is filled to four digits, and one nanosecond needs all
    // nine decimals. 250000000 above loses its trailing zeros and becomes .25.
    EXPECT_EQ(isoText(at(999, 1, 2, 3, 4, 5, 1, -330)), "0999-01-02T03:04:05.000000001-05:30");
    // An offset of 0 is known, so it is written out, unlike the missing one in the first case.
    EXPECT_EQ(isoText(at(2024, 5, 12, 0, 0, 0, 0, 0)), "2024-05-12T00:00:00+00:00");
}

// Real photos with tags written by exiftool: which source gives the date.
TEST(TakenDate, SourcesInOrderOfPreference) {
    test::initTestVips();
    TempDir dir;
    struct Row {
        const char* name;
        std::vector<std::string> tags;
        std::optional<PhotoDate> date;
    };
    // The sources carry different years, 2021 here and 2020 below, so the date that comes back
    // shows which one was read.
    const std::vector<std::string> xmpBoth = {"-XMP-photoshop:DateCreated=2021-03-04T05:06:07",
                                              "-XMP-xmp:CreateDate=2020-01-01T00:00:00"};
    // In the digitised row the original date's sub-seconds, 9, are present without their date. The
    // expected 500000000 comes from the digitised 5, so a fraction must not be borrowed from the
    // other date. -04:00 becomes -240.
    const std::vector<Row> rows{
        {"every source: the original date with its fraction and offset",
         {"-DateTimeOriginal=2024:05:12 14:30:00", "-SubSecTimeOriginal=25",
          "-OffsetTimeOriginal=+03:00", "-CreateDate=2023:01:01 10:00:00", xmpBoth[0], xmpBoth[1]},
         PhotoDate{at(2024, 5, 12, 14, 30, 0, 250000000, 180), DateSource::Exif}},
        {"the digitised date and its own fraction and offset",
         {"-CreateDate=2023:01:01 10:00:00", "-SubSecTimeDigitized=5",
          "-OffsetTimeDigitized=-04:00", "-SubSecTimeOriginal=9", xmpBoth[0]},
         PhotoDate{at(2023, 1, 1, 10, 0, 0, 500000000, -240), DateSource::Exif}},
        {"a damaged original date falls back to the digitised one",
         {"-DateTimeOriginal=2024:13:45 99:00:00", "-CreateDate=2023:01:01 10:00:00"},
         PhotoDate{at(2023, 1, 1, 10, 0, 0), DateSource::Exif}},
        {"zero EXIF dates fall back to XMP",
         {"-DateTimeOriginal=0000:00:00 00:00:00", "-CreateDate=    :  :     :  :  ", xmpBoth[0],
          xmpBoth[1]},
         PhotoDate{at(2021, 3, 4, 5, 6, 7), DateSource::Xmp}},
        {"XMP's creation date alone",
         {xmpBoth[1]},
         PhotoDate{at(2020, 1, 1, 0, 0, 0), DateSource::Xmp}},
        {"a damaged photoshop date falls back to xmp:CreateDate",
         {"-XMP-photoshop:DateCreated=2021", xmpBoth[1]},
         PhotoDate{at(2020, 1, 1, 0, 0, 0), DateSource::Xmp}},
        {"only dates that say nothing", {"-DateTimeOriginal=2024:02:30 12:00:00"}, std::nullopt},
        {"no date at all", {"-Artist=Ayşe"}, std::nullopt},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets a freshly numbered file, so tags written for one row cannot leak into the
        // next.
        const std::string path = test::writeJpeg(dir / (std::to_string(++n) + ".jpg"), {});
        test::writeTags(path, row.tags);
        EXPECT_EQ(metadataDateOf(path), row.date);
    }
    // A path that is missing, a folder or no picture gives no date, just as an undated photo does;
    // the call has to return rather than throw.
    EXPECT_EQ(metadataDateOf(dir / "missing.jpg"), std::nullopt);
    EXPECT_EQ(metadataDateOf(dir.mkdir("folder.jpg")), std::nullopt);
    EXPECT_EQ(metadataDateOf(dir.write("not-a-photo.jpg", "Exif")), std::nullopt);
}

// Each format that carries EXIF or XMP, written by libvips, dated by exiftool.
TEST(TakenDate, EveryPictureFormat) {
    test::initTestVips();
    TempDir dir;
    const Bytes jpeg = test::makeJpeg({.width = 96, .height = 64});
    // The blob holds its own copy of the bytes and one reference that belongs to this test.
    // copy_memory decodes everything before that reference is released, so the picture no longer
    // needs the blob afterwards.
    VipsBlob* blob = vips_blob_copy(jpeg.data(), jpeg.size());
    const vips::VImage picture = vips::VImage::jpegload_buffer(blob).copy_memory();
    vips_area_unref(VIPS_AREA(blob));
    const std::string png = dir / "picture.png";
    picture.pngsave(png.c_str());
    struct Row {
        const char* name;
        // A function rather than a path, so that a row's file is made when its turn comes, under
        // the row's trace.
        std::function<std::string()> make;
        std::vector<std::string> tags;
        std::optional<PhotoDate> date;
    };
    const std::vector<std::string> exif = {"-DateTimeOriginal=2022:08:09 10:11:12",
                                           "-OffsetTimeOriginal=+02:00"};
    const std::optional<PhotoDate> fromExif =
        PhotoDate{at(2022, 8, 9, 10, 11, 12, 0, 120), DateSource::Exif};
    const std::optional<PhotoDate> fromXmp =
        PhotoDate{at(2019, 6, 7, 8, 9, 10, 0, 0), DateSource::Xmp};
    const std::string xmp = "-XMP-photoshop:DateCreated=2019-06-07T08:09:10Z";
    auto copyOf = [&](const std::string& name) {
        // The name is captured by value because the parameter is a reference that may be gone by
        // the time the row runs. The rest is captured by reference and lives until the test ends.
        return [&, name] {
            const std::string path = dir / name;
            // The stream is a temporary, closed at the end of this statement, so the file is
            // complete before exiftool or the reader opens it.
            std::ofstream(path, std::ios::binary) << test::readFile(png);
            return path;
        };
    };
    auto saved = [&](const std::string& name) {
        return [&, name] {
            const std::string path = dir / name;
            // libvips picks the format from the file name's suffix, so the names in the rows
            // decide what is tested.
            picture.write_to_file(path.c_str());
            return path;
        };
    };
    auto heic = [&](const std::string& name) {
        return [&, name] {
            const Bytes bytes = test::heicFromPng(png);
            const std::string path = dir / name;
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            return path;
        };
    };
    const std::vector<Row> rows{
        {"PNG with eXIf", copyOf("exif.png"), exif, fromExif},
        {"PNG with XMP", copyOf("xmp.png"), {xmp}, fromXmp},
        {"WebP with EXIF", saved("exif.webp"), exif, fromExif},
        {"WebP with XMP", saved("xmp.webp"), {xmp}, fromXmp},
        {"TIFF with EXIF", saved("exif.tif"), exif, fromExif},
        {"TIFF with XMP", saved("xmp.tif"), {xmp}, fromXmp},
        {"HEIC with EXIF", heic("exif.heic"), exif, fromExif},
        {"HEIC with XMP", heic("xmp.heic"), {xmp}, fromXmp},
        {"PNG without dates", copyOf("plain.png"), {}, std::nullopt},
        {"TIFF without dates", saved("plain.tif"), {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = row.make();
        // Rows without tags are read just as they were saved, which shows that saving alone brings
        // in no date.
        if (!row.tags.empty()) {
            test::writeTags(path, row.tags);
        }
        EXPECT_EQ(metadataDateOf(path), row.date);
    }
}

// Bytes in memory that note every piece read.
class WatchedSource final : public ByteSource {
  public:
    explicit WatchedSource(const Bytes& bytes) : bytes_(bytes) {}
    std::size_t readAt(std::uint64_t offset, std::span<unsigned char> into) override {
        // Notes the range asked for, not the bytes delivered, so a request running past the end
        // counts in full.
        reads.emplace_back(offset, offset + into.size());
        return bytes_.readAt(offset, into);
    }
    // Whether a read touched a byte in [from, to).
    bool touched(std::uint64_t from, std::uint64_t to) const {
        // Both ranges are half-open and overlap if each starts before the other ends. A read of
        // [0, 4) does not touch [4, 8).
        return std::any_of(reads.begin(), reads.end(),
                           [&](const auto& read) { return read.first < to && from < read.second; });
    }
    // Sums the lengths of the reads, so bytes read twice count twice. The total is never less than
    // the number of distinct bytes asked for.
    std::uint64_t bytesRead() const {
        std::uint64_t total = 0;
        for (const auto& [from, to] : reads) {
            total += to - from;
        }
        return total;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;

  private:
    MemorySource bytes_;
};

Bytes bytesOf(const std::string& path) {
    const std::string text = test::readFile(path);
    return {text.begin(), text.end()};
}

std::uint32_t be32(const Bytes& bytes, std::size_t at) {
    // The first byte is widened before its shift: as a plain int, a value of 128 or more moved up
    // by 24 would reach the sign bit. Four bytes must exist from `at` on.
    return (std::uint32_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) |
           bytes[at + 3];
}

// The date comes from the header alone: nothing after a JPEG's first scan
// marker, of a PNG's picture data or of a HEIC's coded pictures is read.
TEST(TakenDate, OnlyTheHeaderIsRead) {
    test::initTestVips();
    TempDir dir;
    const std::string jpegPath = test::writeJpeg(dir / "big.jpg", {.width = 1600, .height = 1200});
    test::writeTags(jpegPath, {"-DateTimeOriginal=2024:05:12 14:30:00",
                               "-XMP-photoshop:DateCreated=2021-03-04T05:06:07"});
    const Bytes jpeg = bytesOf(jpegPath);
    std::size_t scan = 2;  // the segments' lengths lead to the first scan
    while (jpeg[scan + 1] != 0xDA) {
        // A segment's length counts its own two bytes but not the marker. With a JFIF header of
        // length 16 the walk goes from 2 to 2 + 2 + 16 = 20.
        scan += 2 + ((std::size_t{jpeg[scan + 2]} << 8) | jpeg[scan + 3]);
    }
    WatchedSource watchedJpeg(jpeg);
    EXPECT_EQ(metadataDateOf(watchedJpeg)->source, DateSource::Exif);
    // The four bytes let through are the scan marker and its length field, which a reader may take
    // in before it sees that the header is over.
    EXPECT_FALSE(watchedJpeg.touched(scan + 4, jpeg.size()));

    // Noise hardly compresses, so the files made from it have far more picture data than header
    // and a reader that strays into it is noticed.
    const vips::VImage noise = vips::VImage::gaussnoise(800, 600).cast(VIPS_FORMAT_UCHAR);
    const std::string pngPath = dir / "big.png";
    noise.pngsave(pngPath.c_str());
    test::writeTags(pngPath, {"-DateTimeOriginal=2024:05:12 14:30:00"});
    const Bytes png = bytesOf(pngPath);
    WatchedSource watchedPng(png);
    EXPECT_EQ(metadataDateOf(watchedPng)->source, DateSource::Exif);
    int pictureChunks = 0;
    // Chunks start after the 8-byte signature. Each has a 4-byte length, a 4-byte type, its data
    // and a 4-byte checksum, hence 12 plus the length to the next one.
    for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + be32(png, at)) {
        if (std::string_view(reinterpret_cast<const char*>(&png[at + 4]), 4) == "IDAT") {
            ++pictureChunks;
            // Starts past the length and type, which the reader may look at in order to skip the
            // chunk.
            EXPECT_FALSE(watchedPng.touched(at + 8, at + 8 + be32(png, at))) << at;
        }
    }
    // Without a single IDAT found, the loop above would have checked nothing and still passed.
    EXPECT_GT(pictureChunks, 0);

    const std::string heicPath = dir / "big.heic";
    {
        const Bytes bytes = test::heicFromPng(pngPath);
        std::ofstream(heicPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    test::writeTags(heicPath, {"-DateTimeOriginal=2024:05:12 14:30:00"});
    const Bytes heif = bytesOf(heicPath);
    WatchedSource watchedHeif(heif);
    EXPECT_EQ(metadataDateOf(watchedHeif)->source, DateSource::Exif);
    // The coded pictures are not located here; the total read is bounded instead. With noise
    // filling most of the file, staying under a tenth of it leaves no room for reading them
    // through.
    EXPECT_LT(watchedHeif.bytesRead(), heif.size() / 10);
}

}  // namespace
}  // namespace fb
