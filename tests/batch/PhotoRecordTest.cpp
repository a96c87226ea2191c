// The facts a run reports for each photo, held against the files on disk:
// paths, upright sizes before and after, bytes, the quality written, the
// size limit, and the reason of a failure.
#include <gtest/gtest.h>

#include <functional>

#include "BatchRun.h"
#include "JpegFactory.h"
#include "ScriptedImageLibrary.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::TempDir;

// Keeps the records, and checks that each comes after the photo's log
// lines and before the progress that counts it.
class Records final : public RunListener {
  public:
    void logLine(const std::string& line) override { lastLine = line; }
    void qualityChanged(int) override {}
    void qualityStopMessage(const std::string&) override {}
    void qualityLoweredMessage(const std::string&) override {}
    void summary(const std::string&) override {}
    void progress(const RunProgress& progress) override {
        EXPECT_EQ(static_cast<std::size_t>(progress.done), records.size());
    }
    void photoDone(const PhotoRecord& record) override {
        // The photo's line, or the failure or replacement line after it.
        const std::string name = record.sourcePath.substr(record.sourcePath.rfind('/') + 1);
        EXPECT_NE(lastLine.find(name), std::string::npos) << lastLine;
        records.push_back(record);
    }

    std::vector<PhotoRecord> records;
    std::string lastLine;
};

class PhotoRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::initTestVips();
        source = dir.mkdir("F");
        // Sizes of their own, so that a record taken from the wrong photo
        // shows; d is stored 800 x 600 and stands upright at 600 x 800.
        test::writeJpeg(source + "/a.jpg", {.width = 1200, .height = 800, .seed = 1});
        test::writeJpeg(source + "/b.jpg", {.width = 600, .height = 900, .seed = 2});
        test::writeJpeg(source + "/c.jpg", {.width = 200, .height = 100, .seed = 3});
        test::writeJpeg(source + "/d.jpg",
                        {.width = 800, .height = 600, .orientation = 6, .seed = 4});
        dir.write("F/e.jpg", "not a jpeg at all");
    }

    std::vector<PhotoRecord> run(const Job& job, bool measureCopies = false) {
        VipsImageLibrary images;
        Records listener;
        RunServices services{images, listener};
        services.measureCopies = measureCopies;
        (void)runBatch(job, services);
        return listener.records;
    }

    Job job() const {
        Job job;
        job.sourceFolders = {source};
        job.target = dir / "out";
        return job;
    }

    TempDir dir;
    std::string source;
};

// Every record of a photo that was written or copied tells what is on disk.
void expectRecordsMatchTheFiles(const std::vector<PhotoRecord>& records, const std::string& what) {
    for (const PhotoRecord& r : records) {
        SCOPED_TRACE(what + ": " + r.sourcePath);
        EXPECT_EQ(r.sourceBytes, test::fileSize(r.sourcePath));
        if (r.action == PhotoAction::Failed) {
            EXPECT_EQ(r.outputBytes, -1);
            EXPECT_FALSE(test::exists(r.outputPath));
            continue;
        }
        EXPECT_EQ(r.outputBytes, test::fileSize(r.outputPath));
        if (r.action == PhotoAction::Copied) {
            // Byte for byte, EXIF orientation and all: its size is the source's.
            EXPECT_EQ(test::readFile(r.outputPath), test::readFile(r.sourcePath));
            EXPECT_EQ(std::pair(r.outputWidth, r.outputHeight),
                      std::pair(r.sourceWidth, r.sourceHeight));
        } else {
            test::Decoded out = test::decodeJpeg(r.outputPath);
            EXPECT_EQ(std::pair(out.width, out.height), std::pair(r.outputWidth, r.outputHeight));
        }
        EXPECT_EQ(r.withinLimit.has_value(), r.limitBytes > 0);
        if (r.withinLimit) {
            EXPECT_EQ(*r.withinLimit, r.outputBytes <= r.limitBytes);
        }
    }
}

