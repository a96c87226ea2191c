// The run's size loop, which takes each quality's verdict from the library
// and writes once, against the loop it replaces, which wrote the file at
// every quality and read its size back from the file system: the same final
// files byte for byte, the same track-bar positions and the same messages,
// on real photos and on pictures made to sit on the loop's boundaries, with
// the library's literal loop (one encode per quality) and its fast one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "BatchRun.h"
#include "FileOps.h"
#include "JobValues.h"
#include "JpegFactory.h"
#include "Messages.h"
#include "NamingRule.h"
#include "RunRecorder.h"
#include "ScriptedImageLibrary.h"
#include "SizeLoop.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::RunRecorder;
using test::ScriptedImageLibrary;
using test::TempDir;

constexpr long long K = 1024;

// What a size-limited run shows and leaves.
struct Outcome {
    std::vector<std::string> events;           // track-bar positions and messages, in order
    std::map<std::string, std::string> files;  // output name -> bytes
    int finalQuality = 0;
};

std::string stopMessage(const std::string& name, const Job& job) {
    return "stop: " + name + std::string(msg::kQualityStopMiddle) + job.sizeLimitText +
           std::string(msg::kQualityStopAfter);
}

// The loop as the run had it: every quality written under the photo's name
// and its size read back from the file system. Photos are fitted into the
// job's width and height, as in every case here.
Outcome literalRun(ImageLibrary& images, const std::string& folder, const Job& job,
                   const std::string& out) {
    Outcome outcome;
    int position = job.quality;
    const std::int64_t limit = jobSizeLimit(job) * 1024;
    std::filesystem::create_directories(out);
    std::vector<std::string> names = listFolder(folder).names;
    std::erase_if(names, [](const std::string& name) { return !isPhotoName(name); });
    ImageHandle image = images.MclImgCreate();
    for (const std::string& name : names) {
        EXPECT_EQ(images.MclSimpleReadImage(folder + "/" + name, 0, image), MclStatus::Ok);
        EXPECT_EQ(images.MclImgResampleToFit(image, static_cast<std::int32_t>(jobWidth(job)),
                                             static_cast<std::int32_t>(jobHeight(job)), 0, 0),
                  MclStatus::Ok);
        const std::string path = out + "/" + name;
        int quality = position;
        for (;;) {
            // Removed first only so that the write is not a replacement,
            // which is flushed to disk: slow, and beside the point here.
            std::filesystem::remove(path);
            EXPECT_EQ(images.MclSimpleWriteImage(image, path, kMclFormatJpeg, quality),
                      MclStatus::Ok);
            if (limit <= 0) {
                break;
            }
            const long long size = fileSizeOf(path).value_or(-1);
            if (size <= limit) {
                break;
            }
            if (static_cast<double>(size) / static_cast<double>(limit) > 2.0 && position > 1) {
                --position;
                outcome.events.push_back("quality: " + std::to_string(position));
            }
            --quality;
            if (quality < 10) {
                outcome.events.push_back(stopMessage(name, job));
                break;
            }
        }
        outcome.files[name] = test::readFile(path);
    }
    images.MclImgFree(image);
    if (position != job.quality) {
        outcome.events.push_back("lowered: " + std::string(msg::kQualityLowered));
    }
    outcome.finalQuality = position;
    return outcome;
}

// The same job through the run.
Outcome actualRun(ImageLibrary& images, const std::string& folder, Job job,
                  const std::string& target) {
    job.sourceFolders = {folder};
    job.target = target;
    RunRecorder recorder;
    RunServices services{images, recorder};
    RunResult result = runBatch(job, services);
    EXPECT_EQ(result.failed, 0);
    Outcome outcome;
    for (const std::string& event : recorder.events) {
        if (event.starts_with("quality: ") || event.starts_with("stop: ") ||
            event.starts_with("lowered: ")) {
            outcome.events.push_back(event);
        }
    }
    const std::string out = target + "/" + std::string(subfolderName(folder));
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        outcome.files[entry.path().filename().string()] = test::readFile(entry.path().string());
    }
    outcome.finalQuality = result.finalQuality;
    return outcome;
}

