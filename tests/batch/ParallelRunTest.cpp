// A run that works on several photos at once shows and writes exactly what a
// run that does one photo after the other shows and writes: the same log
// lines, track-bar steps, messages, progress and photo records in the same
// order, and the same files byte for byte, whatever the job. Work begun at a
// quality the track bar has left since, or on a source that an earlier
// photo's output has replaced since, is done again, never written.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "BatchRun.h"
#include "JpegFactory.h"
#include "RunRecorder.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::JpegRecipe;
using test::TempDir;

// Everything a run tells its front end, in order, with the progress and the
// photo records spelled out; cancels the run once `cancelAfter` photos are
// done.
class FullRecorder final : public RunListener {
  public:
    std::vector<std::string> events;
    std::atomic<bool> cancel{false};
    int cancelAfter = -1;

    void logCleared() override { events.push_back("cleared"); }
    void logLine(const std::string& line) override { events.push_back("log: " + line); }
    void qualityChanged(int position) override {
        events.push_back("quality: " + std::to_string(position));
    }
    void qualityStopMessage(const std::string& text) override { events.push_back("stop: " + text); }
    void qualityLoweredMessage(const std::string& text) override {
        events.push_back("lowered: " + text);
    }
    void summary(const std::string& text) override { events.push_back("summary: " + text); }
    void progress(const RunProgress& p) override {
        events.push_back("progress: " + std::to_string(p.done) + "/" + std::to_string(p.total) +
                         " failed " + std::to_string(p.failed));
        if (p.done == cancelAfter) {
            cancel = true;
        }
    }
    void photoDone(const PhotoRecord& r) override {
        events.push_back("photo: " + r.sourcePath + " -> " + r.outputPath + " action " +
                         std::to_string(static_cast<int>(r.action)) + " replaced '" +
                         r.replacedSource + "' " + std::to_string(r.sourceWidth) + "x" +
                         std::to_string(r.sourceHeight) + " -> " + std::to_string(r.outputWidth) +
                         "x" + std::to_string(r.outputHeight) + " bytes " +
                         std::to_string(r.sourceBytes) + " -> " + std::to_string(r.outputBytes) +
                         " q" + std::to_string(r.quality) + " '" + r.failure + "'");
    }
};

// Every file under `root`, by its path below it, with its bytes.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string below = entry.path().string().substr(root.size());
        files[below] = entry.is_regular_file() ? test::readFile(entry.path().string()) : "<dir>";
    }
    return files;
}

struct Outcome {
    std::vector<std::string> events;
    std::map<std::string, std::string> files;
    RunResult result;
};

// The job run on a fresh copy of `sources` (the folder tree every case
// starts from), so that runs that write into their sources start alike.
// Paths in the events are made relative to the copy.
Outcome runOnCopy(const TempDir& dir, const std::string& sources, Job job, int jobs,
                  const std::string& name, int cancelAfter = -1, bool report = false) {
    const std::string root = dir / name;
    std::filesystem::remove_all(root);
    std::filesystem::copy(sources, root, std::filesystem::copy_options::recursive);
    auto rebase = [&](std::string path) {
        if (path.starts_with(sources)) {
            path = root + path.substr(sources.size());
        }
        return path;
    };
    for (std::string& folder : job.sourceFolders) {
        folder = rebase(folder);
    }
    job.target = rebase(job.target);
    VipsImageLibrary images;
    images.setSizeLoop({.threads = 1});
    FullRecorder recorder;
    recorder.cancelAfter = cancelAfter;
    RunServices services{images, recorder, nullptr, &recorder.cancel};
    services.jobs = jobs;
    services.measureCopies = report;
    Outcome outcome;
    outcome.result = runBatch(job, services);
    for (std::string event : recorder.events) {
        for (auto at = event.find(root); at != std::string::npos; at = event.find(root, at)) {
            event.replace(at, root.size(), "<root>");
        }
        outcome.events.push_back(event);
    }
    outcome.files = treeOf(root);
    return outcome;
}

void expectSame(const Outcome& one, const Outcome& many, const std::string& what) {
    EXPECT_EQ(many.events, one.events) << what;
    EXPECT_EQ(many.result.photos, one.result.photos) << what;
    EXPECT_EQ(many.result.processed, one.result.processed) << what;
    EXPECT_EQ(many.result.failed, one.result.failed) << what;
    EXPECT_EQ(many.result.finalQuality, one.result.finalQuality) << what;
    EXPECT_EQ(many.result.cancelled, one.result.cancelled) << what;
    ASSERT_EQ(many.files.size(), one.files.size()) << what;
    for (const auto& [path, bytes] : one.files) {
        auto found = many.files.find(path);
        ASSERT_NE(found, many.files.end()) << what << ": " << path;
        EXPECT_TRUE(found->second == bytes) << what << ": " << path << " differs";
    }
}

