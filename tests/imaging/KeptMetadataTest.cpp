// The library's metadata choices: read from what users' tools (exiftool
// here) write, written afresh for the written picture and read back with
// exiftool; copies that lose their metadata but not a bit of their picture;
// the bytes the metadata adds to an encode the size loop measures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <vips/vips8>

#include "Exiftool.h"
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

// Goes through the string test::readFile returns and widens it to unsigned char, so the bytes
// compare directly with literals such as 0xFF and go straight into the JPEG functions.
Bytes bytesOf(const std::string& path) {
    const std::string text = test::readFile(path);
    return Bytes(text.begin(), text.end());
}

// Truncates what was there, so a path can be reused: the failure test writes one bad.jpg again and
// again, and a shorter row must not keep the tail of a longer one.
void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::string tag(const Tags& tags, const std::string& name) {
    auto found = tags.find(name);
    return found == tags.end() ? std::string("<none>") : found->second;
}

// Matches by prefix, so the colon matters: "IFD0:" takes that one group, while a bare "XMP" takes
// XMP-dc, XMP-photoshop and the other XMP groups together.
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

// Never is gone under every choice, WithKeep stays once metadata is kept, with or without GPS, and
// WithGps also needs the GPS flag. A copy has no GPS choice, so there WithGps rows are expected to
// go even with Keep.
enum class Kept { Never, WithKeep, WithGps };

// The name is the group and tag as test::readTags keys them, so one row looks up both the source
// and the written file.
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

// Googletest builds a fresh fixture for each test, so the files under dir_ belong to one test and
// names like source.jpg can recur between tests.
class MetadataTest : public ::testing::Test {
  protected:
    void SetUp() override { test::initTestVips(); }

    // A 96 x 64 photo stored turned (orientation 6) carrying everything,
    // a thumbnail included.
    std::string photoWithEverything(const std::string& name, int orientation = 6) {
        const std::string path = test::writeJpeg(dir_ / name, JpegRecipe{96, 64});
        // The thumbnail has to be on disk before writeTags runs: exiftool's "<=" takes a tag's
        // value from the named file. It lies beside the photo as thumbnail.jpg, a name a caller
        // should not use for its own photo.
        const std::string thumbnail = test::writeJpeg(dir_ / "thumbnail.jpg", JpegRecipe{16, 12});
        std::vector<std::string> tags = kEverything;
        tags.push_back("-IFD1:ThumbnailImage<=" + thumbnail);
        // The "#=" form gives exiftool the raw number, where a plain "=" would expect the worded
        // form of the orientation.
        tags.push_back("-IFD0:Orientation#=" + std::to_string(orientation));
        test::writeTags(path, tags);
        return path;
    }

    // Reads, fits into 60 x 60 and writes the photo as a run does.
    std::string convert(const std::string& source, std::int32_t flags, const std::string& name) {
        // A new library for each call, so no state from an earlier conversion reaches this one.
        // The metadata choice goes in with the read; the write is told nothing about it.
        VipsImageLibrary library;
        const ImageHandle image = library.MclImgCreate();
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns a string. A failed step is reported and the calls after it still
        // run, MclImgFree included.
        EXPECT_EQ(library.MclSimpleReadImage(source, flags, image), MclStatus::Ok);
        EXPECT_EQ(library.MclImgResampleToFit(image, 60, 60, 0, 0), MclStatus::Ok);
        const std::string out = dir_ / name;
        EXPECT_EQ(library.MclSimpleWriteImage(image, out, kMclFormatJpeg, 85), MclStatus::Ok);
        library.MclImgFree(image);
        return out;
    }

    TempDir dir_;
};

TEST_F(MetadataTest, EachChoiceKeepsItsFieldsAndExiftoolReadsThemBack) {
    const std::string source = photoWithEverything("source.jpg");
    const Tags before = test::readTags(source);
    for (const TagRow& row : kTagRows) {
        ASSERT_NE(tag(before, row.name), "<none>") << row.name << " was not written";
    }
    // The name labels failures and also names the output file, so the three conversions do not
    // overwrite each other.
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
        EXPECT_EQ(tag(after, "ExifTool:Warning"), "<none>");
        // Stripping is checked by whole groups and not by table rows, so tags outside the table,
        // such as the orientation and the picture's size, have to be gone as well.
        if (choice.flags == 0) {
            for (const char* group : {"IFD0:", "IFD1:", "ExifIFD:", "GPS:", "XMP", "IPTC:"}) {
                EXPECT_FALSE(anyInGroup(after, group)) << group;
            }
            continue;
        }
        const bool gps = (choice.flags & kMclReadKeepGps) != 0;
        for (const TagRow& row : kTagRows) {
            const bool kept = row.kept == Kept::WithKeep || (row.kept == Kept::WithGps && gps);
            EXPECT_EQ(tag(after, row.name), kept ? tag(before, row.name) : "<none>") << row.name;
        }
        // What would lie about the new picture is made true.
        EXPECT_EQ(tag(after, "IFD0:Orientation"), "1");
        // The source is stored 96 x 64 with orientation 6, so upright it is 64 x 96. Fitting 96
        // into 60 scales by 0.625, which gives 40 x 60, and the Exif size has to follow the new
        // pixels.
        EXPECT_EQ(tag(after, "ExifIFD:ExifImageWidth"), "40");
        EXPECT_EQ(tag(after, "ExifIFD:ExifImageHeight"), "60");
        EXPECT_EQ(tag(after, "ExifIFD:ColorSpace"), "1");
        // Two creators are one list in XMP, which exiftool reads back joined with a comma. The
        // count shows there is a single entry, the value that both names survived in their order.
        EXPECT_EQ(after.count("XMP-dc:Creator"), 1u);
        EXPECT_EQ(tag(after, "XMP-dc:Creator"), "Ayşe Yılmaz, Ali Veli");
    }
}