Job fitJob(std::string width, std::string height, std::string limit, int quality) {
    Job job;
    job.widthText = std::move(width);
    job.heightText = std::move(height);
    job.keepRatios = true;
    job.sizeLimitText = std::move(limit);
    job.quality = quality;
    return job;
}

void expectSameOutcome(const Outcome& literal, const Outcome& actual, const std::string& what) {
    EXPECT_EQ(actual.events, literal.events) << what;
    EXPECT_EQ(actual.finalQuality, literal.finalQuality) << what;
    ASSERT_EQ(actual.files.size(), literal.files.size()) << what;
    for (const auto& [name, bytes] : literal.files) {
        auto found = actual.files.find(name);
        ASSERT_NE(found, actual.files.end()) << what << ": " << name;
        EXPECT_TRUE(found->second == bytes) << what << ": " << name << " differs";
    }
}

// --- The loop's decisions on their own ---------------------------------

TEST(SizeLoop, MeasuresAgainstTheLimitAsRealNumbers) {
    struct Case {
        std::int64_t size, limit;
        bool fits, overTwice;
    } cases[] = {
        {100, 100, true, false},         {101, 100, false, false}, {200, 100, false, false},
        {201, 100, false, true},         {0, 1, true, false},      {3, 1, false, true},
        {4 * K + 1, 2 * K, false, true},
    };
    for (const Case& c : cases) {
        SizeMeasure m = measureSize(c.size, c.limit);
        EXPECT_EQ(m.fits, c.fits) << c.size << "/" << c.limit;
        EXPECT_EQ(m.overTwice, c.overTwice) << c.size << "/" << c.limit;
    }
}

// --- Against the literal loop, on scripted sizes at the boundaries -----

