// Names by date in real runs over real photos whose dates exiftool wrote:
// the date's sources in order of preference (damaged fields passed over,
// photos without dates named by their modification time in the machine's
// zone, every format with --all-images), the log as it always was, bursts
// numbered in the run's order per output folder, the same file met twice,
// and the report's date columns.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "BatchRun.h"
#include "ExportSupport.h"
#include "Messages.h"
#include "RunRecorder.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::TempDir;

// 2010-06-15 12:00:00 UTC.
constexpr std::int64_t kNoon = 1276603200LL * test::kSecond;

// Every photo a run did, by source path below the temporary folder.
class Records final : public RunListener {
  public:
    // Keeps a reference, so the folder must outlive the listener.
    explicit Records(const TempDir& dir) : dir_(dir) {}
    void logLine(const std::string& line) override { log.push_back(line); }
    void qualityChanged(int) override {}
    void qualityStopMessage(const std::string&) override {}
    void qualityLoweredMessage(const std::string&) override {}
    void summary(const std::string& text) override { summaries.push_back(text); }
    void photoDone(const PhotoRecord& record) override {
        // Cuts the temporary folder and the slash after it, leaving for example "Tatil/a.jpg". The
        // path must lie below that folder; substr throws on one shorter than the cut, such as an
        // empty path.
        auto below = [&](const std::string& path) { return path.substr(dir_.path().size() + 1); };
        outputs.emplace_back(below(record.sourcePath), below(record.outputPath));
        // A source met twice keeps only its last record here, while outputs keeps both entries in
        // order.
        byPhoto[below(record.sourcePath)] = record;
    }
    std::vector<std::string> log;
    std::vector<std::string> summaries;
    std::vector<std::pair<std::string, std::string>> outputs;  // in the run's order
    std::map<std::string, PhotoRecord> byPhoto;

  private:
    const TempDir& dir_;
};

class DateNamingTest : public ::testing::Test {
  protected:
    void SetUp() override { test::initTestVips(); }

    // Makes the folder, the picture and then its tags, and returns the full path. The path needs a
    // folder part: without a slash, rfind finds nothing and the whole name would be made a folder.
    std::string photo(const std::string& path, const std::vector<std::string>& tags) {
        dir.mkdir(path.substr(0, path.rfind('/')));
        const std::string file = dir / path;
        if (file.ends_with(".jpg") || file.ends_with(".JPG") || file.ends_with(".jpeg")) {
            test::writeJpeg(file, {.width = 120, .height = 90});
        } else {
            test::writePicture(file, {.width = 120, .height = 90});
        }
        // Without tags the picture is left as written, which gives the tests their dateless
        // photos.
        if (!tags.empty()) {
            test::writeTags(file, tags);
        }
        return file;
    }

    // Changes the caller's job: the target is always "out", and the default pattern is filled in
    // only where the test set none. The tests therefore make a new Job for each run.
    RunResult run(Job& job, Records& records, int jobs = 1) {
        job.target = dir / "out";
        if (!job.dateNaming) {
            job.dateNaming = parseDatePattern(kDefaultDatePattern).pattern;
        }
        VipsImageLibrary images;
        RunServices services{images, records};
        services.jobs = jobs;
        return runBatch(job, services);
    }

    TempDir dir;
};