Job jobOf(std::vector<std::string> folders, std::string target) {
    Job job;
    job.sourceFolders = std::move(folders);
    job.target = std::move(target);
    job.quality = 85;
    return job;
}

class ParallelRun : public ::testing::Test {
  protected:
    void SetUp() override { test::initTestVips(); }

    // `job` on the tree under `sources`, one photo at a time and with two
    // and three workers.
    void compare(const std::string& sources, const Job& job, const std::string& what,
                 int cancelAfter = -1, bool report = false) {
        Outcome one = runOnCopy(dir, sources, job, 1, "one", cancelAfter, report);
        EXPECT_FALSE(one.events.empty());
        for (int jobs : {2, 3}) {
            Outcome many = runOnCopy(dir, sources, job, jobs, "many", cancelAfter, report);
            expectSame(one, many, what + ", " + std::to_string(jobs) + " jobs");
        }
    }

    std::string photo(const std::string& path, JpegRecipe recipe) {
        std::filesystem::create_directories(std::filesystem::path(dir / path).parent_path());
        return test::writeJpeg(dir / path, recipe);
    }

    TempDir dir;
};

TEST_F(ParallelRun, EveryKindOfJobGivesWhatOnePhotoAtATimeGives) {
    // Three folders: photos of several sizes and kinds (a progressive one,
    // a grey one, one upside down by EXIF), a damaged photo, a folder named
    // like a photo, an empty folder and two photos with the same digits.
    const std::string src = dir.mkdir("src");
    photo("src/Tatil/IMG_0001.jpg", {.width = 1200, .height = 800, .quality = 95, .seed = 1});
    photo("src/Tatil/IMG_0002.jpg", {.width = 640, .height = 960, .progressive = true, .seed = 2});
    photo("src/Tatil/DSC_0001.jpg", {.width = 900, .height = 900, .grey = true, .seed = 3});
    photo("src/Tatil/IMG_0004.jpg", {.width = 1000, .height = 700, .orientation = 3, .seed = 4});
    dir.write("src/Tatil/IMG_0005.jpg", std::string("\xFF\xD8\xFF\xE0 damaged"));
    dir.mkdir("src/Tatil/klasor.jpg");
    dir.mkdir("src/Bos");
    for (unsigned i = 6; i <= 11; ++i) {
        photo("src/Kis/k" + std::to_string(i) + ".jpg",
              {.width = 800 + 40 * static_cast<int>(i), .height = 600, .quality = 92, .seed = i});
    }
    const std::vector<std::string> folders = {src + "/Tatil", src + "/Bos", src + "/Kis"};

    Job fit = jobOf(folders, src + "/out");
    fit.widthText = "400";
    fit.heightText = "300";
    fit.keepRatios = true;
    compare(src, fit, "fit");

    Job turned = fit;
    turned.rotationIndex = 1;
    turned.namingIndex = 1;
    compare(src, turned, "fit, turn, rename");

    Job exact = fit;
    exact.keepRatios = false;
    exact.rotationIndex = 3;
    compare(src, exact, "exact size, turn");

    // The limit lowers the track bar at the first photos, so that later
    // photos, begun at the starting quality, must start again lower.
    Job limited = fit;
    limited.widthText = "1000";
    limited.heightText = "1000";
    limited.sizeLimitText = "12";
    limited.quality = 97;
    compare(src, limited, "size limit");

    Job never = limited;
    never.sizeLimitText = "1";
    never.quality = 14;
    compare(src, never, "a limit never met");

    Job copy = jobOf(folders, src + "/out");
    copy.namingIndex = 1;
    compare(src, copy, "copy and rename");
    compare(src, copy, "copy and rename, measured", -1, true);

    Job noTarget = fit;
    dir.write("src/file", "x");
    noTarget.target = src + "/file/out";  // cannot be made
    compare(src, noTarget, "no output folder");
}