// Both keep flags are set, yet nothing is there to keep. The orientation and size fields written
// for a photo with metadata must not bring an Exif block into being on their own.
TEST_F(MetadataTest, APhotoWithoutMetadataGetsNoneWhenKeeping) {
    const std::string source = test::writeJpeg(dir_ / "plain.jpg", JpegRecipe{64, 48});
    const std::string out = convert(source, kMclReadKeepMetadata | kMclReadKeepGps, "out.jpg");
    const Tags after = test::readTags(out);
    for (const char* group : {"IFD0:", "ExifIFD:", "GPS:", "XMP", "IPTC:"}) {
        EXPECT_FALSE(anyInGroup(after, group)) << group;
    }
}

// The size loop measures the file as written: metadata included.
TEST_F(MetadataTest, TheSizeLoopMeasuresTheMetadataToo) {
    // Orientation 1 leaves the photo as stored, so 96 x 64 scaled by 0.625 becomes 60 x 40, the
    // size given to MetadataTarget below.
    const std::string source = photoWithEverything("source.jpg", 1);
    const PhotoMetadata kept = readJpegMetadata(bytesOf(source), false);
    std::int64_t sizes[2] = {};
    // The loop variable is both the switch and the index: sizes[0] is measured without metadata,
    // sizes[1] with it. Picture, fit and quality are the same in both rounds, so the metadata
    // alone can make the sizes differ.
    for (int keep = 0; keep < 2; ++keep) {
        VipsImageLibrary library;
        const ImageHandle image = library.MclImgCreate();
        ASSERT_EQ(library.MclSimpleReadImage(source, keep ? kMclReadKeepMetadata : 0, image),
                  MclStatus::Ok);
        ASSERT_EQ(library.MclImgResampleToFit(image, 60, 60, 0, 0), MclStatus::Ok);
        ASSERT_EQ(library.MclImgEncode(image, 70, sizes[keep]), MclStatus::Ok);
        const std::string out = dir_ / ("out" + std::to_string(keep) + ".jpg");
        ASSERT_EQ(library.MclImgWriteEncoded(image, out), MclStatus::Ok);
        // The size MclImgEncode reported must be that of the file on disk, or a size limit met in
        // the loop could be missed by the written file.
        EXPECT_EQ(test::fileSize(out), sizes[keep]);
        library.MclImgFree(image);
    }
    // The expected difference is worked out from the source's metadata, apart from the two
    // encodes, so it also catches segments that are written but left out of the measured size, or
    // counted twice.
    EXPECT_EQ(sizes[1] - sizes[0], static_cast<std::int64_t>(segmentFileBytes(
                                       metadataSegments(kept, MetadataTarget{60, 40, 1, true}))));
}

// The offset of the first quantisation table: what a JPEG holds from there
// to its end marker is its picture.
std::size_t firstTables(const Bytes& jpeg) {
    // Starts behind the two-byte start marker and goes from segment to segment by their ends, so a
    // 0xDB byte inside a segment's data is not taken for a table.
    std::size_t pos = 2;
    jpegsegments::Step step;
    while (jpegsegments::stepAt(jpeg, pos, step)) {
        if (step.marker == 0xDB) {
            return step.start;
        }
        pos = step.end;
    }
    // No table was met before the walk stopped. Zero cannot be mistaken for a found table, since
    // the walk begins at 2.
    return 0;
}

