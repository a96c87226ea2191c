// The dry run against the real run: for each job the forecast is made, the
// folder tree is compared with what it was (nothing written, not even a
// folder or a temporary file), then the job runs and every photo's forecast
// is held against the record of what the run did.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "BatchRun.h"
#include "DryRun.h"
#include "JpegFactory.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::TempDir;

// Every entry below `root` with its kind, size and modification time.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // lstat and not stat, so a symbolic link is recorded as itself. The struct starts zeroed,
        // so an entry that cannot be read gets zeros.
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        // The full path is the key, because the test later looks up forecast output paths in this
        // map. A folder's modification time moves when an entry is made or removed in it, so a
        // temporary file already deleted again can still show through the folder that held it.
        tree[entry.path().string()] =
            std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
            std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return tree;
}

// Keeps the photo records in the order the run reports them; the test pairs them with the forecast
// by position. The other callbacks are needed only to make the class concrete.
class Records final : public RunListener {
  public:
    void logLine(const std::string&) override {}
    void qualityChanged(int) override {}
    void qualityStopMessage(const std::string&) override {}
    void qualityLoweredMessage(const std::string&) override {}
    void summary(const std::string&) override {}
    void photoDone(const PhotoRecord& record) override { records.push_back(record); }
    std::vector<PhotoRecord> records;
};

// Puts a forecast's action in the run's terms so the two can be compared. The switch has no
// default, so a compiler that checks enum switches can point out a new PlannedAction.
PhotoAction actionOf(PlannedAction action) {
    switch (action) {
        case PlannedAction::Copy:
            return PhotoAction::Copied;
        case PlannedAction::Write:
            return PhotoAction::Written;
        case PlannedAction::Skip:
            return PhotoAction::Skipped;
        case PlannedAction::Fail:
            return PhotoAction::Failed;
    }
    // Reached only by a value outside the four above.
    return PhotoAction::Failed;
}

// One job to try. `set` gets the TempDir because the rows are built before any fixture exists, so
// paths inside it are known only when the test runs. `name` ends up in the test's name: letters,
// digits and underscores only, and no two alike.
struct JobRow {
    const char* name;
    std::function<void(Job&, const TempDir&)> set;
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const JobRow& row, std::ostream* out) {
    *out << row.name;
}

class DryRunTest : public ::testing::TestWithParam<JobRow> {
  protected:
    // Runs anew for each row, since the run writes into the tree.
    void SetUp() override {
        test::initTestVips();
        tatil = dir.mkdir("Tatil");
        other = dir.mkdir("Baska/Tatil");  // the same last name: the same output folder
        // This photo and the next have the same digits, so numbered naming sends both to
        // 00000001.JPG and the later one replaces the earlier one's output.
        test::writeJpeg(tatil + "/DSC_0001.jpg", {.width = 1200, .height = 800, .seed = 1});
        test::writeJpeg(tatil + "/IMG_0001.jpg", {.width = 600, .height = 900, .seed = 2});
        // Orientation 6 is a quarter turn: stored as 800x600, shown as 600x800. Its name also
        // comes back in the second folder, so both outputs are out/Tatil/d.jpg.
        test::writeJpeg(tatil + "/d.jpg", {.width = 800, .height = 600, .orientation = 6});
        test::writeJpeg(tatil + "/small.JPEG", {.width = 200, .height = 100, .seed = 3});
        dir.write("Tatil/bad.jpg", "not a jpeg at all");
        dir.mkdir("Tatil/sub.jpg");  // a folder named like a photo
        test::writeJpeg(tatil + "/sub.jpg/inner.jpg", {.width = 500, .height = 500});
        dir.mkdir("Tatil/a/b");
        test::writeJpeg(tatil + "/a/b/deep_7.jpg", {.width = 300, .height = 700});
        test::writeJpeg(other + "/d.jpg", {.width = 640, .height = 480, .seed = 5});
        // A file already where one photo goes.
        dir.mkdir("out/Tatil");
        // Must stay after the writing of Tatil/small.JPEG: the update row relies on this file
        // being the later one to have a photo to skip.
        dir.write("out/Tatil/small.JPEG", "there before the run");
    }

    TempDir dir;
    std::string tatil;
    std::string other;
};