TEST_F(DateNamingTest, TheDateComesFromTheBestSourceThereIs) {
    const std::string folder = dir.mkdir("Tatil");
    // Has every source at once, so the name shows which one wins: DateTimeOriginal. The fraction
    // and the offset appear in the recorded date but not in the name.
    photo("Tatil/a.jpg", {"-DateTimeOriginal=2024:05:12 14:30:00", "-SubSecTimeOriginal=25",
                          "-OffsetTimeOriginal=+09:00", "-CreateDate=2023:01:01 10:00:00",
                          "-XMP-photoshop:DateCreated=2021-03-04T05:06:07"});
    photo("Tatil/b.jpg", {"-CreateDate=2023:01:01 10:00:00"});
    // Month 13 and the all-zero date are both passed over, so the XMP date names the photo
    // although EXIF fields are present.
    photo("Tatil/c.jpg",
          {"-DateTimeOriginal=2024:13:45 99:00:00", "-CreateDate=0000:00:00 00:00:00",
           "-XMP-photoshop:DateCreated=2021-03-04T05:06:07+02:00"});
    photo("Tatil/d.jpg", {"-XMP-xmp:CreateDate=2020-02-02T20:20:20Z"});
    // The last argument is the modification time. Its 5 extra nanoseconds come back as .000000005
    // in the expected date, which shows that nothing is rounded on the way.
    test::setTimes(photo("Tatil/e.jpeg", {}), kNoon, kNoon + 5);
    photo("Tatil/f.png", {"-DateTimeOriginal=2022:08:09 10:11:12"});
    photo("Tatil/g.heic", {"-XMP-photoshop:DateCreated=2019-06-07T08:09:10"});
    // Can't be decoded, yet it has a modification time and so still gets a date and a name. It
    // shares its second with e.jpeg but differs by nanoseconds, which keeps the two records apart.
    test::setTimes(dir.write("Tatil/h.jpg", "not a jpeg at all"), kNoon, kNoon + 1);

    // The zone the modification times are shown in: three hours east.
    test::ScopedEnv zone("TZ", "TRT-3");
    Job job;
    job.sourceFolders = {folder};
    // Lets the PNG and HEIC files into the run; both come out with the extension .JPG, while
    // e.jpeg keeps its own as .JPEG.
    job.allImages = true;
    job.rotationIndex = 1;
    Records records(dir);
    const RunResult result = run(job, records);

    struct Expected {
        std::string output;
        std::optional<DateSource> source;
        std::string taken;
    };
    // The map sorts by source path, a to h, which is also the order the log is expected in further
    // down.
    const std::map<std::string, Expected> expected{
        {"Tatil/a.jpg",
         {"out/Tatil/20240512_143000.JPG", DateSource::Exif, "2024-05-12T14:30:00.25+09:00"}},
        {"Tatil/b.jpg", {"out/Tatil/20230101_100000.JPG", DateSource::Exif, "2023-01-01T10:00:00"}},
        {"Tatil/c.jpg",
         {"out/Tatil/20210304_050607.JPG", DateSource::Xmp, "2021-03-04T05:06:07+02:00"}},
        {"Tatil/d.jpg",
         {"out/Tatil/20200202_202020.JPG", DateSource::Xmp, "2020-02-02T20:20:20+00:00"}},
        {"Tatil/e.jpeg",
         {"out/Tatil/20100615_150000.JPEG", DateSource::File,
          "2010-06-15T15:00:00.000000005+03:00"}},
        {"Tatil/f.png", {"out/Tatil/20220809_101112.JPG", DateSource::Exif, "2022-08-09T10:11:12"}},
        {"Tatil/g.heic", {"out/Tatil/20190607_080910.JPG", DateSource::Xmp, "2019-06-07T08:09:10"}},
        // The same second as e.jpeg: numbered, whatever its extension.
        {"Tatil/h.jpg",
         {"out/Tatil/20100615_150000_2.JPG", DateSource::File,
          "2010-06-15T15:00:00.000000001+03:00"}},
    };
    // Stops here on a wrong count, before at() below could throw for a photo that was never
    // reported.
    ASSERT_EQ(records.byPhoto.size(), expected.size());
    for (const auto& [source, want] : expected) {
        SCOPED_TRACE(source);
        const PhotoRecord& record = records.byPhoto.at(source);
        EXPECT_EQ(record.outputPath, dir / want.output);
        ASSERT_TRUE(record.date.has_value());
        EXPECT_EQ(record.date->source, want.source);
        EXPECT_EQ(isoText(record.date->date), want.taken);
        // The failed h.jpg has an output path in its record but must leave no file there.
        EXPECT_EQ(test::exists(record.outputPath), record.action == PhotoAction::Written);
    }
    // The log is what it always was: a line per photo, the failure of the
    // one that is no photo, nothing about dates.
    std::vector<std::string> log{folder};
    // Cuts "Tatil/" from the key and puts the full folder path in front, giving the line logged
    // for each photo. The unreadable one gets its line here too, and its failure line after the
    // loop.
    for (const auto& [source, want] : expected) {
        log.push_back(folder + source.substr(source.find('/') + 1));
    }
    log.push_back(folder + "h.jpg : okunamadı (desteklenmeyen görüntü biçimi)");
    EXPECT_EQ(records.log, log);
    EXPECT_EQ(result.failed, 1);
    // Nothing is replaced although e.jpeg and h.jpg share a second, because the second one took
    // the _2 name.
    EXPECT_EQ(result.overwritten, 0);
}