TEST_F(MetadataTest, CopiesLoseTheirMetadataButNotABitOfTheirPicture) {
    // A P3 photo (its ICC profile must stay), with everything, a comment, a
    // multi-picture segment and a video appended after the end marker, as
    // phones write.
    const Bytes plain = test::makeJpeg(JpegRecipe{96, 64});
    // The transform gives the picture a P3 profile, which jpegsave then embeds. Without a profile
    // in the source, the ICC check on the copies would have nothing to find.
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
    // The length 0x000A is 10: its own two bytes and the eight that follow. The marker 0xFF 0xE2
    // is also the one ICC profiles use, so a copy has to tell the two apart by the signature in
    // the segment, dropping this one and keeping the profile.
    const Bytes mpf = {0xFF, 0xE2, 0x00, 0x0A, 'M', 'P', 'F', 0, 'M', 'M', 0, 0x2A};
    // Offset 2 is right behind the start marker, where the first segment begins.
    bytes.insert(bytes.begin() + 2, mpf.begin(), mpf.end());
    // Taken before the video is appended, so this ends with the JPEG's end marker. Taken later, it
    // would hold the video and demand that the copies keep it.
    const Bytes picture(bytes.begin() + static_cast<std::ptrdiff_t>(firstTables(bytes)),
                        bytes.end());
    const std::string video = "....ftypmp42 a video the phone appended";
    bytes.insert(bytes.end(), video.begin(), video.end());
    writeBytes(source, bytes);
    // Read after the last write to the source, since every write moves the modification time the
    // copies are compared with.
    struct stat sourceStat {};
    ASSERT_EQ(::stat(source.c_str(), &sourceStat), 0);

    for (CopiedMetadata choice : {CopiedMetadata::Strip, CopiedMetadata::Keep}) {
        const bool keep = choice == CopiedMetadata::Keep;
        SCOPED_TRACE(keep ? "keep" : "strip");
        const std::string out = dir_ / (keep ? "keep.jpg" : "strip.jpg");
        const CopyOutcome copied = copyJpegWithMetadata(source, out, choice);
        ASSERT_EQ(copied.status, MclStatus::Ok);
        const Bytes written = bytesOf(out);
        // Has to stop the test here if it fails: the comparison below steps back picture.size()
        // bytes from the end of the file, which would land before its start.
        ASSERT_GE(written.size(), picture.size());
        // Compared from the end because the headers differ in length between the choices. This
        // also shows the video is gone: any byte left behind the end marker would shift the
        // picture and break the match.
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(),
                               written.end() - static_cast<std::ptrdiff_t>(picture.size())))
            << "the picture's bytes, from its tables to its end marker, are not the source's";
        struct stat outStat {};
        ASSERT_EQ(::stat(out.c_str(), &outStat), 0);
        // Seconds and nanoseconds both, so a copy that carries the time over rounded to whole
        // seconds fails.
        EXPECT_EQ(outStat.st_mtim.tv_sec, sourceStat.st_mtim.tv_sec);
        EXPECT_EQ(outStat.st_mtim.tv_nsec, sourceStat.st_mtim.tv_nsec);

        const Tags after = test::readTags(out);
        EXPECT_EQ(tag(after, "ExifTool:Warning"), "<none>");
        EXPECT_TRUE(anyInGroup(after, "ICC_Profile:")) << "the colours need the profile";
        // Holds for Strip too, unlike a stripped conversion: a copy does not turn the pixels, so
        // without this tag the picture would be shown on its side.
        EXPECT_EQ(tag(after, "IFD0:Orientation"), "6") << "the picture is stored turned";
        EXPECT_EQ(tag(after, "File:Comment"), "<none>");
        EXPECT_FALSE(anyInGroup(after, "MPF"));
        EXPECT_FALSE(anyInGroup(after, "GPS:"));
        EXPECT_EQ(tag(after, "IFD1:ThumbnailLength"), "<none>");
        const Tags before = test::readTags(source);
        for (const TagRow& row : kTagRows) {
            const bool kept = keep && row.kept == Kept::WithKeep;
            EXPECT_EQ(tag(after, row.name), kept ? tag(before, row.name) : "<none>") << row.name;
        }
        if (keep) {
            // The copy keeps the stored 96 x 64, not the 64 x 96 a viewer shows after turning it.
            EXPECT_EQ(tag(after, "ExifIFD:ExifImageWidth"), "96");  // as stored
            EXPECT_EQ(tag(after, "ExifIFD:ExifImageHeight"), "64");
        }
    }
}

TEST_F(MetadataTest, ACopyThatCannotBeToldApartFails) {
    const Bytes photo = test::makeJpeg(JpegRecipe{64, 48});
    struct Row {
        const char* what;
        Bytes bytes;
        MclStatus status;
    };
    // Thirty bytes still begin as a JPEG does, so this is recognised as one and fails later, when
    // its headers break off.
    Bytes cut(photo.begin(), photo.begin() + 30);  // inside its headers
    // The first bytes draw the line: a file that does not start as a JPEG is NotJpeg, an empty one
    // included, while one that does but cannot be followed to its picture is Corrupt. In the last
    // row the segment claims 0xFFFF, or 65535, bytes and a single one follows.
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
        // A refused source must leave no output behind. The rows share out.jpg, so a file left by
        // one would fail the rows after it as well.
        EXPECT_FALSE(test::exists(dir_ / "out.jpg")) << row.what;
    }
    // A path with nothing there has its own status, apart from the empty file above, which exists
    // and is NotJpeg.
    EXPECT_EQ(
        copyJpegWithMetadata(dir_ / "missing.jpg", dir_ / "out.jpg", CopiedMetadata::Keep).status,
        MclStatus::NotAFile);
}

}  // namespace
}  // namespace fb