TEST_P(DryRunTest, ListsWhatTheRunThenDoesAndWritesNothing) {
    Job job;
    job.sourceFolders = {tatil, other};
    job.target = dir / "out";
    // Comes after the defaults so that a row can replace the folders or the target, and before the
    // first snapshot because a row may itself create a file in the tree.
    GetParam().set(job, dir);

    const auto before = treeOf(dir.path());
    VipsImageLibrary forecastImages;
    const RunForecast forecast = forecastRun(job, forecastImages);
    (void)forecastLines(job, forecast);
    // Has to come before runBatch, which changes the tree. It covers forecastLines too.
    EXPECT_EQ(treeOf(dir.path()), before);

    VipsImageLibrary images;
    Records listener;
    RunServices services{images, listener};
    services.measureCopies = true;
    const RunResult result = runBatch(job, services);

    // Flattens the folders into one list in run order. The pointers stay valid because `forecast`
    // is const and outlives them.
    std::vector<const PhotoForecast*> photos;
    for (const FolderForecast& folder : forecast.folders) {
        for (const PhotoForecast& photo : folder.photos) {
            photos.push_back(&photo);
        }
    }
    // Fatal, because the loop indexes the records by the forecast's count.
    ASSERT_EQ(photos.size(), listener.records.size());
    // With no photos the loop would pass without checking anything.
    ASSERT_FALSE(photos.empty());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const PhotoForecast& f = *photos[i];
        const PhotoRecord& r = listener.records[i];
        SCOPED_TRACE(f.sourcePath);
        EXPECT_EQ(f.sourcePath, r.sourcePath);
        EXPECT_EQ(f.outputPath, r.outputPath);
        EXPECT_EQ(actionOf(f.action), r.action);
        EXPECT_EQ(f.failure, r.failure);
        EXPECT_EQ(std::pair(f.sourceWidth, f.sourceHeight),
                  std::pair(r.sourceWidth, r.sourceHeight));
        EXPECT_EQ(std::pair(f.outputWidth, f.outputHeight),
                  std::pair(r.outputWidth, r.outputHeight));
        // Both name the source of the earlier photo whose output this one replaces, and are empty
        // if there is none.
        EXPECT_EQ(f.replacesPhoto, r.replacedSource);
        EXPECT_EQ(f.date, r.date);
        // A file there before the run, that no earlier photo writes to.
        const bool wasThere = before.contains(f.outputPath);
        // A skipped or failed photo leaves the file at its output path alone, so it replaces
        // nothing.
        const bool writes = f.action == PlannedAction::Copy || f.action == PlannedAction::Write;
        // In the "fit" row small.JPEG finds its output in `before` and no earlier photo wrote it,
        // so true is expected; the second d.jpg replaces a photo's output, so false.
        EXPECT_EQ(f.replacesFile, writes && f.replacesPhoto.empty() && wasThere);
        EXPECT_EQ(f.replacesItself, f.replacesFile && f.outputPath == f.sourcePath);
    }
    EXPECT_EQ(forecast.photos, result.photos);
    EXPECT_EQ(forecast.failures, result.failed);
    EXPECT_EQ(forecast.writes + forecast.copies, result.processed);
    // Counts outputs of earlier photos replaced, not files that were there before the run.
    EXPECT_EQ(forecast.photosReplaced, result.overwritten);
    EXPECT_EQ(forecast.skips, result.skipped);
    // Ties skipping to update jobs both ways: the update row must skip at least one photo, and the
    // other rows none.
    EXPECT_EQ(forecast.skips > 0, job.update);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, DryRunTest,
    ::testing::Values(JobRow{"copy_renamed", [](Job& j, const TempDir&) { j.namingIndex = 1; }},
                      JobRow{"fit",
                             [](Job& j, const TempDir&) {
                                 // 1200x800 fitted into 400x300 is scaled by 400/1200, which gives
                                 // a height of 266.67: forecast and run must round it alike.
                                 j.widthText = "400";
                                 j.heightText = "300";
                                 j.keepRatios = true;
                             }},
                      JobRow{"exact_size_turned_renamed",
                             [](Job& j, const TempDir&) {
                                 j.widthText = "400";
                                 j.heightText = "300";
                                 j.rotationIndex = 1;
                                 j.namingIndex = 1;
                             }},
                      JobRow{"turned_only_with_a_limit",
                             [](Job& j, const TempDir&) {
                                 j.rotationIndex = 3;
                                 // The quality and byte counts a limit affects are not compared,
                                 // only the paths, actions, pixel sizes and the rest checked
                                 // above.
                                 j.sizeLimitText = "8";
                             }},
                      JobRow{"fit_recursive_renamed",
                             [](Job& j, const TempDir&) {
                                 // Only DSC_0001.jpg, 1200 wide, exceeds this box; for the smaller
                                 // photos forecast and run must agree on whether they grow.
                                 j.widthText = "1000";
                                 j.heightText = "1000";
                                 j.keepRatios = true;
                                 j.namingIndex = 1;
                                 j.recursive = true;
                             }},
                      JobRow{"a_negative_height",
                             [](Job& j, const TempDir&) {
                                 j.widthText = "400";
                                 j.heightText = "-3";
                             }},
                      JobRow{"target_is_the_source_folders_parent",
                             [](Job& j, const TempDir& dir) {
                                 // The output folder is the target plus the source folder's last
                                 // name, here the source folder itself, so photos are written over
                                 // their own sources and replacesItself is put to use.
                                 j.sourceFolders = {dir / "Tatil"};
                                 j.target = dir.path();
                                 j.rotationIndex = 2;
                             }},
                      // Photos written within a second of each other: their
                      // modification times name them, with burst numbers.
                      JobRow{"renamed_by_date_recursive",
                             [](Job& j, const TempDir&) {
                                 j.dateNaming = parseDatePattern("%Y%m%d_%H%M%S").pattern;
                                 j.recursive = true;
                                 j.rotationIndex = 1;
                             }},
                      // small.JPEG's output was written after it.
                      JobRow{"update",
                             [](Job& j, const TempDir&) {
                                 j.update = true;
                                 j.rotationIndex = 3;
                             }},
                      JobRow{"output_folder_cannot_be_made",
                             [](Job& j, const TempDir& dir) {
                                 // The target is a regular file, so no folder can be made below
                                 // it, and the forecast has to foresee the failures and their
                                 // texts.
                                 j.target = dir.write("a file", "");
                                 j.rotationIndex = 1;
                             }}),
    [](const ::testing::TestParamInfo<JobRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fb