TEST_F(ParallelRun, SourcesReplacedByEarlierPhotosAreReadAgain) {
    // In place with eight-digit names: "0000000.1.jpg" comes first and is
    // written as 00000001.JPG, over the source of the next photo. And two
    // listed folders named alike, the second one being the target's
    // subfolder: the first one's photos replace the second one's sources
    // before it is reached.
    const std::string src = dir.mkdir("src");
    photo("src/F/0000000.1.jpg", {.width = 900, .height = 500, .seed = 1});
    photo("src/F/00000001.JPG", {.width = 500, .height = 900, .seed = 2});
    for (unsigned i = 3; i <= 8; ++i) {
        photo("src/F/" + std::to_string(i) + "0.jpg", {.width = 700, .height = 500, .seed = i});
    }
    for (unsigned i = 1; i <= 4; ++i) {
        const std::string name = "P" + std::to_string(i) + ".jpg";
        photo("src/Y/A/" + name, {.width = 300, .height = 600, .seed = 10 + i});
        photo("src/X/A/" + name, {.width = 600, .height = 300, .seed = 20 + i});
    }
    Job inPlace = jobOf({src + "/F"}, src);
    inPlace.namingIndex = 1;
    inPlace.widthText = "640";
    inPlace.heightText = "640";
    inPlace.keepRatios = true;
    compare(src, inPlace, "in place, renamed");

    Job inPlaceLimited = inPlace;
    inPlaceLimited.sizeLimitText = "8";
    inPlaceLimited.quality = 95;
    compare(src, inPlaceLimited, "in place, renamed, limited");

    Job copies = jobOf({src + "/F"}, src);
    copies.namingIndex = 1;
    compare(src, copies, "in place, copied");

    Job twoFolders = jobOf({src + "/Y/A", src + "/X/A"}, src + "/X");
    twoFolders.rotationIndex = 2;
    compare(src, twoFolders, "two folders of one name");

    Job twoFoldersCopied = jobOf({src + "/Y/A", src + "/X/A"}, src + "/X");
    twoFoldersCopied.namingIndex = 1;
    compare(src, twoFoldersCopied, "two folders of one name, copied");
}

TEST_F(ParallelRun, CancelledRunsWriteNothingAfterThePhotoInHand) {
    // Cancelled once the third photo is done: the photos worked on ahead
    // are dropped, nothing of them is written.
    const std::string src = dir.mkdir("src");
    for (unsigned i = 1; i <= 9; ++i) {
        photo("src/F/p" + std::to_string(i) + ".jpg", {.width = 900, .height = 700, .seed = i});
    }
    Job fit = jobOf({src + "/F"}, src + "/out");
    fit.widthText = "500";
    fit.heightText = "500";
    fit.keepRatios = true;
    compare(src, fit, "fit, cancelled", 3);
    Job copy = jobOf({src + "/F"}, src + "/out");
    copy.namingIndex = 1;
    compare(src, copy, "copy, cancelled", 3);
    // Files written ahead beside their outputs under temporary names, where
    // the file system has no unnamed ones: those of photos not reached go
    // with the run (the trees compared hold every file).
    setUnnamedTemporaryFiles(false);
    compare(src, fit, "fit, cancelled, named temporary files", 3);
    Job limited = fit;
    limited.sizeLimitText = "10";
    compare(src, limited, "size limit, cancelled, named temporary files", 3);
    setUnnamedTemporaryFiles(true);
}

// The anonymous memory this process has resident, in bytes.
std::int64_t residentAnonymous() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("RssAnon:")) {
            return std::stoll(line.substr(8)) * 1024;
        }
    }
    return -1;
}

TEST_F(ParallelRun, WhatThePhotosFreedIsGivenBackByTheEnd) {
    // Photos whose buffers take megabytes: while the run goes on, each
    // worker keeps what it frees for the next photos; by the end of the run
    // the workers have given it back, so that the window does not hold it
    // after the run (nor the command line unmap it all at its exit). Kept,
    // it is about 24 MB a worker here.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator holds freed memory back by design";
#endif
    const std::string src = dir.mkdir("src");
    for (unsigned i = 1; i <= 8; ++i) {
        photo("src/F/p" + std::to_string(i) + ".jpg", {.width = 2400, .height = 1800, .seed = i});
    }
    Job fit = jobOf({src + "/F"}, src + "/out");
    fit.widthText = "800";
    fit.heightText = "600";
    fit.keepRatios = true;
    const std::int64_t before = residentAnonymous();
    ASSERT_GT(before, 0);
    Outcome outcome = runOnCopy(dir, src, fit, 4, "many");
    EXPECT_EQ(outcome.result.processed, 8);
    EXPECT_LT(residentAnonymous() - before, std::int64_t{16} << 20);
}

}  // namespace
}  // namespace fb
