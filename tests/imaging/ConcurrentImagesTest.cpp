// Several images at work at once, each on its own thread, as a run's workers
// use them: every photo comes out as it does alone, and the memory they hold
// together stays within the library's limits, the image made first going
// first when there is not room for all.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "JpegFactory.h"
#include "TempDir.h"
#include "VipsImageLibrary.h"

namespace fb {
namespace {

using test::JpegRecipe;
using test::TempDir;

struct Job {
    bool turn = false;   // turned at full size, or fitted and size-limited
    std::string source;  // in
    std::string out;     // the written file
};

// Read, then turned or fitted, then encoded to a limit (fitted) or at 80.
MclStatus work(VipsImageLibrary& library, ImageHandle h, const Job& job) {
    MclStatus status = library.MclSimpleReadImage(job.source, 0, h);
    if (status == MclStatus::Ok) {
        status =
            job.turn ? library.MclImgRotate(h, 1) : library.MclImgResampleToFit(h, 500, 400, 0, 0);
    }
    if (status == MclStatus::Ok && job.turn) {
        std::int64_t size = 0;
        status = library.MclImgEncode(h, 80, size);
    } else if (status == MclStatus::Ok) {
        std::vector<MclSizeVerdict> verdicts;
        status = library.MclImgEncodeToLimit(h, 95, 20 * 1024, verdicts);
    }
    return status;
}

TEST(ConcurrentImages, SameBytesAsAloneAndMemoryWithinTheLimits) {
    test::initTestVips();
    TempDir dir;
    std::vector<Job> jobs;
    for (unsigned i = 0; i < 8; ++i) {
        Job job;
        job.turn = i % 2 == 1;
        job.source = test::writeJpeg(
            dir / ("p" + std::to_string(i) + ".jpg"),
            JpegRecipe{.width = 1200, .height = 900, .progressive = i % 3 == 0, .seed = i + 1});
        jobs.push_back(job);
    }
    // Alone: one library, one image at a time.
    std::vector<std::string> alone;
    std::uint64_t mostAlone = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        VipsImageLibrary library;
        ImageHandle h = library.MclImgCreate();
        ASSERT_EQ(work(library, h, jobs[i]), MclStatus::Ok);
        const std::string out = dir / ("alone" + std::to_string(i) + ".jpg");
        ASSERT_EQ(library.MclImgWriteEncoded(h, out), MclStatus::Ok);
        library.MclImgFree(h);
        alone.push_back(test::readFile(out));
        mostAlone = std::max(mostAlone, library.peakBytesHeld());
    }
    // Three threads at once, with room for all, and with room for the first
    // image only (the others wait their turn).
    for (std::uint64_t others : {std::uint64_t{256} << 20, std::uint64_t{1}}) {
        SCOPED_TRACE(others);
        VipsImageLibrary library({.readAheadBytes = others});
        library.setSizeLoop({.threads = 1});
        std::vector<ImageHandle> handles;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            handles.push_back(library.MclImgCreate());  // in the run's order
        }
        std::vector<std::promise<MclStatus>> done(jobs.size());
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = t; i < jobs.size(); i += 3) {
                    done[i].set_value(work(library, handles[i], jobs[i]));
                }
            });
        }
        // Written and freed in order, as the run does.
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            ASSERT_EQ(done[i].get_future().get(), MclStatus::Ok) << i;
            const std::string out = dir / ("together" + std::to_string(i) + ".jpg");
            ASSERT_EQ(library.MclImgWriteEncoded(handles[i], out), MclStatus::Ok);
            library.MclImgFree(handles[i]);
            EXPECT_TRUE(test::readFile(out) == alone[i]) << "photo " << i;
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        if (others == 1) {
            // One image at work at a time, besides what finished ones keep.
            EXPECT_LE(library.peakBytesHeld(), mostAlone + 3 * (1u << 20));
        }
    }
}

}  // namespace
}  // namespace fb
