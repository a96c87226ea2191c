// Exports brought up to date: a photo whose output was there before the run
// and is not older than its source is skipped without being read, and the
// log and the summary say so; outputs written earlier in the same run never
// count as there before; an export cancelled half-way picks up where it
// stopped and ends as a whole run would; names by date are found from the
// header alone.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "BatchRun.h"
#include "ExportSupport.h"
#include "Messages.h"
#include "RunRecorder.h"
#include "ScriptedImageLibrary.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::RunRecorder;
using test::ScriptedImageLibrary;
using test::TempDir;

constexpr std::int64_t kTaken = 1276603200LL * test::kSecond + 500;  // 2010-06-15, and 500 ns

std::string skipLine(const std::string& photoLine) {
    return photoLine + " : güncel, atlandı";
}

class UpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::initTestVips();
        folder = dir.mkdir("Tatil");
    }
    TempDir dir;
    std::string folder;
};

// Outputs older, as old and newer than their sources, missing, and in the
// way: only the ones not older are skipped. Nothing is read for them, and
// their oversized encodings never reach the size loop.
TEST_F(UpdateTest, OnlyOutputsNotOlderThanTheirSourcesAreSkipped) {
    struct Row {
        std::string name;
        std::optional<std::int64_t> outputAge;  // output's time less the source's; none: missing
        bool skipped;
    };
    const std::vector<Row> rows{
        {"A_older.jpg", -1, false},
        {"B_equal.jpg", 0, true},
        {"C_newer.jpg", 1, true},
        {"D_missing.jpg", std::nullopt, false},
        {"E_much_newer.jpg", test::kSecond * 86400 * 365, true},
    };
    dir.mkdir("out/Tatil");
    ScriptedImageLibrary images;
    for (const Row& row : rows) {
        const std::string source = dir.write("Tatil/" + row.name, row.name);
        test::setTimes(source, kTaken, kTaken);
        if (row.outputAge) {
            const std::string output = dir.write("out/Tatil/" + row.name, "there before the run");
            test::setTimes(output, kTaken, kTaken + *row.outputAge);
        }
        // Far over the limit: a photo that reached the size loop would move
        // the track bar.
        images.scriptSizes(row.name, 85, {row.skipped ? 5000 * 1024 : 100 * 1024});
    }
    Job job;
    job.sourceFolders = {folder};
    job.target = dir / "out";
    job.rotationIndex = 1;
    job.sizeLimitText = "200";
    job.update = true;
    RunRecorder recorder;
    const RunResult result = runBatch(job, RunServices{images, recorder});

    std::vector<std::string> log{folder};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.push_back(folder + row.name);
        const bool read = std::find(images.calls.begin(), images.calls.end(),
                                    "read " + row.name + " 0 7") != images.calls.end();
        EXPECT_EQ(read, !row.skipped);
        if (row.skipped) {
            log.push_back(skipLine(folder + row.name));
            EXPECT_EQ(test::readFile(dir / ("out/Tatil/" + row.name)), "there before the run");
        }
    }
    EXPECT_EQ(recorder.log, log);
    EXPECT_EQ(recorder.events.back(),
              "summary: İşlem başarıyla tamamlandı. İşlenen Fotoğraf "
              "Sayısı : 2\nGüncel Olduğu İçin Atlanan Fotoğraf Sayısı : 3");
    EXPECT_EQ(std::count_if(recorder.events.begin(), recorder.events.end(),
                            [](const std::string& e) { return e.starts_with("quality: "); }),
              0);
    EXPECT_EQ(result.skipped, 3);
    EXPECT_EQ(result.processed, 2);
    EXPECT_EQ(result.photos, 5);
    EXPECT_EQ(recorder.lastProgress.done, 5);
    EXPECT_EQ(result.finalQuality, 85);
}

// Two photos with one output name: the file there before the run can make
// either of them up to date, an output the run writes makes neither.
TEST_F(UpdateTest, OutputsWrittenEarlierInTheRunNeverCountAsThereBefore) {
    const std::string first = test::writeJpeg(folder + "/DSC_0001.jpg", {.width = 200});
    const std::string later = test::writeJpeg(folder + "/IMG_0001.jpg", {.width = 210});
    test::setTimes(first, kTaken, kTaken);
    test::setTimes(later, kTaken, kTaken + 10 * test::kSecond);
    struct Row {
        const char* name;
        std::optional<std::int64_t> output;  // the output's time, none: no output yet
        std::vector<std::string> log;
        int width;  // of the picture the output holds at the end; 0: the file there before
        int skipped;
        int replaced;
    };
    const std::string a = folder + "DSC_0001.jpg";
    const std::string b = folder + "IMG_0001.jpg";
    const std::string replaced =
        b + " : aynı adla daha önce yazılan " + first + " fotoğrafının üzerine yazıldı";
    const std::vector<Row> rows{
        {"newer than both: both skipped",
         kTaken + 20 * test::kSecond,
         {folder, a, skipLine(a), b, skipLine(b)},
         0,
         2,
         0},
        {"between the two: the later one written over it, nothing of the run replaced",
         kTaken + 5 * test::kSecond,
         {folder, a, skipLine(a), b},
         210,
         1,
         0},
        {"older than both: the later one replaces the first one's output of this run",
         kTaken - test::kSecond,
         {folder, a, b, replaced},
         210,
         0,
         1},
        {"no output yet: as without an update", std::nullopt, {folder, a, b, replaced}, 210, 0, 1},
    };
    for (const Row& row : rows) {
        for (const int jobs : {1, 3}) {
            SCOPED_TRACE(std::string(row.name) + ", jobs " + std::to_string(jobs));
            std::filesystem::remove_all(dir / "out");
            const std::string output = dir / "out/Tatil/00000001.JPG";
            if (row.output) {
                dir.mkdir("out/Tatil");
                dir.write("out/Tatil/00000001.JPG", "there before the run");
                test::setTimes(output, *row.output, *row.output);
            }
            Job job;
            job.sourceFolders = {folder};
            job.target = dir / "out";
            job.namingIndex = 1;
            job.rotationIndex = 2;
            job.update = true;
            VipsImageLibrary images;
            RunRecorder recorder;
            RunServices services{images, recorder};
            services.jobs = jobs;
            const RunResult result = runBatch(job, services);
            EXPECT_EQ(recorder.log, row.log);
            EXPECT_EQ(result.skipped, row.skipped);
            EXPECT_EQ(result.overwritten, row.replaced);
            if (row.width == 0) {
                EXPECT_EQ(test::readFile(output), "there before the run");
            } else {
                EXPECT_EQ(test::decodeJpeg(output).width, row.width);
            }
        }
    }
}

