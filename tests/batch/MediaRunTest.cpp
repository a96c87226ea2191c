// Runs with a metadata choice and with every picture format taken
// (--all-images): which entries are photos, what they are written as and
// under which name, what a copy keeps, and the settings key that holds the
// choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <vips/vips8>

#include "BatchRun.h"
#include "Exiftool.h"
#include "ImageFormats.h"
#include "JpegFactory.h"
#include "Messages.h"
#include "NamingRule.h"
#include "RunRecorder.h"
#include "ScriptedImageLibrary.h"
#include "Settings.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using Bytes = std::vector<unsigned char>;
using test::JpegRecipe;
using test::RunRecorder;
using test::TempDir;

// Sorts because directory_iterator gives entries in no fixed order. The sort is by byte, so
// capitals come first: "IMG_7.JPG" stands before "a.jpg". A folder that does not exist makes the
// iterator throw, which fails the test.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string tag(const std::string& path, const std::string& name) {
    const auto tags = test::readTags(path);
    auto found = tags.find(name);
    return found == tags.end() ? "<none>" : found->second;
}

// Makes a JPEG, loads it with libvips and saves it again with the saver that the suffix in
// `format` selects, such as ".png". Throws with the libvips error text when the picture cannot be
// saved in that format.
Bytes savedAs(const char* format, int width = 96, int height = 64) {
    const Bytes jpeg = test::makeJpeg(JpegRecipe{width, height});
    VipsBlob* in = vips_blob_copy(jpeg.data(), jpeg.size());
    vips::VImage picture = vips::VImage::jpegload_buffer(in);
    // The loader holds its own reference to the blob, so this drops only ours. libvips reads
    // pixels when they are needed, here during the write below, and that reference keeps the bytes
    // alive until then.
    vips_area_unref(VIPS_AREA(in));
    void* data = nullptr;
    std::size_t size = 0;
    if (vips_image_write_to_buffer(picture.get_image(), format, &data, &size, nullptr) != 0) {
        throw std::runtime_error(vips_error_buffer());
    }
    Bytes bytes(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    // The buffer was allocated by libvips through GLib and belongs to the caller, so it must go
    // back through g_free, after the copy above is made.
    g_free(data);
    return bytes;
}

// Built from the iterator range, so zero bytes inside a picture do not end the string.
std::string asText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class MediaRunTest : public ::testing::Test {
  protected:
    void SetUp() override { test::initTestVips(); }

    // Each run reports into the fixture's one recorder, where lines add up. A test that runs twice
    // and looks at the log has to reset the recorder in between.
    RunResult run(const Job& job, ImageLibrary& images, SettingsFile* settings = nullptr) {
        RunServices services{images, recorder, settings};
        return runBatch(job, services);
    }

    Job jobFor(const std::string& source) {
        Job job;
        job.sourceFolders = {source};
        job.target = dir / "out";
        return job;
    }

    TempDir dir;
    RunRecorder recorder;
};

TEST(MediaNaming, PicturesOfOtherFormatsAreNamedJpg) {
    struct Row {
        const char* entry;
        int naming;
        const char* target;
    };
    // Naming 0 keeps the name and changes the ending: .JPG where the old one was all capitals,
    // .jpg otherwise, so "Tiff" gives .jpg. A leading dot starts no extension. Naming 1 gathers
    // the digits before the extension and pads them to eight, "Scan 12" giving 00000012; a name
    // without digits falls back to the naming 0 result.
    const Row rows[] = {
        {"IMG_0001.HEIC", 0, "IMG_0001.JPG"},
        {"IMG_0001.HEIC", 1, "00000001.JPG"},
        {"ekran.png", 0, "ekran.jpg"},
        {"ekran.png", 1, "ekran.jpg"},
        {"Scan 12.Tiff", 0, "Scan 12.jpg"},
        {"Scan 12.Tiff", 1, "00000012.JPG"},
        {"photo.webp", 0, "photo.jpg"},
        {"a.b.heif", 0, "a.b.jpg"},
        {"noname", 0, "noname.jpg"},
        {"123456789012", 1, "123456789012.JPG"},
        {".gizli", 0, ".gizli.jpg"},
        {"v2.avif", 1, "00000002.JPG"},
        {"IMG_0001.JPG", 1, "00000001.JPG"},  // JPEG names as before
        {"x.jpeg", 0, "x.jpeg"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(targetName(row.entry, row.naming), row.target) << row.entry << " " << row.naming;
    }
}

// One folder is run twice, first with the default choice and then with all images. The second run
// must find the WebP without an extension by its content, pass over the GIF and the text file, and
// count the two bad PNGs as failures.
TEST_F(MediaRunTest, EveryPictureIsTakenOnlyWithAllImages) {
    const std::string src = dir.mkdir("Telefon");
    dir.write("Telefon/a.jpg", asText(test::makeJpeg(JpegRecipe{96, 64})));
    dir.write("Telefon/b.png", asText(savedAs(".png")));
    dir.write("Telefon/c", asText(savedAs(".webp")));  // no name to tell it by
    dir.write("Telefon/d.TIFF", asText(savedAs(".tif")));
    dir.write("Telefon/e.jfif", asText(test::makeJpeg(JpegRecipe{96, 64})));
    dir.write("Telefon/f.gif", asText(savedAs(".gif")));
    dir.write("Telefon/g.txt", "not a picture");
    const Bytes png = savedAs(".png");
    // Half of a PNG still begins with a valid header, so the file is recognised as a picture and
    // fails only when its pixels are read. The text in i.png fails earlier, as an unsupported
    // format, hence the two different messages below.
    dir.write("Telefon/h.png", asText(Bytes(png.begin(), png.begin() + png.size() / 2)));
    dir.write("Telefon/i.png", "a text named like a picture");
    // HEIF support depends on how the image library was built, so the HEIC photo and its expected
    // output are added only where it is available.
    if (formatAvailable(PhotoFormat::Heif)) {
        const std::string png = dir.write("picture.png", asText(savedAs(".png")));
        dir.write("Telefon/IMG_7.HEIC", asText(test::heicFromPng(png)));
    }
    Job job = jobFor(src);
    // Fitting 96x64 into 48x48 with the ratio kept uses the smaller of 48/96 and 48/64, so each
    // output is 48x32.
    job.widthText = "48";
    job.heightText = "48";
    job.keepRatios = true;

    {
        VipsImageLibrary images;
        RunResult result = run(job, images);
        EXPECT_EQ(result.photos, 1);  // a.jpg alone
        EXPECT_EQ(filesIn(dir / "out/Telefon"), std::vector<std::string>{"a.jpg"});
    }
    // The first run's a.jpg and log lines would otherwise be mistaken for results of the second
    // run.
    std::filesystem::remove_all(dir / "out");
    recorder = {};
    job.allImages = true;
    VipsImageLibrary images;
    RunResult result = run(job, images);
    std::vector<std::string> expected = {"a.jpg", "b.jpg", "c.jpg", "d.JPG", "e.jpg"};
    if (formatAvailable(PhotoFormat::Heif)) {
        // Goes to the front because filesIn sorts capitals before small letters.
        expected.insert(expected.begin(), "IMG_7.JPG");
    }
    EXPECT_EQ(filesIn(dir / "out/Telefon"), expected);
    for (const std::string& name : expected) {
        const test::Decoded decoded = test::decodeJpeg(dir / ("out/Telefon/" + name));
        EXPECT_TRUE(decoded.ok) << name;
        EXPECT_EQ(decoded.width, 48) << name;
        EXPECT_EQ(decoded.height, 32) << name;
    }
    EXPECT_EQ(result.failed, 2);
    // Failed photos count as photos too: five outputs and two failures make 7, or 8 with the HEIC
    // photo.
    EXPECT_EQ(result.photos, static_cast<int>(expected.size()) + 2);
    // The log joins the folder path and the file name without a slash, so `src` is followed
    // directly by the name.
    for (const std::string& line : {src + "h.png : okunamadı (bozuk görüntü verisi)",
                                    src + "i.png : okunamadı (desteklenmeyen görüntü biçimi)"}) {
        EXPECT_NE(std::find(recorder.log.begin(), recorder.log.end(), line), recorder.log.end())
            << line;
    }
    for (const char* ignored : {"f.gif", "g.txt"}) {
        EXPECT_EQ(std::find(recorder.log.begin(), recorder.log.end(), src + ignored),
                  recorder.log.end())
            << ignored;
    }
}

// With no size and no turn set, the job is a copy. The JPEG must then arrive byte for byte, while
// the PNG has to be encoded as a JPEG and keeps its width of 96.
TEST_F(MediaRunTest, ACopyJobConvertsOtherFormatsAndCopiesJpegs) {
    const std::string src = dir.mkdir("Telefon");
    const Bytes jpeg = test::makeJpeg(JpegRecipe{96, 64});
    dir.write("Telefon/IMG_1.jpg", asText(jpeg));
    dir.write("Telefon/IMG_2.png", asText(savedAs(".png")));
    Job job = jobFor(src);
    job.namingIndex = 1;
    job.allImages = true;
    VipsImageLibrary images;
    RunResult result = run(job, images);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(filesIn(dir / "out/Telefon"),
              (std::vector<std::string>{"00000001.JPG", "00000002.JPG"}));
    EXPECT_EQ(test::readFile(dir / "out/Telefon/00000001.JPG"), asText(jpeg));
    EXPECT_EQ(test::decodeJpeg(dir / "out/Telefon/00000002.JPG").width, 96);
}

TEST_F(MediaRunTest, ReadsAskForTheJobsFormatsAndMetadata) {
    const std::string src = dir.mkdir("F");
    dir.write("F/a.jpg", "x");
    struct Row {
        MetadataChoice metadata;
        bool allImages;
        const char* read;
    };
    // The first number in the call is a sum: 1 for all images, 2 for keeping metadata and 4 more
    // for keeping GPS as well. KeepGps with all images is thus 1 + 2 + 4 = 7. Default and Strip
    // add nothing, so the reader cannot tell them apart.
    const Row rows[] = {
        {MetadataChoice::Default, false, "read a.jpg 0 7"},
        {MetadataChoice::Strip, false, "read a.jpg 0 7"},
        {MetadataChoice::Keep, false, "read a.jpg 2 7"},
        {MetadataChoice::KeepGps, false, "read a.jpg 6 7"},
        {MetadataChoice::Default, true, "read a.jpg 1 7"},
        {MetadataChoice::KeepGps, true, "read a.jpg 7 7"},
    };
    for (const Row& row : rows) {
        test::ScriptedImageLibrary images;
        Job job = jobFor(src);
        // A size makes the job read the picture; without one it would be a copy job.
        job.widthText = "800";
        job.heightText = "600";
        job.metadata = row.metadata;
        job.allImages = row.allImages;
        (void)run(job, images);
        // The library is new for each row, so index 1 is the second call of this run; at() throws
        // if the run made fewer calls.
        EXPECT_EQ(images.calls.at(1), row.read);
    }
}

TEST_F(MediaRunTest, CopiesKeepWhatTheChoiceSays) {
    const std::string src = dir.mkdir("F");
    const std::string photo = test::writeJpeg(dir / "F/IMG_1.jpg", JpegRecipe{96, 64});
    // The "#" makes exiftool take 6 as the raw orientation value instead of a description.
    test::writeTags(photo, {"-Artist=Ayşe Yılmaz", "-GPSLatitude=41", "-GPSLatitudeRef=N",
                            "-Orientation#=6", "-XMP-dc:Rights=Hak"});
    // Read after the tags are written, so that the byte comparison below is against the tagged
    // photo.
    const std::string original = test::readFile(photo);
    struct Row {
        MetadataChoice choice;
        bool byteCopy;
        const char* artist;
        const char* gps;
    };
    // Default and KeepGps lose nothing, so they can copy the bytes as they are. Keep has to
    // rewrite the file to drop GPS while the artist stays, and Strip drops both.
    const Row rows[] = {
        {MetadataChoice::Default, true, "Ayşe Yılmaz", "41"},
        {MetadataChoice::KeepGps, true, "Ayşe Yılmaz", "41"},
        {MetadataChoice::Keep, false, "Ayşe Yılmaz", "<none>"},
        {MetadataChoice::Strip, false, "<none>", "<none>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.choice));
        std::filesystem::remove_all(dir / "out");
        Job job = jobFor(src);
        job.namingIndex = 1;
        job.metadata = row.choice;
        VipsImageLibrary images;
        ASSERT_EQ(run(job, images).failed, 0);
        const std::string out = dir / "out/F/00000001.JPG";
        EXPECT_EQ(test::readFile(out) == original, row.byteCopy);
        EXPECT_EQ(tag(out, "IFD0:Artist"), row.artist);
        EXPECT_EQ(tag(out, "GPS:GPSLatitude"), row.gps);
        EXPECT_EQ(tag(out, "IFD0:Orientation"), "6");  // the picture is not turned
        EXPECT_TRUE(test::decodeJpeg(out).ok);
    }
    // Strip or keep needs a JPEG it can take apart: anything else fails.
    dir.write("F/IMG_2.jpg", "not a photo");
    std::filesystem::remove_all(dir / "out");
    Job job = jobFor(src);
    job.metadata = MetadataChoice::Strip;
    VipsImageLibrary images;
    recorder = {};
    RunResult result = run(job, images);
    // The folder still holds IMG_1.jpg, which is stripped without trouble, so exactly one failure
    // is expected.
    EXPECT_EQ(result.failed, 1);
    EXPECT_NE(std::find(recorder.log.begin(), recorder.log.end(),
                        src + "IMG_2.jpg : kopyalanamadı (JPEG değil)"),
              recorder.log.end());
}

TEST_F(MediaRunTest, TheMetadataKeyIsReadAndNeverWritten) {
    struct Row {
        const char* stored;
        std::optional<MetadataChoice> read;
    };
    // Case and surrounding blanks do not matter, and an empty value means Default. An unknown word
    // gives nullopt, which lets a caller tell a bad value from an empty one.
    const Row rows[] = {
        {"", MetadataChoice::Default},  {"strip", MetadataChoice::Strip},
        {"KEEP", MetadataChoice::Keep}, {" keep-gps ", MetadataChoice::KeepGps},
        {"keep_gps", std::nullopt},     {"evet", std::nullopt},
    };
    for (const Row& row : rows) {
        const std::string file = dir.write(
            "ayarlar.ini", std::string("[Config]\r\nEn=800\r\nMetadata=") + row.stored + "\r\n");
        SettingsFile settings(file);
        EXPECT_EQ(loadMetadataChoice(settings), row.read) << row.stored;
        Job job;
        loadJobSettings(settings, job);
        // Loading a whole job has no way to report a bad value, so nullopt becomes Default here.
        EXPECT_EQ(job.metadata, row.read.value_or(MetadataChoice::Default)) << row.stored;
        // A run saves the job; the user's line stays as it was.
        job.metadata = MetadataChoice::KeepGps;
        ASSERT_TRUE(saveJobSettings(settings, job));
        // The search includes the line end, so blanks and capitals in the stored value must
        // survive the save too: " keep-gps " may not come back trimmed.
        EXPECT_NE(test::readFile(file).find(std::string("Metadata=") + row.stored + "\r\n"),
                  std::string::npos)
            << row.stored;
    }
    const std::string file = dir.write("ayarlar.ini", "[Config]\r\nEn=800\r\n");
    SettingsFile settings(file);
    Job job;
    // A choice other than Default, so that a save that wrote the key would show up in a file that
    // has none.
    job.metadata = MetadataChoice::Keep;
    ASSERT_TRUE(saveJobSettings(settings, job));
    EXPECT_EQ(test::readFile(file).find("Metadata"), std::string::npos);
}

}  // namespace
}  // namespace fb