TEST(SizeLoopBoundaries, ScriptedSizesGiveWhatTheLiteralLoopGave) {
    struct Photo {
        std::string name;
        int from;
        std::vector<long long> sizes;
    };
    struct Case {
        std::string what;
        int quality;
        std::string limit;  // K
        std::vector<Photo> photos;
        int finalQuality;  // where the track bar must end: the row sits where it says
        int stops;
    } cases[] = {
        {"fits at the start quality", 85, "100", {{"a.jpg", 85, {60 * K}}}, 85, 0},
        {"size exactly the limit", 85, "100", {{"a.jpg", 85, {300 * K, 150 * K, 100 * K}}}, 84, 0},
        {"exactly the limit at the start", 85, "100", {{"a.jpg", 85, {100 * K}}}, 85, 0},
        {"one byte over the limit", 85, "100", {{"a.jpg", 85, {100 * K + 1, 100 * K}}}, 85, 0},
        {"ratio exactly 2", 85, "100", {{"a.jpg", 85, {200 * K, 150 * K, 90 * K}}}, 85, 0},
        {"ratio just over 2", 85, "100", {{"a.jpg", 85, {200 * K + 1, 90 * K}}}, 84, 0},
        {"never fits, always over twice", 15, "10", {{"a.jpg", 15, {500 * K}}}, 9, 1},
        {"never fits, never over twice", 12, "100", {{"a.jpg", 12, {150 * K}}}, 12, 1},
        {"starts at 10 and is too large", 10, "100", {{"a.jpg", 10, {150 * K}}}, 10, 1},
        {"starts below 10 and is too large", 7, "100", {{"a.jpg", 7, {300 * K}}}, 6, 1},
        {"starts below 10 and fits", 7, "100", {{"a.jpg", 7, {50 * K}}}, 7, 0},
        {"the track bar stays at 1", 1, "100", {{"a.jpg", 1, {300 * K}}}, 1, 1},
        {"a lowered track bar carries to the next photo",
         50,
         "100",
         {{"a.jpg", 50, {500 * K, 500 * K, 90 * K}}, {"b.jpg", 48, {300 * K, 90 * K}}},
         47,
         0},
        {"a photo that never fits, then one that fits",
         12,
         "1",
         {{"a.jpg", 12, {10 * K}}, {"b.jpg", 9, {1 * K}}},
         9,
         1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string folder = dir.mkdir("F");
        for (const Photo& photo : c.photos) {
            dir.write("F/" + photo.name, "x");
        }
        auto script = [&](ScriptedImageLibrary& images) {
            for (const Photo& photo : c.photos) {
                images.scriptSizes(photo.name, photo.from, photo.sizes);
            }
        };
        const Job job = fitJob("800", "600", c.limit, c.quality);
        ScriptedImageLibrary literalImages;
        script(literalImages);
        Outcome literal = literalRun(literalImages, folder, job, dir / "literal/F");
        ScriptedImageLibrary runImages;
        script(runImages);
        Outcome actual = actualRun(runImages, folder, job, dir / "run");

        expectSameOutcome(literal, actual, c.what);
        EXPECT_EQ(actual.finalQuality, c.finalQuality) << c.what;
        EXPECT_EQ(std::count_if(actual.events.begin(), actual.events.end(),
                                [](const std::string& e) { return e.starts_with("stop: "); }),
                  c.stops)
            << c.what;
        // The run writes each photo once, after measuring.
        EXPECT_EQ(std::count_if(runImages.calls.begin(), runImages.calls.end(),
                                [](const std::string& call) { return call.starts_with("write"); }),
                  static_cast<long>(c.photos.size()))
            << c.what;
    }
}

TEST(SizeLoopVerdicts, VerdictsTheLoopCannotFollowAreNotTrusted) {
    // Sizes 300 K, 250 K, 90 K from quality 80 against 100 K: the loop
    // lowers the track bar twice and writes quality 78.
    const std::vector<std::vector<MclSizeVerdict>> wrong = {
        {},                                                         // none at all
        {{80, false, true}, {78, true, false}},                     // a quality skipped
        {{80, false, true}, {79, false, true}},                     // ends before it fits
        {{80, true, false}, {79, true, false}},                     // goes on after it fits
        {{80, false, true}, {79, true, true}},                      // fits and over twice
        {{81, false, true}, {80, false, true}, {79, true, false}},  // starts elsewhere
    };
    for (std::size_t i = 0; i < wrong.size(); ++i) {
        TempDir dir;
        std::string folder = dir.mkdir("F");
        dir.write("F/a.jpg", "x");
        const Job job = fitJob("800", "600", "100", 80);
        ScriptedImageLibrary literalImages;
        literalImages.scriptSizes("a.jpg", 80, {300 * K, 250 * K, 90 * K});
        Outcome literal = literalRun(literalImages, folder, job, dir / "literal/F");
        ScriptedImageLibrary runImages;
        runImages.scriptSizes("a.jpg", 80, {300 * K, 250 * K, 90 * K});
        runImages.verdicts = wrong[i];
        Outcome actual = actualRun(runImages, folder, job, dir / "run");
        expectSameOutcome(literal, actual, "case " + std::to_string(i));
        EXPECT_EQ(actual.finalQuality, 78) << i;
    }
}

// --- Against the literal loop, on real photos --------------------------

class SizeLoopRealPhotos : public ::testing::Test {
  protected:
    void SetUp() override { test::initTestVips(); }

    // The run's loops: the library's literal one, and its fast one on one
    // thread and on two.
    static constexpr SizeLoopOptions kLoops[] = {{.literal = true}, {.threads = 1}, {.threads = 2}};
    static std::string nameOf(const SizeLoopOptions& loop) {
        return loop.literal ? "literal" : "fast" + std::to_string(loop.threads);
    }

    // Every loop's run against the literal one; `work` receives what each
    // loop's library did, by name.
    Outcome compare(const std::string& folder, const Job& job, const std::string& what,
                    std::map<std::string, VipsImageLibrary::SizeLoopWork>* work = nullptr) {
        VipsImageLibrary literalImages;
        Outcome literal = literalRun(literalImages, folder, job, dir / ("literal/" + what));
        Outcome actual;
        for (const SizeLoopOptions& loop : kLoops) {
            VipsImageLibrary runImages;
            runImages.setSizeLoop(loop);
            actual = actualRun(runImages, folder, job, dir / ("run-" + nameOf(loop) + "/" + what));
            expectSameOutcome(literal, actual, what + " " + nameOf(loop));
            if (work != nullptr) {
                (*work)[nameOf(loop)] = runImages.sizeLoopWork();
            }
        }
        return actual;
    }

    TempDir dir;
};

TEST_F(SizeLoopRealPhotos, SameFilesTrackBarAndMessages) {
    struct Case {
        std::string what;
        std::vector<test::JpegRecipe> photos;
        Job job;
    } cases[] = {
        {"steps",
         {{.width = 1200, .height = 900, .quality = 95, .seed = 1},
          {.width = 800, .height = 600, .quality = 95, .seed = 2},
          {.width = 600, .height = 800, .quality = 90, .seed = 3}},
         fitJob("640", "480", "60", 95)},
        {"never_fits", {{.width = 800, .height = 600, .seed = 4}}, fitJob("800", "600", "3", 20)},
        {"below_ten", {{.width = 640, .height = 480, .seed = 5}}, fitJob("640", "480", "5", 7)},
        {"fits_at_start",
         {{.width = 320, .height = 240, .seed = 6}},
         fitJob("640", "480", "500", 85)},
        {"mixed",
         {{.width = 64, .height = 48, .seed = 7},
          {.width = 1400, .height = 1050, .quality = 85, .seed = 8},
          {.width = 300, .height = 200, .grey = true, .seed = 9},
          {.width = 500, .height = 400, .noise = false, .seed = 10}},
         fitJob("700", "700", "40", 90)},
    };
    for (const Case& c : cases) {
        std::string folder = dir.mkdir("src/" + c.what);
        for (std::size_t i = 0; i < c.photos.size(); ++i) {
            test::writeJpeg(folder + "/p" + std::to_string(i) + ".jpg", c.photos[i]);
        }
        std::map<std::string, VipsImageLibrary::SizeLoopWork> work;
        Outcome outcome = compare(folder, c.job, c.what, &work);
        if (c.what == "steps" || c.what == "never_fits") {
            EXPECT_LT(outcome.finalQuality, c.job.quality) << c.what;  // the loop was at work
            // ... and the fast loop found most verdicts without encoding.
            EXPECT_GT(work["literal"].qualities, 8) << c.what;
            for (const char* fast : {"fast1", "fast2"}) {
                EXPECT_EQ(work[fast].qualities, work["literal"].qualities) << c.what;
                EXPECT_LT(work[fast].fullEncodes * 2, work["literal"].fullEncodes)
                    << c.what << " " << fast;
            }
        }
    }
}

// A small photo and a quality at which its encoding, as the run makes it, is
// a whole multiple of `unit` bytes, found by trying; so a limit can be set to
// exactly its size, or to exactly half of it.
struct Boundary {
    test::JpegRecipe recipe;
    int quality = 0;
    std::int64_t size = 0;
};

std::optional<Boundary> findBoundary(const TempDir& dir, std::int64_t unit) {
    VipsImageLibrary images;
    ImageHandle image = images.MclImgCreate();
    const std::string path = dir / "search.jpg";
    for (unsigned seed = 1; seed <= 400; ++seed) {
        test::JpegRecipe recipe{.width = 96, .height = 64, .quality = 95, .seed = seed};
        test::writeJpeg(path, recipe);
        if (images.MclSimpleReadImage(path, 0, image) != MclStatus::Ok ||
            images.MclImgResampleToFit(image, 4000, 4000, 0, 0) != MclStatus::Ok) {
            return std::nullopt;
        }
        for (int quality = 100; quality >= 20; --quality) {
            std::int64_t size = 0;
            if (images.MclImgEncode(image, quality, size) != MclStatus::Ok) {
                return std::nullopt;
            }
            if (size % unit == 0) {
                images.MclImgFree(image);
                return Boundary{recipe, quality, size};
            }
        }
    }
    images.MclImgFree(image);
    return std::nullopt;
}

TEST_F(SizeLoopRealPhotos, RealEncodingsOnTheBoundaries) {
    // An encoding of a multiple of 2 K: with its size as the limit it fits
    // exactly; with half of it, it is exactly twice the limit, too large,
    // but the track bar stays. Met at the start quality, where every loop
    // encodes, and eight qualities further down, which the fast loop
    // reaches by measuring.
    std::optional<Boundary> boundary = findBoundary(dir, 2 * K);
    ASSERT_TRUE(boundary) << "no encoding of a multiple of 2 K found";
    for (int above : {0, 8}) {
        for (int times : {1, 2}) {
            const int start = std::min(100, boundary->quality + above);
            const std::string what = std::string(times == 1 ? "exact_limit" : "ratio_two") +
                                     "_from_" + std::to_string(start);
            std::string folder = dir.mkdir("src/" + what);
            test::writeJpeg(folder + "/b.jpg", boundary->recipe);
            const Job job =
                fitJob("4000", "4000", std::to_string(boundary->size / (times * K)), start);
            Outcome outcome = compare(folder, job, what);
            if (times == 1) {
                EXPECT_LE(static_cast<std::int64_t>(outcome.files["b.jpg"].size()), boundary->size);
                if (start == boundary->quality) {
                    EXPECT_EQ(static_cast<std::int64_t>(outcome.files["b.jpg"].size()),
                              boundary->size);
                    EXPECT_TRUE(outcome.events.empty());
                }
            } else if (start == boundary->quality) {
                EXPECT_TRUE(outcome.events.empty() ||
                            outcome.events.front() !=
                                "quality: " + std::to_string(boundary->quality - 1));
            }
        }
    }
}

// Every photo of a folder of real photographs (the benchmark's, fetched by
// bench/fetch-photos.sh) through the run, with the literal loop and the fast
// one, at the benchmark's size-limited job and at limits that make the loop
// go far down and stop early, and with the photos' metadata kept. Slow
// (every quality of every photo is encoded by the literal loop): run when
// FOTOBATCH_PHOTOS names the folder.
TEST(SizeLoopPhotoFolder, FastLoopGivesTheLiteralLoopsRun) {
    const char* photos = std::getenv("FOTOBATCH_PHOTOS");
    if (photos == nullptr || !std::filesystem::is_directory(photos)) {
        GTEST_SKIP() << "FOTOBATCH_PHOTOS does not name a folder of photos";
    }
    test::initTestVips();
    TempDir dir;
    // The last job keeps the photos' metadata, which counts against the
    // limit.
    Job jobs[] = {
        fitJob("1600", "1200", "150", 90),
        fitJob("800", "600", "25", 95),
        fitJob("1024", "1024", "400", 100),
        fitJob("1600", "1200", "150", 90),
    };
    jobs[3].metadata = MetadataChoice::KeepGps;
    for (const Job& job : jobs) {
        const std::string what = job.widthText + "_" + job.sizeLimitText +
                                 (job.metadata == MetadataChoice::Default ? "" : "_metadata");
        VipsImageLibrary literalImages;
        literalImages.setSizeLoop({.literal = true});
        Outcome literal = actualRun(literalImages, photos, job, dir / ("literal-" + what));
        VipsImageLibrary fastImages;
        fastImages.setSizeLoop({.threads = 2});
        Outcome fast = actualRun(fastImages, photos, job, dir / ("fast-" + what));
        expectSameOutcome(literal, fast, what);
        std::filesystem::remove_all(dir / ("literal-" + what));
        std::filesystem::remove_all(dir / ("fast-" + what));
    }
}

}  // namespace
}  // namespace fb