// Cancels the run once `after` photos are done.
class Canceller final : public RunListener {
  public:
    void logLine(const std::string& line) override { log.push_back(line); }
    void qualityChanged(int) override {}
    void qualityStopMessage(const std::string&) override {}
    void qualityLoweredMessage(const std::string&) override {}
    void summary(const std::string& text) override { summaries.push_back(text); }
    void progress(const RunProgress& p) override {
        if (p.done == after) {
            cancel = true;
        }
    }
    int after = -1;
    std::atomic<bool> cancel{false};
    std::vector<std::string> log;
    std::vector<std::string> summaries;
};

TEST_F(UpdateTest, ACancelledExportPicksUpWhereItStopped) {
    for (int i = 1; i <= 6; ++i) {
        const std::string photo =
            test::writeJpeg(folder + "/IMG_000" + std::to_string(i) + ".jpg",
                            {.width = 300 + i, .height = 200, .seed = static_cast<unsigned>(i)});
        test::setTimes(photo, kTaken, kTaken + i * test::kSecond);
    }
    for (const bool keepDates : {false, true}) {
        for (const int jobs : {1, 3}) {
            SCOPED_TRACE(std::string(keepDates ? "keeping dates" : "dated by the run") + ", jobs " +
                         std::to_string(jobs));
            std::filesystem::remove_all(dir / "out");
            std::filesystem::remove_all(dir / "whole");
            Job job;
            job.sourceFolders = {folder};
            job.widthText = job.heightText = "150";
            job.keepRatios = true;
            job.namingIndex = 1;
            job.keepDates = keepDates;
            job.update = true;
            VipsImageLibrary images;
            auto runOnce = [&](const std::string& target, int cancelAfter) {
                job.target = dir / target;
                Canceller listener;
                listener.after = cancelAfter;
                RunServices services{images, listener, nullptr, &listener.cancel};
                services.jobs = jobs;
                const RunResult result = runBatch(job, services);
                return std::pair(result, listener.log);
            };
            const auto [cancelled, cancelledLog] = runOnce("out", 2);
            EXPECT_TRUE(cancelled.cancelled);
            EXPECT_EQ(test::filesIn(dir / "out/Tatil"),
                      (std::vector<std::string>{"00000001.JPG", "00000002.JPG"}));
            const auto [resumed, resumedLog] = runOnce("out", -1);
            EXPECT_EQ(resumed.skipped, 2);
            EXPECT_EQ(resumed.processed, 4);
            EXPECT_EQ(resumedLog[2], skipLine(folder + "IMG_0001.jpg"));
            EXPECT_EQ(resumedLog[4], skipLine(folder + "IMG_0002.jpg"));
            const auto [again, againLog] = runOnce("out", -1);
            EXPECT_EQ(again.skipped, 6);
            EXPECT_EQ(again.processed, 0);
            // The export is what one whole run makes.
            (void)runOnce("whole", -1);
            EXPECT_EQ(test::filesIn(dir / "out/Tatil"), test::filesIn(dir / "whole/Tatil"));
            for (const std::string& name : test::filesIn(dir / "whole/Tatil")) {
                EXPECT_EQ(test::readFile(dir / ("out/Tatil/" + name)),
                          test::readFile(dir / ("whole/Tatil/" + name)))
                    << name;
            }
        }
    }
}

// With names by date the output's name comes from the photo's header, read
// outside the image library: a photo found up to date is never read by it.
TEST_F(UpdateTest, NamesByDateNeedNoReadOfAPhotoFoundUpToDate) {
    for (int i = 1; i <= 3; ++i) {
        const std::string photo =
            test::writeJpeg(folder + "/IMG_000" + std::to_string(i) + ".jpg", {});
        test::writeTags(photo, {"-DateTimeOriginal=2024:05:12 14:30:0" + std::to_string(i)});
    }
    Job job;
    job.sourceFolders = {folder};
    job.target = dir / "out";
    job.rotationIndex = 1;
    job.dateNaming = parseDatePattern("%Y-%m-%d %H.%M.%S").pattern;
    job.update = true;
    ScriptedImageLibrary first;
    RunRecorder firstRecorder;
    (void)runBatch(job, RunServices{first, firstRecorder});
    EXPECT_EQ(test::filesIn(dir / "out/Tatil"),
              (std::vector<std::string>{"2024-05-12 14.30.01.JPG", "2024-05-12 14.30.02.JPG",
                                        "2024-05-12 14.30.03.JPG"}));
    ScriptedImageLibrary second;
    RunRecorder secondRecorder;
    const RunResult result = runBatch(job, RunServices{second, secondRecorder});
    EXPECT_EQ(result.skipped, 3);
    EXPECT_EQ(second.calls, (std::vector<std::string>{"create", "free 7"}));
}

}  // namespace
}  // namespace fb
