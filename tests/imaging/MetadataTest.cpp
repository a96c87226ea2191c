// Kept metadata: read from what users' tools (exiftool here) write, written
// afresh for the written picture, read back with exiftool; copies that lose
// their metadata but not a bit of their picture; the bytes the metadata adds
// to an encode; and hostile EXIF, XMP and IPTC blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <vips/vips8>

#include "Exiftool.h"
#include "JpegEncoder.h"
#include "JpegFactory.h"
#include "JpegSegments.h"
#include "Metadata.h"
#include "MetadataCopy.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;
using Tags = std::multimap<std::string, std::string>;
using test::JpegRecipe;
using test::TempDir;

// readFile returns char, which may be signed. Going through unsigned char lets the tests compare
// bytes with constants such as 0xFF directly.
Bytes bytesOf(const std::string& path) {
    const std::string text = test::readFile(path);
    return Bytes(text.begin(), text.end());
}

// Replaces whatever the file held. The stream closes when the function returns, so a read, a stat
// or exiftool run straight afterwards sees all the bytes.
void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A missing tag gives a fixed marker text instead of an error, so one EXPECT_EQ can check for a
// value or for absence. If a name occurs several times, multimap::find may return any of them, so
// a test that cares about duplicates has to use count() as well.
std::string tag(const Tags& tags, const std::string& name) {
    auto found = tags.find(name);
    return found == tags.end() ? std::string("<none>") : found->second;
}

