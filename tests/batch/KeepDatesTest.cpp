// Outputs that keep their sources' times: every kind of output (copied as
// it is, copied with its metadata stripped or kept, written resized, turned
// under a size limit, converted from PNG and HEIC, written over a file that
// was there, written over its own source) gets its source's modification and
// access times to the nanosecond, whether the photos are done one after the
// other or several at once; and without it nothing changes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "BatchRun.h"
#include "ExportSupport.h"
#include "RunRecorder.h"
#include "Settings.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::TempDir;
using test::Times;

// Times no run could give: 2001-02-03 04:05:06.123456789 and a year later
// for the access time, so that a read that updates it shows.
constexpr std::int64_t kModified = 981173106 * test::kSecond + 123456789;
constexpr std::int64_t kAccessed = kModified + 365LL * 86400 * test::kSecond + 987654321;

struct KindRow {
    const char* name;
    std::string source;  // in Tatil/
    std::function<void(Job&)> set;
    std::string output;  // in out/Tatil/, or "=" for the source itself
    PhotoAction action;
};

void PrintTo(const KindRow& row, std::ostream* out) {
    *out << row.name;
}

class KeepDatesTest : public ::testing::TestWithParam<KindRow> {
  protected:
    void SetUp() override { test::initTestVips(); }
    TempDir dir;
};

TEST_P(KeepDatesTest, EveryKindOfOutputGetsItsSourcesTimes) {
    const KindRow& row = GetParam();
    for (const bool keep : {true, false}) {
        for (const int jobs : {1, 3}) {
            SCOPED_TRACE(std::string(keep ? "keeping dates" : "not keeping them") + ", jobs " +
                         std::to_string(jobs));
            std::filesystem::remove_all(dir / "Tatil");
            std::filesystem::remove_all(dir / "out");
            const std::string folder = dir.mkdir("Tatil");
            const std::string source = folder + "/" + row.source;
            test::writePicture(source, {.width = 160, .height = 120});
            // Another photo beside it, so that the run has photos to work on
            // ahead.
            test::writeJpeg(folder + "/zz_9.jpg", {.width = 100, .height = 80});
            if (row.output == "replaces") {
                dir.mkdir("out/Tatil");
                dir.write("out/Tatil/00000001.JPG", "there before the run");
            }
            test::setTimes(source, kAccessed, kModified);
            Job job;
            job.sourceFolders = {folder};
            job.target = dir / "out";
            job.keepDates = keep;
            row.set(job);
            if (row.output == "=") {
                job.target = dir.path();
            }
            const auto started = std::chrono::system_clock::now();
            VipsImageLibrary images;
            test::RunRecorder recorder;
            RunServices services{images, recorder};
            services.jobs = jobs;
            const RunResult result = runBatch(job, services);
            ASSERT_EQ(result.failed, 0) << ::testing::PrintToString(recorder.log);

            const std::string output =
                row.output == "="
                    ? source
                    : dir / ("out/Tatil/" +
                             (row.output == "replaces" ? std::string("00000001.JPG") : row.output));
            ASSERT_TRUE(test::exists(output)) << output;
            const Times written = test::timesOf(output);
            if (keep) {
                EXPECT_EQ(written.modified, kModified);
                if (row.output != "=") {
                    // The source's access time as the run left it: a read may
                    // have moved it, and the output has it as it is now.
                    EXPECT_EQ(written, test::timesOf(source));
                }
            } else if (row.action == PhotoAction::Copied) {
                EXPECT_EQ(written.modified, kModified);  // as copies always have
            } else {
                const auto startedNs =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch())
                        .count();
                EXPECT_GE(written.modified, startedNs - test::kSecond);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KeepDatesTest,
    ::testing::Values(KindRow{"copied", "IMG_0001.jpg", [](Job& j) { j.namingIndex = 1; },
                              "00000001.JPG", PhotoAction::Copied},
                      KindRow{"copied_stripped", "IMG_0001.jpg",
                              [](Job& j) {
                                  j.namingIndex = 1;
                                  j.metadata = MetadataChoice::Strip;
                              },
                              "00000001.JPG", PhotoAction::Copied},
                      KindRow{"copied_keeping_metadata", "IMG_0001.jpg",
                              [](Job& j) {
                                  j.namingIndex = 1;
                                  j.metadata = MetadataChoice::Keep;
                              },
                              "00000001.JPG", PhotoAction::Copied},
                      KindRow{"resized", "IMG_0001.jpg",
                              [](Job& j) {
                                  j.widthText = "80";
                                  j.heightText = "80";
                                  j.keepRatios = true;
                              },
                              "IMG_0001.jpg", PhotoAction::Written},
                      KindRow{"turned_under_a_size_limit", "IMG_0001.jpg",
                              [](Job& j) {
                                  j.rotationIndex = 1;
                                  j.sizeLimitText = "2";
                                  j.quality = 95;
                              },
                              "IMG_0001.jpg", PhotoAction::Written},
                      KindRow{"converted_from_png_in_a_copy_job", "scan.png",
                              [](Job& j) {
                                  j.namingIndex = 1;
                                  j.allImages = true;
                              },
                              "scan.jpg", PhotoAction::Written},
                      KindRow{"converted_from_heic_and_resized", "IMG_0002.HEIC",
                              [](Job& j) {
                                  j.widthText = "80";
                                  j.heightText = "80";
                                  j.keepRatios = true;
                                  j.allImages = true;
                              },
                              "IMG_0002.JPG", PhotoAction::Written},
                      KindRow{"copied_over_a_file_there_before", "IMG_0001.jpg",
                              [](Job& j) { j.namingIndex = 1; }, "replaces", PhotoAction::Copied},
                      KindRow{"written_over_its_own_source", "IMG_0001.jpg",
                              [](Job& j) { j.rotationIndex = 2; }, "=", PhotoAction::Written}),
    [](const ::testing::TestParamInfo<KindRow>& info) { return std::string(info.param.name); });

// KeepDates= is the user's to set by hand, as Metadata= is: read into the
// job, never written by a run, whatever the run keeps.
TEST(KeepDatesKey, IsReadAndNeverWritten) {
    TempDir dir;
    struct Row {
        const char* stored;
        std::optional<bool> read;
    };
    const Row rows[] = {
        {"", false},         {"1", true},
        {"0", false},        {"yes", true},
        {" TRUE ", true},    {"On", true},
        {"no", false},       {"false", false},
        {"off", false},      {"evet", std::nullopt},
        {"2", std::nullopt}, {"1 0", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        const std::string file = dir.write(
            "ayarlar.ini", std::string("[Config]\r\nEn=800\r\nKeepDates=") + row.stored + "\r\n");
        SettingsFile settings(file);
        EXPECT_EQ(loadKeepDates(settings), row.read);
        Job job;
        loadJobSettings(settings, job);
        EXPECT_EQ(job.keepDates, row.read.value_or(false));
        job.keepDates = !job.keepDates;
        ASSERT_TRUE(saveJobSettings(settings, job));
        EXPECT_NE(test::readFile(file).find(std::string("KeepDates=") + row.stored + "\r\n"),
                  std::string::npos);
    }
    const std::string file = dir.write("ayarlar.ini", "[Config]\r\nEn=800\r\n");
    SettingsFile settings(file);
    Job job;
    job.keepDates = true;
    ASSERT_TRUE(saveJobSettings(settings, job));
    EXPECT_EQ(test::readFile(file).find("KeepDates"), std::string::npos);
}

}  // namespace
}  // namespace fb