// A photo without a date is named by its modification time in the zone the
// machine is set to; a recorded offset never moves a camera's clock.
TEST_F(DateNamingTest, TimeZones) {
    const std::string folder = dir.mkdir("Tatil");
    // Noon UTC; the rows below give the same instant as each zone's clock shows it.
    test::setTimes(photo("Tatil/dateless.jpg", {}), kNoon, kNoon);
    photo("Tatil/tokyo.jpg",
          {"-DateTimeOriginal=2024:05:12 23:30:00", "-OffsetTimeOriginal=+09:00"});
    struct Row {
        std::string zone;
        std::string dateless;
    };
    // TZ counts hours west of UTC as positive. EST5 is therefore 12:00 minus 5, or 07:00, and
    // -13:45 is 12:00 plus 13:45, which passes midnight to 01:45 on the 16th.
    const std::vector<Row> rows{
        {"UTC0", "20100615_120000"},
        {"EST5", "20100615_070000"},
        {"<+1345>-13:45", "20100616_014500"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        // Removes the names of the previous zone, which would otherwise be listed along with this
        // row's.
        std::filesystem::remove_all(dir / "out");
        test::ScopedEnv zone("TZ", row.zone);
        Job job;
        job.sourceFolders = {folder};
        job.rotationIndex = 2;
        Records records(dir);
        (void)run(job, records);
        // The Tokyo photo has the same name in every row: its 23:30 is used as recorded, neither
        // moved by the +09:00 nor by the machine's zone.
        EXPECT_EQ(test::filesIn(dir / "out/Tatil"),
                  (std::vector<std::string>{row.dateless + ".JPG", "20240512_233000.JPG"}));
    }
}

// Photos of one output folder taken in the same second are numbered in the
// run's order; nothing is replaced unless two photos are the same file.
TEST_F(DateNamingTest, BurstsAreNumberedPerOutputFolder) {
    const std::vector<std::string> sameSecond = {"-DateTimeOriginal=2024:05:12 14:30:00"};
    photo("Tatil/DSC_0001.jpg", sameSecond);
    // Half a second later, but the name goes no finer than seconds, so it still collides and
    // becomes _2.
    photo("Tatil/DSC_0002.jpg", {"-DateTimeOriginal=2024:05:12 14:30:00", "-SubSecTimeOriginal=5"});
    // The number is shared across extensions: this one becomes _3.JPEG even though no other .JPEG
    // has that name.
    photo("Tatil/DSC_0003.jpeg", sameSecond);
    photo("Tatil/IMG_0009.jpg", {"-DateTimeOriginal=2024:05:12 14:30:01"});
    photo("Tatil/alt/DSC_0004.jpg", sameSecond);
    photo("Baska/Tatil/P_0001.jpg", sameSecond);
    // Ends after the minute, so each row adds the seconds itself: "00" for the burst, "01" for the
    // photo a second later.
    const std::string time = "out/Tatil/20240512_1430";
    struct Row {
        const char* name;
        std::vector<std::string> listed;
        bool recursive;
        std::vector<std::pair<std::string, std::string>> outputs;  // in the run's order
        int replaced;
    };
    // Both folders named Tatil write to out/Tatil, so P_0001 continues the burst as _4 even though
    // IMG_0009 with another second comes between. The subfolder alt has its own output folder and
    // starts again without a number. In the last row the second pass over the four files gives the
    // same four names, hence four replaced.
    const std::vector<Row> rows{
        {"one folder",
         {"Tatil"},
         false,
         {{"Tatil/DSC_0001.jpg", time + "00.JPG"},
          {"Tatil/DSC_0002.jpg", time + "00_2.JPG"},
          {"Tatil/DSC_0003.jpeg", time + "00_3.JPEG"},
          {"Tatil/IMG_0009.jpg", time + "01.JPG"}},
         0},
        {"two folders of one name share the numbers",
         {"Tatil", "Baska/Tatil"},
         false,
         {{"Tatil/DSC_0001.jpg", time + "00.JPG"},
          {"Tatil/DSC_0002.jpg", time + "00_2.JPG"},
          {"Tatil/DSC_0003.jpeg", time + "00_3.JPEG"},
          {"Tatil/IMG_0009.jpg", time + "01.JPG"},
          {"Baska/Tatil/P_0001.jpg", time + "00_4.JPG"}},
         0},
        {"a subfolder has numbers of its own",
         {"Tatil"},
         true,
         {{"Tatil/DSC_0001.jpg", time + "00.JPG"},
          {"Tatil/DSC_0002.jpg", time + "00_2.JPG"},
          {"Tatil/DSC_0003.jpeg", time + "00_3.JPEG"},
          {"Tatil/IMG_0009.jpg", time + "01.JPG"},
          {"Tatil/alt/DSC_0004.jpg", "out/Tatil/alt/20240512_143000.JPG"}},
         0},
        {"the same folder listed twice: the same files, the same names",
         {"Tatil", "Tatil"},
         false,
         {{"Tatil/DSC_0001.jpg", time + "00.JPG"},
          {"Tatil/DSC_0002.jpg", time + "00_2.JPG"},
          {"Tatil/DSC_0003.jpeg", time + "00_3.JPEG"},
          {"Tatil/IMG_0009.jpg", time + "01.JPG"},
          {"Tatil/DSC_0001.jpg", time + "00.JPG"},
          {"Tatil/DSC_0002.jpg", time + "00_2.JPG"},
          {"Tatil/DSC_0003.jpeg", time + "00_3.JPEG"},
          {"Tatil/IMG_0009.jpg", time + "01.JPG"}},
         4},
    };
    for (const Row& row : rows) {
        // One worker and three must give identical results: numbers and reports follow the run's
        // order, not the order in which photos happen to finish.
        for (const int jobs : {1, 3}) {
            SCOPED_TRACE(std::string(row.name) + ", jobs " + std::to_string(jobs));
            // Each run starts with an empty output folder, so the replaced count covers this run
            // alone.
            std::filesystem::remove_all(dir / "out");
            Job job;
            for (const std::string& folder : row.listed) {
                job.sourceFolders.push_back(dir / folder);
            }
            job.recursive = row.recursive;
            Records records(dir);
            const RunResult result = run(job, records, jobs);
            // Compares the whole sequence, not a set, so a photo reported out of order fails even
            // if its name is right.
            EXPECT_EQ(records.outputs, row.outputs);
            EXPECT_EQ(result.overwritten, row.replaced);
            EXPECT_EQ(result.failed, 0);
        }
    }
}

}  // namespace
}  // namespace fb