// Matches by prefix, so how much is covered depends on how the caller ends it: "IFD0:" means that
// one group, while "XMP" without a colon takes in XMP-dc, XMP-xmpRights and XMP-photoshop
// together.
bool anyInGroup(const Tags& tags, const std::string& prefix) {
    return std::any_of(tags.begin(), tags.end(),
                       [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

// Everything a camera, a phone and a photo agency's tools put in a photo.
const std::vector<std::string> kEverything = {
    "-IFD0:Artist=Ayşe Yılmaz",
    "-IFD0:Copyright=© 2024 Ayşe Yılmaz",
    "-IFD0:ImageDescription=Boğaz'da gün batımı",
    "-IFD0:Make=Fotobatch",
    "-IFD0:Model=FB-1",
    "-IFD0:Software=Düzenleyici 1.0",
    "-ExifIFD:DateTimeOriginal=2024:05:06 07:08:09",
    "-ExifIFD:OffsetTimeOriginal=+03:00",
    "-ExifIFD:LensModel=FB 50mm F1.8",
    "-ExifIFD:ExposureTime=1/250",
    "-ExifIFD:FNumber=2.8",
    "-ExifIFD:ISO=200",
    "-ExifIFD:UserComment=gizli not",
    "-ExifIFD:SerialNumber=SN-123456",
    "-ExifIFD:OwnerName=Sahibi",
    "-GPS:GPSLatitude=41.0082",
    "-GPS:GPSLatitudeRef=N",
    "-GPS:GPSLongitude=28.9784",
    "-GPS:GPSLongitudeRef=E",
    "-XMP-dc:Creator=Ayşe Yılmaz",
    "-XMP-dc:Creator=Ali Veli",
    "-XMP-dc:Rights=© 2024 Ayşe Yılmaz, tüm hakları saklıdır",
    "-XMP-dc:Description=Boğaz'da gün batımı",
    "-XMP-dc:Subject=anahtar",
    "-XMP-xmpRights:UsageTerms=Yalnızca web için",
    "-XMP-xmpRights:Marked=True",
    "-XMP-photoshop:Credit=Ajans & Ortakları <AO>",
    "-XMP-photoshop:City=İstanbul",
    "-IPTC:CodedCharacterSet=UTF8",
    "-IPTC:By-line=Ayşe Yılmaz",
    "-IPTC:CopyrightNotice=© 2024 Ayşe Yılmaz",
    "-IPTC:Credit=Ajans",
    "-IPTC:Caption-Abstract=Boğaz'da gün batımı",
    "-IPTC:Keywords=anahtar",
    "-IPTC:City=İstanbul",
};

// WithKeep fields survive as soon as metadata is kept. WithGps fields also need the GPS flag, so a
// run that only keeps metadata must drop them.
enum class Kept { Never, WithKeep, WithGps };

// The name is the key under which readTags lists the tag, group first. It is used both to look up
// the source's value and to look up the result's.
struct TagRow {
    const char* name;
    Kept kept;
};

// What each choice keeps of kEverything.
const TagRow kTagRows[] = {
    {"IFD0:Artist", Kept::WithKeep},
    {"IFD0:Copyright", Kept::WithKeep},
    {"IFD0:ImageDescription", Kept::WithKeep},
    {"IFD0:Make", Kept::WithKeep},
    {"IFD0:Model", Kept::WithKeep},
    {"IFD0:Software", Kept::Never},
    {"ExifIFD:DateTimeOriginal", Kept::WithKeep},
    {"ExifIFD:OffsetTimeOriginal", Kept::WithKeep},
    {"ExifIFD:LensModel", Kept::WithKeep},
    {"ExifIFD:ExposureTime", Kept::WithKeep},
    {"ExifIFD:FNumber", Kept::WithKeep},
    {"ExifIFD:ISO", Kept::WithKeep},
    {"ExifIFD:UserComment", Kept::Never},
    {"ExifIFD:SerialNumber", Kept::Never},
    {"ExifIFD:OwnerName", Kept::Never},
    {"GPS:GPSLatitude", Kept::WithGps},
    {"GPS:GPSLongitude", Kept::WithGps},
    {"GPS:GPSLatitudeRef", Kept::WithGps},
    {"XMP-dc:Creator", Kept::WithKeep},
    {"XMP-dc:Rights", Kept::WithKeep},
    {"XMP-dc:Description", Kept::WithKeep},
    {"XMP-dc:Subject", Kept::Never},
    {"XMP-xmpRights:UsageTerms", Kept::WithKeep},
    {"XMP-xmpRights:Marked", Kept::WithKeep},
    {"XMP-photoshop:Credit", Kept::WithKeep},
    {"XMP-photoshop:City", Kept::Never},
    {"IPTC:By-line", Kept::WithKeep},
    {"IPTC:CopyrightNotice", Kept::WithKeep},
    {"IPTC:Credit", Kept::WithKeep},
    {"IPTC:Caption-Abstract", Kept::WithKeep},
    {"IPTC:Keywords", Kept::Never},
    {"IPTC:City", Kept::Never},
    {"IFD1:ThumbnailLength", Kept::Never},
};

// Shared by the tests that work on files. Tests that only pass blocks of bytes to the readers and
// writers use plain TEST, and those among them that make a JPEG call initTestVips() themselves.
class MetadataTest : public ::testing::Test {
  protected:
    void SetUp() override { test::initTestVips(); }

    // A 96 x 64 photo stored turned (orientation 6) carrying everything,
    // a thumbnail included.
    std::string photoWithEverything(const std::string& name, int orientation = 6) {
        const std::string path = test::writeJpeg(dir_ / name, JpegRecipe{96, 64});
        const std::string thumbnail = test::writeJpeg(dir_ / "thumbnail.jpg", JpegRecipe{16, 12});
        // A copy, because the thumbnail and the orientation are added per photo while kEverything
        // stays the same for each test.
        std::vector<std::string> tags = kEverything;
        // With "<=" exiftool takes the tag's value from the named file, so the thumbnail has to be
        // written before the tags are.
        tags.push_back("-IFD1:ThumbnailImage<=" + thumbnail);
        // The "#" makes exiftool take the plain number. Without it the value would be looked up
        // among the printed descriptions of an orientation.
        tags.push_back("-IFD0:Orientation#=" + std::to_string(orientation));
        test::writeTags(path, tags);
        return path;
    }

    // Reads, fits into 60 x 60 and writes the photo as a run does.
    std::string convert(const std::string& source, std::int32_t flags, const std::string& name) {
        // A new library for each conversion, so that nothing held from an earlier photo or an
        // earlier choice of flags can reach this one.
        VipsImageLibrary library;
        const ImageHandle image = library.MclImgCreate();
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
        // in a function returning a string.
        EXPECT_EQ(library.MclSimpleReadImage(source, flags, image), MclStatus::Ok);
        EXPECT_EQ(library.MclImgResampleToFit(image, 60, 60, 0, 0), MclStatus::Ok);
        const std::string out = dir_ / name;
        EXPECT_EQ(library.MclSimpleWriteImage(image, out, kMclFormatJpeg, 85), MclStatus::Ok);
        library.MclImgFree(image);
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so each has a folder of its own and
    // may reuse names such as source.jpg.
    TempDir dir_;
};

TEST_F(MetadataTest, EachChoiceKeepsItsFieldsAndExiftoolReadsThemBack) {
    const std::string source = photoWithEverything("source.jpg");
    const Tags before = test::readTags(source);
    // Guards the rows marked Never: if exiftool had failed to write such a tag, its absence from
    // the result would prove nothing.
    for (const TagRow& row : kTagRows) {
        ASSERT_NE(tag(before, row.name), "<none>") << row.name << " was not written";
    }
    struct Choice {
        const char* name;
        std::int32_t flags;
    };
    for (const Choice choice : {Choice{"strip", 0}, Choice{"keep", kMclReadKeepMetadata},
                                Choice{"keep-gps", kMclReadKeepMetadata | kMclReadKeepGps}}) {
        SCOPED_TRACE(choice.name);
        const std::string out = convert(source, choice.flags, std::string(choice.name) + ".jpg");
        const test::Decoded decoded = test::decodeJpeg(out);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, 40);  // upright: 64 x 96 fitted into 60 x 60
        EXPECT_EQ(decoded.height, 60);
        const Tags after = test::readTags(out);
        // exiftool reports damaged or oddly built blocks through this tag, so its absence shows
        // that another reader finds the written structure in order.
        EXPECT_EQ(tag(after, "ExifTool:Warning"), "<none>");
        if (choice.flags == 0) {
            // Checks whole groups and not just the rows of the table, so a tag that the table does
            // not list is noticed too.
            for (const char* group : {"IFD0:", "IFD1:", "ExifIFD:", "GPS:", "XMP", "IPTC:"}) {
                EXPECT_FALSE(anyInGroup(after, group)) << group;
            }
            continue;
        }
        const bool gps = (choice.flags & kMclReadKeepGps) != 0;
        for (const TagRow& row : kTagRows) {
            // With "keep" alone, GPS:GPSLatitude is expected to be absent; with "keep-gps" it must
            // equal the source's value. IFD0:Software is expected to be absent in both.
            const bool kept = row.kept == Kept::WithKeep || (row.kept == Kept::WithGps && gps);
            EXPECT_EQ(tag(after, row.name), kept ? tag(before, row.name) : "<none>") << row.name;
        }
        // What would lie about the new picture is made true.
        EXPECT_EQ(tag(after, "IFD0:Orientation"), "1");
        // The source was 96 x 64, and its own size would be wrong here: turned upright it is 64 x
        // 96, and scaled by 60/96 it becomes 40 x 60.
        EXPECT_EQ(tag(after, "ExifIFD:ExifImageWidth"), "40");
        EXPECT_EQ(tag(after, "ExifIFD:ExifImageHeight"), "60");
        // 1 is the EXIF value for sRGB.
        EXPECT_EQ(tag(after, "ExifIFD:ColorSpace"), "1");
        // Both creators must come back as one list, which exiftool prints joined by a comma. Two
        // entries, or only the first name, would mean the sequence was broken up on the way.
        EXPECT_EQ(after.count("XMP-dc:Creator"), 1u);
        EXPECT_EQ(tag(after, "XMP-dc:Creator"), "Ayşe Yılmaz, Ali Veli");
    }
}

// The orientation and size that are written along with kept metadata must not appear by
// themselves: with nothing to keep, not even an IFD0 is made.
TEST_F(MetadataTest, APhotoWithoutMetadataGetsNoneWhenKeeping) {
    const std::string source = test::writeJpeg(dir_ / "plain.jpg", JpegRecipe{64, 48});
    const std::string out = convert(source, kMclReadKeepMetadata | kMclReadKeepGps, "out.jpg");
    const Tags after = test::readTags(out);
    for (const char* group : {"IFD0:", "ExifIFD:", "GPS:", "XMP", "IPTC:"}) {
        EXPECT_FALSE(anyInGroup(after, group)) << group;
    }
}

// The contract with whoever encodes: metadata segments go right after the
// JFIF header, as withSegments() puts them, and add exactly
// segmentFileBytes() to the file, whichever way the Huffman tables are made.
TEST_F(MetadataTest, SegmentsAddTheirBytesRightAfterTheJfifHeader) {
    const Bytes photo = test::makeJpeg(JpegRecipe{120, 80});
    // libvips does not copy the buffer and decodes only when pixels are asked for, so photo has to
    // stay alive and unchanged until the next line has run.
    vips::VImage picture = vips::VImage::new_from_buffer(photo.data(), photo.size(), "");
    // Decodes the whole picture into memory that picture owns. The pointer taken below stays valid
    // only as long as picture does.
    picture = picture.copy_memory();
    const auto* pixels = static_cast<const unsigned char*>(picture.data());
    // Bytes from one row to the next, which the encoder needs to find each row: 120 pixels of
    // three bytes make 360.
    const std::size_t stride = VIPS_IMAGE_SIZEOF_LINE(picture.get_image());
    PhotoMetadata metadata;
    // An ASCII field, type 2, whose count includes the closing NUL: four letters and the zero make
    // 5. The IPTC value below has no terminator and is just its four letters.
    metadata.exif.image.push_back(TiffField{0x013B, 2, 5, {'A', 'y', 's', 'e', 0}});
    metadata.xmp.push_back(XmpValue{XmpProperty::Credit, XmpForm::Simple, {{"", "Ajans"}}});
    metadata.iptc.push_back(IptcDataset{2, 80, {'A', 'y', 's', 'e'}});
    const std::vector<JpegSegment> segments =
        metadataSegments(metadata, MetadataTarget{120, 80, 1, true});
    // One segment each for EXIF, XMP and IPTC, so all three kinds take part in the byte count
    // below.
    ASSERT_EQ(segments.size(), 3u);
    for (HuffmanPasses passes : {HuffmanPasses::One, HuffmanPasses::Two}) {
        const JpegEncoding plain = encodeBaselineJpeg(pixels, 120, 80, 3, stride, 80, passes);
        const JpegEncoding with =
            encodeBaselineJpeg(pixels, 120, 80, 3, stride, 80, passes, segments);
        ASSERT_TRUE(plain.ok && with.ok);
        EXPECT_EQ(with.bytes.size(), plain.bytes.size() + segmentFileBytes(segments));
        // The SOI takes 2 bytes, and the APP0 a 2-byte marker and 16 bytes counted by its length
        // field: 2 + 2 + 16 = 20.
        EXPECT_EQ(segmentInsertionOffset(plain.bytes.bytes()), 20u);  // SOI and JFIF APP0
        // Splicing the segments into the plain encoding must give the same file as encoding with
        // them. That holds only if the segments leave the tables and the compressed data
        // untouched.
        const Bytes spliced = withSegments(plain.bytes.bytes(), segments);
        EXPECT_TRUE(std::equal(spliced.begin(), spliced.end(), with.bytes.bytes().begin(),
                               with.bytes.bytes().end()));
    }
}

// The size loop measures the file as written: metadata included.
TEST_F(MetadataTest, TheSizeLoopMeasuresTheMetadataToo) {
    // Orientation 1 here, so the photo is not turned and 96 x 64 becomes 60 x 40, the size given
    // to MetadataTarget at the end.
    const std::string source = photoWithEverything("source.jpg", 1);
    // Read without GPS, to match the library's read below, which asks for metadata but not for the
    // position. Otherwise the expected segments would be larger than the written ones.
    const PhotoMetadata kept = readJpegMetadata(bytesOf(source), false);
    std::int64_t sizes[2] = {};
    // Index 0 is the run without metadata and index 1 the run with it. Picture, fit and quality
    // are the same, so only metadata can make the two sizes differ.
    for (int keep = 0; keep < 2; ++keep) {
        VipsImageLibrary library;
        const ImageHandle image = library.MclImgCreate();
        ASSERT_EQ(library.MclSimpleReadImage(source, keep ? kMclReadKeepMetadata : 0, image),
                  MclStatus::Ok);
        ASSERT_EQ(library.MclImgResampleToFit(image, 60, 60, 0, 0), MclStatus::Ok);
        ASSERT_EQ(library.MclImgEncode(image, 70, sizes[keep]), MclStatus::Ok);
        const std::string out = dir_ / ("out" + std::to_string(keep) + ".jpg");
        ASSERT_EQ(library.MclImgWriteEncoded(image, out), MclStatus::Ok);
        // The size reported before anything was written must be that of the file on disk, since a
        // size loop decides by it.
        EXPECT_EQ(test::fileSize(out), sizes[keep]);
        library.MclImgFree(image);
    }
    // Compared with segments built separately from the source, so the difference must be the
    // metadata to the byte and not merely larger than zero.
    EXPECT_EQ(sizes[1] - sizes[0], static_cast<std::int64_t>(segmentFileBytes(
                                       metadataSegments(kept, MetadataTarget{60, 40, 1, true}))));
}

// The offset of the first quantisation table: what a JPEG holds from there
// to its end marker is its picture.
std::size_t firstTables(const Bytes& jpeg) {
    // Starts behind the two bytes of the SOI, which has no length and so is not a segment to step
    // over.
    std::size_t pos = 2;
    jpegsegments::Step step;
    // stepAt fills in where the segment starts and ends, and the walk goes on at its end. It stops
    // at the first place where no segment can be read.
    while (jpegsegments::stepAt(jpeg, pos, step)) {
        if (step.marker == 0xDB) {
            return step.start;
        }
        pos = step.end;
    }
    // Zero can stand for "no table", since a table found by the walk starts at offset 2 or later.
    return 0;
}

TEST_F(MetadataTest, CopiesLoseTheirMetadataButNotABitOfTheirPicture) {
    // A P3 photo (its ICC profile must stay), with everything, a comment, a
    // multi-picture segment and a video appended after the end marker, as
    // phones write.
    const Bytes plain = test::makeJpeg(JpegRecipe{96, 64});
    // The transform converts the pixels to P3 and attaches the profile, which jpegsave then
    // embeds. Without that profile the colours would be shown wrongly, which makes it part of the
    // picture here.
    vips::VImage p3 =
        vips::VImage::new_from_buffer(plain.data(), plain.size(), "").icc_transform("p3");
    const std::string source = dir_ / "source.jpg";
    p3.jpegsave(source.c_str(), vips::VImage::option()->set("Q", 90));
    const std::string thumbnail = test::writeJpeg(dir_ / "thumbnail.jpg", JpegRecipe{16, 12});
    std::vector<std::string> tags = kEverything;
    tags.push_back("-IFD1:ThumbnailImage<=" + thumbnail);
    tags.push_back("-IFD0:Orientation#=6");
    tags.push_back("-File:Comment=yorum");
    test::writeTags(source, tags);
    Bytes bytes = bytesOf(source);
    // An APP2 segment. Its length 0x000A counts its own two bytes and the eight that follow. ICC
    // profiles are stored in APP2 too, so the copy cannot decide by the marker alone: this one
    // must go and the profile must stay.
    const Bytes mpf = {0xFF, 0xE2, 0x00, 0x0A, 'M', 'P', 'F', 0, 'M', 'M', 0, 0x2A};
    // Inserted directly behind the SOI, after exiftool has run, so exiftool has no chance to
    // rewrite or move it.
    bytes.insert(bytes.begin() + 2, mpf.begin(), mpf.end());
    // Taken before the video is appended, so these bytes end with the JPEG's end marker. Taken
    // later, the test would demand that the video be kept.
    const Bytes picture(bytes.begin() + static_cast<std::ptrdiff_t>(firstTables(bytes)),
                        bytes.end());
    const std::string video = "....ftypmp42 a video the phone appended";
    bytes.insert(bytes.end(), video.begin(), video.end());
    writeBytes(source, bytes);
    // Read only after writeBytes, which sets a new modification time. This is the time that the
    // copies have to carry.
    struct stat sourceStat {};
    ASSERT_EQ(::stat(source.c_str(), &sourceStat), 0);

    for (CopiedMetadata choice : {CopiedMetadata::Strip, CopiedMetadata::Keep}) {
        const bool keep = choice == CopiedMetadata::Keep;
        SCOPED_TRACE(keep ? "keep" : "strip");
        const std::string out = dir_ / (keep ? "keep.jpg" : "strip.jpg");
        const CopyOutcome copied = copyJpegWithMetadata(source, out, choice);
        ASSERT_EQ(copied.status, MclStatus::Ok);
        const Bytes written = bytesOf(out);
        ASSERT_GE(written.size(), picture.size());
        // Compared from the end of the written file backwards, which shows two things at once: the
        // picture's bytes are unchanged, and nothing such as the video follows them.
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(),
                               written.end() - static_cast<std::ptrdiff_t>(picture.size())))
            << "the picture's bytes, from its tables to its end marker, are not the source's";
        struct stat outStat {};
        ASSERT_EQ(::stat(out.c_str(), &outStat), 0);
        // The copy has the source's modification time, down to the nanoseconds, and not the time
        // at which it was made.
        EXPECT_EQ(outStat.st_mtim.tv_sec, sourceStat.st_mtim.tv_sec);
        EXPECT_EQ(outStat.st_mtim.tv_nsec, sourceStat.st_mtim.tv_nsec);

        const Tags after = test::readTags(out);
        EXPECT_EQ(tag(after, "ExifTool:Warning"), "<none>");
        // Expected for both choices: stripping removes what is said about the photo, not what is
        // needed to show it. The same goes for the orientation below, because a copy does not turn
        // the pixels.
        EXPECT_TRUE(anyInGroup(after, "ICC_Profile:")) << "the colours need the profile";
        EXPECT_EQ(tag(after, "IFD0:Orientation"), "6") << "the picture is stored turned";
        EXPECT_EQ(tag(after, "File:Comment"), "<none>");
        EXPECT_FALSE(anyInGroup(after, "MPF"));
        EXPECT_FALSE(anyInGroup(after, "GPS:"));
        EXPECT_EQ(tag(after, "IFD1:ThumbnailLength"), "<none>");
        const Tags before = test::readTags(source);
        for (const TagRow& row : kTagRows) {
            // Rows marked WithGps are expected to be absent for both choices, as neither Strip nor
            // Keep carries the position over.
            const bool kept = keep && row.kept == Kept::WithKeep;
            EXPECT_EQ(tag(after, row.name), kept ? tag(before, row.name) : "<none>") << row.name;
        }
        if (keep) {
            // Nothing is turned or scaled in a copy, so the size is 96 x 64 even though the
            // orientation is 6. A converted photo gets its upright size instead.
            EXPECT_EQ(tag(after, "ExifIFD:ExifImageWidth"), "96");  // as stored
            EXPECT_EQ(tag(after, "ExifIFD:ExifImageHeight"), "64");
        }
    }
}

// Found by fuzz_metadata: bytes after the first scan that are no segment
// (damage) were once copied to the end as they stood, metadata segments
// behind them included, and a second strip removed more.
TEST(MetadataStrip, DamageAfterThePictureBeganHidesNoMetadata) {
    test::initTestVips();
    const Bytes photo = test::makeJpeg(JpegRecipe{64, 48});
    // Where the end marker starts. The damage goes in front of it, and the list of parts ends with
    // a new one.
    const std::size_t eoi = photo.size() - 2;
    // Builds a whole segment. The length is big-endian and counts its own two bytes, so "yorum"
    // with 5 letters gets 00 07.
    auto segment = [](unsigned char marker, std::string_view payload) {
        Bytes b = {0xFF, marker, static_cast<unsigned char>((payload.size() + 2) >> 8),
                   static_cast<unsigned char>(payload.size() + 2)};
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    Bytes damaged(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(eoi));
    // Damage and metadata take turns, so each metadata segment lies behind bytes that are no
    // segment: stray FFs, a second SOI between loose bytes, and a Huffman table whose length FFFF
    // runs past the end. The EXIF payload is given its length of 10 because it contains NULs, at
    // which a plain literal would be cut.
    for (const Bytes& part :
         {Bytes{0xFF, 0xFF}, segment(0xE1, std::string_view("Exif\0\0MM\0*", 10)),
          Bytes{0x00, 0x12, 0xFF, 0xD8, 0x34}, segment(0xED, "Photoshop 3.0"),
          Bytes{0xFF, 0xC4, 0xFF, 0xFF, 0x01}, segment(0xFE, "yorum"), Bytes{0xFF, 0xD9}}) {
        damaged.insert(damaged.end(), part.begin(), part.end());
    }
    const StrippedJpeg once = stripJpegMetadata(damaged);
    ASSERT_EQ(once.status, JpegStatus::Ok);
    // Searched as text over the whole output, so a payload is found wherever it ended up, even
    // outside a proper segment.
    const std::string text(once.bytes.begin(), once.bytes.end());
    EXPECT_EQ(text.find("Exif"), std::string::npos);
    EXPECT_EQ(text.find("Photoshop"), std::string::npos);
    EXPECT_EQ(text.find("yorum"), std::string::npos);
    // Stripping what was already stripped must change nothing, or the first pass left something
    // behind that only the second one recognised.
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
    // At first "FF 2E" reads FF EE as its length, 65518, far past the end, so it is no segment.
    // Were only the APP14 "FF EE 00 04 x y" removed, it would read 00 06 and cover 00 06 11 FF DB
    // 00, the start of the table. The table "FF DB 00 04 FF D9" carries an end marker as its
    // payload, which would then lie open and end the stream early.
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
    // Compared without the last two bytes: the clean photo's end marker stands where the damage
    // begins in the other stream.
    EXPECT_TRUE(std::equal(picture.begin(), picture.end() - 2, once.bytes.begin()));
    const Bytes rest(once.bytes.begin() + static_cast<std::ptrdiff_t>(picture.size()) - 2,
                     once.bytes.end());
    // With 00 06 11 gone as well, "FF 2E" is followed by FF DB, which as a length is 65499 and
    // again past the end. A second strip therefore sees the same stream as the first one left. The
    // loose 22 behind the table is gone too.
    EXPECT_EQ(rest, (Bytes{0xFF, 0x2E, 0xFF, 0xDB, 0x00, 0x04, 0xFF, 0xD9, 0xFF, 0xD9}));
}

TEST_F(MetadataTest, ACopyThatCannotBeToldApartFails) {
    const Bytes photo = test::makeJpeg(JpegRecipe{64, 48});
    struct Row {
        const char* what;
        Bytes bytes;
        MclStatus status;
    };
    Bytes cut(photo.begin(), photo.begin() + 30);  // inside its headers
    // Input that does not begin with an SOI, the empty file included, is NotJpeg. Once the SOI is
    // there, headers that cannot be followed to the picture make it Corrupt, as with the last row,
    // whose length FFFF has a single byte behind it.
    const Row rows[] = {
        {"PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}, MclStatus::NotJpeg},
        {"empty", {}, MclStatus::NotJpeg},
        {"cut in its headers", cut, MclStatus::Corrupt},
        {"a segment length past the end",
         {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E'},
         MclStatus::Corrupt},
    };
    for (const Row& row : rows) {
        const std::string source = dir_ / "bad.jpg";
        writeBytes(source, row.bytes);
        EXPECT_EQ(copyJpegWithMetadata(source, dir_ / "out.jpg", CopiedMetadata::Strip).status,
                  row.status)
            << row.what;
        // A failed copy must leave no output. All rows share the folder, so a file left by one row
        // would also show up in the checks of those after it.
        EXPECT_FALSE(test::exists(dir_ / "out.jpg")) << row.what;
    }
    EXPECT_EQ(
        copyJpegWithMetadata(dir_ / "missing.jpg", dir_ / "out.jpg", CopiedMetadata::Keep).status,
        MclStatus::NotAFile);
}

// --- Hostile blocks -------------------------------------------------------

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(Bytes& b, unsigned v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// Little-endian TIFF header pointing at offset 8, then `ifd`.
Bytes tiff(const Bytes& ifd) {
    Bytes b = {'I', 'I', 42, 0};
    put32(b, 8);
    b.insert(b.end(), ifd.begin(), ifd.end());
    return b;
}
// One twelve-byte directory entry. As TIFF has it, value is the data itself if that fits into four
// bytes, and otherwise an offset counted from the start of the TIFF header.
struct Entry {
    unsigned tag, type, count, value;
};
// Takes 2 + 12 x entries + 4 bytes. The offsets written into the rows below depend on this size,
// so they have to change if entries are added. next is the offset of the following directory, 0
// for none.
Bytes directory(const std::vector<Entry>& entries, unsigned next = 0) {
    Bytes b;
    put16(b, static_cast<unsigned>(entries.size()));
    for (const Entry& e : entries) {
        put16(b, e.tag);
        put16(b, e.type);
        put32(b, e.count);
        put32(b, e.value);
    }
    put32(b, next);
    return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What metadataSegments writes reads back to what it was written from:
// a second round gives the same bytes.
void expectFixpoint(const PhotoMetadata& metadata, const char* what) {
    const MetadataTarget target{10, 10, 1, true};
    const std::vector<JpegSegment> first = metadataSegments(metadata, target);
    // Checked for each block that a test reads, since a longer payload would not fit the segment's
    // 16-bit length.
    for (const JpegSegment& segment : first) {
        EXPECT_LE(segment.payload.size(), kMaxSegmentPayload) << what;
    }
    // Only an SOI, the segments and an end marker: the metadata can be read back without any
    // picture behind it.
    Bytes jpeg = {0xFF, 0xD8};
    appendSegments(first, jpeg);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    // Read with GPS, so that a position in the first round is not lost in the second, which would
    // look like a difference in the writer.
    const PhotoMetadata again = readJpegMetadata(jpeg, true);
    EXPECT_EQ(metadataSegments(again, target), first) << what;
}

TEST(MetadataReaders, HostileExifBlocksAreReadBoundedly) {
    // Four bytes fit into the entry, so the text stands in the value field itself, low byte first:
    // 'A', 'y', 's' and the zero top byte as its NUL. It needs no offset and so stays readable
    // next to any broken entry.
    const Entry artist{0x013B, 2, 4, 'A' | ('y' << 8) | ('s' << 16)};
    struct Row {
        const char* what;
        Bytes block;
        std::size_t imageFields;
    };
    // Where artist is present, exactly one field must result: a loop must not add it twice, and a
    // bad neighbour must not take it along. Offset 8 is IFD0 itself. Offset 50 is the second
    // directory: 8 + 2 + 3 x 12 + 4. The overflowing count is 0x40000000 values of 8 bytes, 2^33
    // in all, which in 32 bits would wrap to 0 and seem to fit.
    const Row rows[] = {
        {"IFD0's next pointer at itself", tiff(directory({artist}, 8)), 1},
        {"EXIF pointer at IFD0", tiff(directory({artist, {0x8769, 4, 1, 8}})), 1},
        {"GPS pointer at IFD0", tiff(directory({artist, {0x8825, 4, 1, 8}})), 1},
        {"EXIF and GPS pointers at one another's directory",
         tiff(directory({artist, {0x8769, 4, 1, 50}, {0x8825, 4, 1, 50}}) +
              directory({{0x8769, 4, 1, 8}, {0x8825, 4, 1, 8}})),
         1},
        {"65535 entries claimed in a short block",
         [] {
             // 65535 entries would need 786420 bytes, but only 30 follow, enough for two whole
             // entries. Those are all zeros and give no field.
             Bytes b = tiff({});
             put16(b, 0xFFFF);
             b.insert(b.end(), 30, 0);
             return b;
         }(),
         0},
        {"a value 4 GB away", tiff(directory({{0x010F, 2, 0x7FFFFFFF, 0xFFFFFFF0}})), 0},
        {"a count whose size overflows 32 bits",
         tiff(directory({{0x010F, 5, 0x40000000, 8}, artist})), 1},
        {"an unknown type", tiff(directory({{0x010F, 99, 4, 0}, artist})), 1},
        {"IFD0 outside the block", Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}, 0},
        {"no TIFF header", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}, 0},
        {"empty", Bytes{}, 0},
        {"orientation 9 and 0", tiff(directory({{0x0112, 3, 1, 9}, artist})), 1},
    };
    for (const Row& row : rows) {
        const ExifFields exif = readExif(row.block, true);
        EXPECT_EQ(exif.image.size(), row.imageFields) << row.what;
        // Holds for each row: without an orientation, or with one outside 1 to 8, the photo counts
        // as upright.
        EXPECT_EQ(exif.orientation, 1) << row.what;
        PhotoMetadata metadata;
        metadata.exif = exif;
        expectFixpoint(metadata, row.what);
    }
}

// A literal passed in ends at its first NUL, so callers that need a zero byte append it
// separately.
Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(MetadataReaders, XmpIsReadInEachFormWritersUse) {
    const std::string rdf = "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'";
    // Wraps a row's body in the packet header, whose begin attribute holds the UTF-8 byte order
    // mark, and in the RDF root that declares the rdf prefix. The bodies declare the other
    // prefixes themselves.
    auto packet = [&](const std::string& body) {
        return text(
            "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF " +
            rdf + ">" + body + "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>");
    };
    struct Row {
        const char* what;
        Bytes packet;
        std::vector<XmpValue> kept;
    };
    // The expected values show what is normalised: entities are resolved, a property written as an
    // attribute equals one written as an element, the namespace counts and not the prefix, and
    // rdf:resource supplies the value of WebStatement. Subject and City are read over, as they are
    // not among the kept properties.
    const Row rows[] = {
        {"elements, arrays and languages",
         packet("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                "<dc:creator><rdf:Seq><rdf:li>Ayşe</rdf:li><rdf:li>Ali &amp; Veli</rdf:li>"
                "</rdf:Seq></dc:creator><dc:subject><rdf:Bag><rdf:li>x</rdf:li></rdf:Bag>"
                "</dc:subject><dc:rights><rdf:Alt><rdf:li xml:lang='x-default'>Hak</rdf:li>"
                "<rdf:li xml:lang='tr-TR'>Hak (tr)</rdf:li></rdf:Alt></dc:rights>"
                "</rdf:Description>"),
         {{XmpProperty::Creator, XmpForm::Seq, {{"", "Ayşe"}, {"", "Ali & Veli"}}},
          {XmpProperty::Rights, XmpForm::Alt, {{"x-default", "Hak"}, {"tr-TR", "Hak (tr)"}}}}},
        {"attributes, another prefix for a namespace, two descriptions",
         packet("<rdf:Description rdf:about='' xmlns:ps='http://ns.adobe.com/photoshop/1.0/' "
                "ps:Credit='Ajans' ps:City='İstanbul'/><rdf:Description rdf:about='' "
                "xmlns:r='http://ns.adobe.com/xap/1.0/rights/'><r:Marked>True</r:Marked>"
                "<r:WebStatement rdf:resource='https://example.org/l'/></rdf:Description>"),
         {{XmpProperty::Credit, XmpForm::Simple, {{"", "Ajans"}}},
          {XmpProperty::Marked, XmpForm::Simple, {{"", "True"}}},
          {XmpProperty::WebStatement, XmpForm::Simple, {{"", "https://example.org/l"}}}}},
        {"a structure where text belongs is left out",
         packet("<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:creator "
                "rdf:parseType='Resource'><dc:x>y</dc:x></dc:creator><dc:description><rdf:Alt>"
                "<rdf:li><rdf:Description/></rdf:li></rdf:Alt></dc:description>"
                "</rdf:Description>"),
         {}},
        {"a document type with entities is refused",
         text("<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b "
              "'&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>]><x:xmpmeta xmlns:x='adobe:ns:meta/'>&b;"
              "</x:xmpmeta>"),
         {}},
        {"not well-formed", packet("<rdf:Description><dc:creator>"), {}},
        {"invalid UTF-8",
         packet("<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                "<dc:rights>\xFF\xFE</dc:rights></rdf:Description>"),
         {}},
    };
    for (const Row& row : rows) {
        const std::vector<XmpValue> kept = readXmp(row.packet);
        EXPECT_EQ(kept, row.kept) << row.what;
        PhotoMetadata metadata;
        metadata.xmp = kept;
        // For "Ali & Veli" this also covers escaping: a bare ampersand in the written packet would
        // make it unreadable in the second round.
        expectFixpoint(metadata, row.what);
    }
    // Deep nesting and long texts are bounded.
    std::string deep;
    // The elements are never closed, so an empty result is due in any case. What matters is that
    // ten thousand levels come back as a result at all, without exhausting the stack.
    for (int i = 0; i < 10000; ++i) {
        deep += "<a>";
    }
    EXPECT_TRUE(readXmp(text(deep)).empty());
    // A value that is too long is left out as a whole, not cut short.
    const std::string longText(20000, 'x');
    EXPECT_TRUE(readXmp(packet("<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                               "<dc:rights>" +
                               longText + "</dc:rights></rdf:Description>"))
                    .empty());
}

TEST(MetadataReaders, IptcIsReadFromItsContainersBoundedly) {
    // A dataset is the marker 1C, record, dataset number, a big-endian 16-bit length and the data.
    // Here 2:80 is the by-line with four letters. The charset's three bytes, ESC % G, declare the
    // text to be UTF-8.
    const Bytes byline = {0x1C, 2, 80, 0, 4, 'A', 'y', 's', 'e'};
    const Bytes keywords = {0x1C, 2, 25, 0, 1, 'k'};
    const Bytes charset = {0x1C, 1, 90, 0, 3, 0x1B, '%', 'G'};
    // Builds a Photoshop resource: the signature with its NUL, "8BIM", the id 0404 for IPTC, an
    // empty name padded to two bytes, and a 32-bit size, of which only the lower half is filled
    // since the test data is short.
    auto resource = [](const Bytes& iim) {
        Bytes b = text("Photoshop 3.0");
        b.push_back(0);
        b = b + text("8BIM") + Bytes{0x04, 0x04, 0, 0};
        b = b + Bytes{0, 0, static_cast<unsigned char>(iim.size() >> 8),
                      static_cast<unsigned char>(iim.size())};
        return b + iim;
    };
    const IptcDataset kept{2, 80, {'A', 'y', 's', 'e'}};
    const IptcDataset set{1, 90, {0x1B, '%', 'G'}};
    struct Row {
        const char* what;
        Bytes data;
        std::vector<IptcDataset> kept;
    };
    // The character set comes first in the result although it is last in the data, ahead of the
    // text it applies to. The resource row holds 6 + 9 = 15 bytes with no padding behind the odd
    // size and is still read. In the extended row, the high bit in 80 04 says that four more bytes
    // hold the length. The walk stops there, so the good by-line behind it is not reported.
    const Row rows[] = {
        {"bare datasets", byline + keywords + charset, {set, kept}},
        {"in a Photoshop resource", resource(keywords + byline), {kept}},
        {"a dataset running past the end", Bytes{0x1C, 2, 80, 0x7F, 0xFF, 'x'}, {}},
        {"an extended dataset ends the walk", Bytes{0x1C, 2, 80, 0x80, 4, 0, 0, 0, 1} + byline, {}},
        {"a resource size past the end",
         text("8BIM") + Bytes{0x04, 0x04, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF} + byline,
         {}},
        {"a name past the end", text("8BIM") + Bytes{0x04, 0x04, 0xFF, 'n'}, {}},
    };
    for (const Row& row : rows) {
        const std::vector<IptcDataset> datasets = readIptc(row.data);
        EXPECT_EQ(datasets, row.kept) << row.what;
        PhotoMetadata metadata;
        metadata.iptc = datasets;
        expectFixpoint(metadata, row.what);
    }
}

TEST(MetadataWriters, SegmentsTooLargeLeaveOutTheirLargestValues) {
    PhotoMetadata metadata;
    // Five values of 15000 bytes make 75000, while a segment's 16-bit length allows less than
    // 65536, so at least one has to go.
    for (std::uint16_t t : {0x010E, 0x010F, 0x0110, 0x013B, 0x8298}) {
        metadata.exif.image.push_back(TiffField{t, 2, 15000, Bytes(15000, 'e')});
    }
    metadata.exif.image.front().value.back() = 0;
    // Each '<' takes at least four bytes once escaped, so 8000 characters grow to 32000 and the
    // four values together to over 128000. Limits must therefore be checked on the escaped text.
    // The lengths differ by one, so there is always a single largest value.
    for (int i = 0; i < 4; ++i) {
        metadata.xmp.push_back(XmpValue{
            static_cast<XmpProperty>(i), XmpForm::Simple, {{"", std::string(8000 + i, '<')}}});
    }
    // Here the four values are equally long, 80000 bytes in all, so at least one must go although
    // none is the largest.
    for (int i = 0; i < 4; ++i) {
        metadata.iptc.push_back(IptcDataset{2, 120, Bytes(20000, 'i')});
    }
    const std::vector<JpegSegment> segments =
        metadataSegments(metadata, MetadataTarget{10, 10, 1, true});
    ASSERT_EQ(segments.size(), 3u);
    for (const JpegSegment& segment : segments) {
        EXPECT_LE(segment.payload.size(), kMaxSegmentPayload);
        // The upper bound alone would also be met by a writer that dropped everything. This lower
        // bound makes sure that values which fit are still written.
        EXPECT_GT(segment.payload.size(), 30000u) << "only what did not fit was left out";
    }
    // What was left out must stay the only loss: the values read back fit as they are, so a second
    // round has nothing more to drop and gives the same bytes.
    expectFixpoint(metadata, "large values");
}

}  // namespace
}  // namespace fb