TEST_F(PhotoRecordTest, WrittenPhotosAndAFailure) {
    struct Row {
        const char* name;
        std::function<void(Job&)> set;
        // Upright source sizes and output sizes of a, b, c, d.
        std::vector<std::pair<int, int>> sources, outputs;
    };
    const std::vector<std::pair<int, int>> upright{{1200, 800}, {600, 900}, {200, 100}, {600, 800}};
    const std::vector<Row> rows{
        // Fitting: the photos after the first are read ahead, already
        // resampled; their records still give the size they were read at.
        {"fit",
         [](Job& j) {
             j.widthText = "400";
             j.heightText = "300";
             j.keepRatios = true;
             j.quality = 80;
         },
         upright,
         {{400, 267}, {200, 300}, {200, 100}, {225, 300}}},
        {"exact size, turned, under a limit",
         [](Job& j) {
             j.widthText = "400";
             j.heightText = "300";
             j.rotationIndex = 1;
             j.sizeLimitText = "6";
         },
         upright,
         {{300, 400}, {300, 400}, {300, 400}, {300, 400}}},
        {"turned only", [](Job& j) { j.rotationIndex = 2; }, upright, upright},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Job job = this->job();
        job.target = dir / ("out-" + std::string(row.name));
        row.set(job);
        std::vector<PhotoRecord> records = run(job);
        ASSERT_EQ(records.size(), 5u);
        for (std::size_t i = 0; i < 4; ++i) {
            const PhotoRecord& r = records[i];
            EXPECT_EQ(r.sourcePath,
                      source + "/" + std::string(1, static_cast<char>('a' + i)) + ".jpg");
            EXPECT_EQ(r.outputPath, job.target + "/F/" + r.sourcePath.substr(source.size() + 1));
            EXPECT_EQ(r.action, PhotoAction::Written);
            EXPECT_EQ(std::pair(r.sourceWidth, r.sourceHeight), row.sources[i]) << i;
            EXPECT_EQ(std::pair(r.outputWidth, r.outputHeight), row.outputs[i]) << i;
            EXPECT_GE(r.quality, 1);
            EXPECT_LE(r.quality, job.quality);
            EXPECT_TRUE(r.replacedSource.empty());
            EXPECT_TRUE(r.failure.empty());
        }
        const PhotoRecord& failed = records[4];
        EXPECT_EQ(failed.action, PhotoAction::Failed);
        EXPECT_EQ(failed.failure, "okunamadı (JPEG değil)");
        EXPECT_EQ(std::pair(failed.sourceWidth, failed.outputWidth), std::pair(0, 0));
        EXPECT_EQ(failed.quality, 0);
        expectRecordsMatchTheFiles(records, row.name);
    }
}

TEST_F(PhotoRecordTest, CopiesTellTheirSizeOnlyWhenAsked) {
    for (bool measure : {false, true}) {
        Job job = this->job();
        job.target = dir / (measure ? "measured" : "plain");
        job.namingIndex = 1;
        job.sizeLimitText = "20";  // copies ignore it, but their records say whether they meet it
        std::vector<PhotoRecord> records = run(job, measure);
        ASSERT_EQ(records.size(), 5u);
        for (const PhotoRecord& r : records) {
            EXPECT_EQ(r.action, PhotoAction::Copied) << r.sourcePath;
            EXPECT_EQ(r.quality, 0);
            EXPECT_EQ(r.outputBytes, r.sourceBytes);
            EXPECT_EQ(r.limitBytes, 20 * 1024);
        }
        EXPECT_EQ(std::pair(records[3].sourceWidth, records[3].sourceHeight),
                  measure ? std::pair(600, 800) : std::pair(0, 0));
        EXPECT_EQ(std::pair(records[3].outputWidth, records[3].outputHeight),
                  measure ? std::pair(600, 800) : std::pair(0, 0));
        // Not a JPEG: copied all the same, with no size to tell.
        EXPECT_EQ(records[4].sourceWidth, 0);
        EXPECT_EQ(test::readFile(records[4].outputPath), "not a jpeg at all");
        if (measure) {
            records.pop_back();
            expectRecordsMatchTheFiles(records, "copies");
        }
    }
}

TEST_F(PhotoRecordTest, TheQualityIsTheOneOfTheEncodingWritten) {
    // The size loop's worked example: A is written at 82, B at 83; C cannot
    // get under the limit and is written at 10, over it.
    std::string src = dir.mkdir("Tatil");
    for (const char* name : {"A.jpg", "B.jpg", "C.jpg"}) {
        dir.write(std::string("Tatil/") + name, "x");
    }
    test::ScriptedImageLibrary images;
    images.scriptSizes("A.jpg", 85, {700 * 1024, 450 * 1024, 380 * 1024, 190 * 1024});
    images.scriptSizes("B.jpg", 83, {150 * 1024});
    images.scriptSizes("C.jpg", 83, {900 * 1024});
    images.pictureSizes["B.jpg"] = {640, 480};
    Job job;
    job.sourceFolders = {src};
    job.target = dir / "out";
    job.widthText = "800";
    job.heightText = "600";
    job.keepRatios = true;
    job.sizeLimitText = "200";
    Records listener;
    (void)runBatch(job, RunServices{images, listener});
    ASSERT_EQ(listener.records.size(), 3u);
    const PhotoRecord& a = listener.records[0];
    EXPECT_EQ(a.quality, 82);
    EXPECT_EQ(a.outputBytes, 190 * 1024);
    EXPECT_EQ(a.withinLimit, true);
    EXPECT_EQ(std::pair(a.sourceWidth, a.sourceHeight), std::pair(4000, 3000));
    EXPECT_EQ(std::pair(a.outputWidth, a.outputHeight), std::pair(800, 600));
    const PhotoRecord& b = listener.records[1];
    EXPECT_EQ(b.quality, 83);
    EXPECT_EQ(std::pair(b.outputWidth, b.outputHeight), std::pair(640, 480));  // never enlarged
    const PhotoRecord& c = listener.records[2];
    EXPECT_EQ(c.quality, 10);
    EXPECT_EQ(c.outputBytes, 900 * 1024);
    EXPECT_EQ(c.withinLimit, false);
    EXPECT_EQ(c.limitBytes, 200 * 1024);
}

}  // namespace
}  // namespace fb
