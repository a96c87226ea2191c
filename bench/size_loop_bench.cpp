// The size loop on real photos: the fast loop (runJpegSizeLoop) against the
// literal one (encodeBaselineJpeg at every quality tried), for sameness and
// for speed. Every photo is fitted into 1600x1200 as the `limit` job does
// (upright, sRGB, never enlarged), then held in memory.
//
//   size_loop_bench --compare [--starts Q,Q,...] [--limits K,K,...] PHOTO...
//       every verdict, the final quality and the bytes, literal vs fast (as
//       run, and measuring from the start, on one and two threads), and
//       stepping down from 100 to 1 against measuring each quality; prints
//       the differences and a summary line
//   size_loop_bench --time [--starts Q] [--limits K] [--runs N] PHOTO...
//       wall and CPU time per photo of each loop (medians of N interleaved
//       runs), full encodes and qualities tried per photo; --ways 0123 picks
//       the loops (literal, literal on two threads, fast on one, on two)
//
// Limits are in K (1024 bytes). Built with -DFOTOBATCH_BUILD_BENCH=ON.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>
#include <vips/vips8>

#include "JpegEncoder.h"
#include "JpegSizeLoop.h"

namespace {

// The loop's options for a number of threads and where the measuring starts.
fb::JpegSizeLoopOptions loopOptions(int threads, bool measureAfterStart) {
    fb::JpegSizeLoopOptions options;
    options.threads = threads;
    options.measureAfterStart = measureAfterStart;
    return options;
}

using fb::JpegSizeLoopResult;
using vips::VImage;

// One photo held decoded, so that the loops work from memory and no file reading or decoding falls
// into their times. The rows lie in pixels without padding, which is why the callers pass width *
// bands as the stride: a 1600 pixel wide colour photo has 4800 bytes a row, a grey one 1600.
struct Photo {
    std::string path;
    int width = 0;
    int height = 0;
    int bands = 0;
    std::vector<unsigned char> pixels;
};

// Fills photo with 8-bit samples in one or three bands. It returns false on a libvips error, after
// printing it, and also, without a message, when the band count ends up as neither 1 nor 3. A
// 4000x3000 file comes out as 1600x1200, a 3000x4000 one as 900x1200, and an 800x600 one keeps its
// size.
bool load(const std::string& path, Photo& photo) {
    try {
        VImage image = VImage::thumbnail(path.c_str(), 1600,
                                         VImage::option()
                                             ->set("height", 1200)
                                             ->set("size", VIPS_SIZE_DOWN)
                                             ->set("export_profile", "srgb"));
        // One-band grey is left alone so that the encoders are measured on grey input too; other
        // interpretations, CMYK among them, become sRGB.
        if (image.interpretation() != VIPS_INTERPRETATION_B_W) {
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        }
        // An alpha band would make two or four bands, which the check at the end turns down, so it
        // is blended away first.
        if (image.has_alpha()) {
            image = image.flatten();
        }
        image = image.cast(VIPS_FORMAT_UCHAR);
        size_t size = 0;
        // libvips allocates this buffer and leaves it to the caller, so the samples are copied
        // into the photo's own vector and the buffer is released with g_free.
        void* data = image.write_to_memory(&size);
        photo.path = path;
        photo.width = image.width();
        photo.height = image.height();
        photo.bands = image.bands();
        photo.pixels.assign(static_cast<unsigned char*>(data),
                            static_cast<unsigned char*>(data) + size);
        g_free(data);
        return photo.bands == 1 || photo.bands == 3;
    } catch (const vips::VError& error) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.what());
        return false;
    }
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The literal loop with the next lower quality encoded on a second thread
// at the same time, as the image library did before the fast loop.
JpegSizeLoopResult literalOnTwoThreads(const Photo& p, int start, std::int64_t limit) {
    JpegSizeLoopResult result;
    const std::size_t stride = static_cast<std::size_t>(p.width * p.bands);
    auto encode = [&p, stride](int q) {
        return fb::encodeBaselineJpeg(p.pixels.data(), p.width, p.height, p.bands, stride, q);
    };
    int quality = std::clamp(start, 1, 100);
    for (;;) {
        std::future<fb::JpegEncoding> next;
        // No look-ahead without a limit, nor when the next quality would fall below the floor of
        // 10. A start under 10 therefore gets exactly one encode.
        if (limit > 0 && quality - 1 >= 10) {
            next = std::async(std::launch::async, encode, quality - 1);
        }
        fb::JpegEncoding pair[2] = {encode(quality), {}};
        // The second encode is waited for even if the first one turns out to fit, so its cost is
        // part of this loop's time.
        if (next.valid()) {
            pair[1] = next.get();
        }
        // get() has emptied the future by now, so it is pair[1].ok that decides whether the second
        // result is judged. A look-ahead that failed is not judged here: quality has dropped by
        // one, and the next round encodes that quality again on the calling thread.
        for (int i = 0; i < (next.valid() || pair[1].ok ? 2 : 1); ++i, --quality) {
            const fb::JpegEncoding& jpeg = pair[i];
            // Counts only the encodes that are judged. When the first of a pair fits, the second
            // was made for nothing and is not counted.
            ++result.fullEncodes;
            if (!jpeg.ok) {
                result.error = jpeg.error;
                return result;
            }
            const auto verdict =
                fb::jpegSizeVerdict(static_cast<std::int64_t>(jpeg.bytes.size()), limit);
            result.steps.push_back({quality, verdict});
            result.quality = quality;
            result.bytes = jpeg.bytes;
            if (verdict == fb::JpegSizeVerdict::Fits) {
                result.fits = true;
                result.ok = true;
                return result;
            }
            // The floor is reached without fitting: the last bytes stand as the result, with ok
            // set and fits left as it was.
            if (quality - 1 < 10) {
                result.ok = true;
                return result;
            }
        }
    }
}

// Puts a result on one line for the report of a difference, for example "90=over 89=fits final 89
// 150200 bytes". "over2" stands for a verdict that is neither Fits nor TooLarge.
std::string describe(const JpegSizeLoopResult& r) {
    std::string text = r.ok ? "" : "error " + r.error + " ";
    for (const auto& step : r.steps) {
        text += std::to_string(step.quality) + "=" +
                (step.verdict == fb::JpegSizeVerdict::Fits       ? "fits"
                 : step.verdict == fb::JpegSizeVerdict::TooLarge ? "over"
                                                                 : "over2") +
                " ";
    }
    return text + "final " + std::to_string(r.quality) + " " + std::to_string(r.bytes.size()) +
           " bytes";
}

// The meaning of "same" for --compare: equal outcome, error text, final quality and bytes, and the
// same verdicts in the same order. fullEncodes is left out on purpose of the comparison, since the
// loops may reach one result with different numbers of encodes. The step counts are compared
// first, so the index below is valid in both lists.
bool same(const JpegSizeLoopResult& a, const JpegSizeLoopResult& b) {
    if (a.ok != b.ok || a.error != b.error || a.fits != b.fits || a.quality != b.quality ||
        a.bytes != b.bytes || a.steps.size() != b.steps.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.steps.size(); ++i) {
        if (a.steps[i].quality != b.steps[i].quality || a.steps[i].verdict != b.steps[i].verdict) {
            return false;
        }
    }
    return true;
}

// Counts the CPU time of all threads of the process, so the work of a second thread shows up here
// even where it shortens the wall time.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

template <typename Run>
Timing timed(Run&& run) {
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    run();
    const auto wall1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(wall1 - wall0).count(), cpuSeconds() - cpu0};
}

// Takes its own copy, so the caller's values keep their order. With an even count it gives the
// upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Turns a comma-separated list of K into bytes: "150,30" becomes 153600 and 30720. After the last
// comma the length given to substr is larger than what is left, and substr stops at the end of the
// text. A trailing comma adds no item; an item that does not begin with a number makes std::stoll
// throw.
std::vector<std::int64_t> parseLimits(const std::string& text) {
    std::vector<std::int64_t> limits;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t comma = text.find(',', at);
        limits.push_back(std::stoll(text.substr(at, comma - at)) * 1024);
        at = comma == std::string::npos ? text.size() : comma + 1;
    }
    return limits;
}

}  // namespace

// Reads the options, loads all photos, then runs the comparison, the timing or both on the same
// pixels. The exit code is 0 when nothing differed, 1 when a comparison did, and 2 when libvips
// did not start or the call was wrong. Timing alone never sets a failure.
int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) {
        return 2;
    }
    vips_concurrency_set(1);
    bool compare = false;
    bool time = false;
    std::vector<int> starts;
    int runs = 3;
    std::string ways = "0123";  // which loops --time runs, by number
    std::vector<std::int64_t> limits;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--compare") {
            compare = true;
        } else if (arg == "--time") {
            time = true;
        } else if (arg == "--starts" && i + 1 < argc) {
            // The list parser is shared with --limits, so its factor of 1024 is divided out again:
            // "90" comes back as 92160 and is stored as 90.
            for (std::int64_t k : parseLimits(argv[++i])) {
                starts.push_back(static_cast<int>(k / 1024));
            }
        } else if (arg == "--runs" && i + 1 < argc) {
            // At least one run, also when the value is not a number and atoi gives 0, so each
            // median has a value to work on.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--ways" && i + 1 < argc) {
            ways = argv[++i];
        } else if (arg == "--limits" && i + 1 < argc) {
            limits = parseLimits(argv[++i]);
        } else {
            paths.push_back(arg);
        }
    }
    if ((!compare && !time) || paths.empty()) {
        std::fprintf(stderr,
                     "usage: %s --compare|--time [--starts Q,...] [--limits K,...] "
                     "[--runs N] PHOTO...\n",
                     argv[0]);
        return 2;
    }
    if (starts.empty()) {
        starts.push_back(90);
    }
    // Only the timing uses this single start; the comparison goes through the whole list.
    const int start = starts.front();
    if (limits.empty()) {
        // 150 stands first because the timing takes the first limit: with both modes asked for, it
        // still times at 150 K.
        limits = compare ? parseLimits("150,30,60,100,250,400,1000") : parseLimits("150");
    }

    std::vector<Photo> photos;
    for (const std::string& path : paths) {
        Photo photo;
        // A photo that cannot be used is left out and the others go on; the count printed below
        // shows how many remain.
        if (load(path, photo)) {
            photos.push_back(std::move(photo));
        }
    }
    std::printf("%zu photos fitted into 1600x1200\n", photos.size());

    int failures = 0;
    if (compare) {
        int cases = 0;
        for (const Photo& p : photos) {
            const std::size_t stride = static_cast<std::size_t>(p.width * p.bands);
            for (int from : starts) {
                for (std::int64_t limit : limits) {
                    // The literal loop runs once for each start and limit, and its result is the
                    // reference for all four variants of the fast one.
                    const JpegSizeLoopResult literal = fb::runLiteralJpegSizeLoop(
                        p.pixels.data(), p.width, p.height, p.bands, stride, from, limit);
                    for (const fb::JpegSizeLoopOptions& options :
                         {loopOptions(1, false), loopOptions(2, false), loopOptions(1, true),
                          loopOptions(2, true)}) {
                        const JpegSizeLoopResult fast =
                            fb::runJpegSizeLoop(p.pixels.data(), p.width, p.height, p.bands, stride,
                                                from, limit, options);
                        // With one start and the seven default limits this makes 28 cases a photo;
                        // the stepping check below adds one for each quality it visits.
                        ++cases;
                        if (!same(fast, literal)) {
                            ++failures;
                            std::printf(
                                "DIFFERENT %s start %d limit %lld threads %d%s\n"
                                "  literal %s\n  fast    %s\n",
                                baseName(p.path).c_str(), from, static_cast<long long>(limit),
                                options.threads,
                                options.measureAfterStart ? " measuring from the start" : "",
                                describe(literal).c_str(), describe(fast).c_str());
                        }
                    }
                }
            }
            // Stepping down from 100 to 1 against measuring every quality
            // afresh: the same lower bound and exact size, and a stuffing
            // bound that holds.
            {
                fb::PreparedJpeg prepared(p.pixels.data(), p.width, p.height, p.bands, stride, 2);
                fb::JpegSizeSteps steps(prepared, 100);
                // The test comes after the body so that quality 100 is checked before the first
                // step down.
                do {
                    const fb::JpegSize measured = prepared.measure(steps.quality());
                    const fb::JpegSizeBounds bounds = steps.bounds();
                    ++cases;
                    // The exact size is asked of the stepper only at every fifth quality (100, 95,
                    // 90 and so on), so in between it moves on from its bounds alone.
                    const bool exactToo = steps.quality() % 5 == 0;
                    // Both sides must agree on whether the size is valid; if neither is, there are
                    // no numbers to compare. Otherwise the lower bounds must be equal, and lower
                    // plus stuffing must reach the exact size: with lower 1000 and stuffing 20, an
                    // exact size of 1020 passes and 1021 is a difference.
                    if (bounds.valid != measured.valid ||
                        (measured.valid && (bounds.lower != measured.lower ||
                                            bounds.lower + bounds.stuffing < measured.exact ||
                                            (exactToo && steps.exactSize() != measured.exact)))) {
                        ++failures;
                        std::printf(
                            "DIFFERENT %s stepping at %d: lower %lld/%lld, stuffing "
                            "bound %lld, exact %lld\n",
                            baseName(p.path).c_str(), steps.quality(),
                            static_cast<long long>(bounds.lower),
                            static_cast<long long>(measured.lower),
                            static_cast<long long>(bounds.stuffing),
                            static_cast<long long>(measured.exact));
                    }
                } while (steps.step());
            }
            std::printf("%-40s %5dx%-5d checked\n", baseName(p.path).c_str(), p.width, p.height);
            // Shows progress photo by photo even when the output goes to a pipe or a file, where
            // stdout is buffered.
            std::fflush(stdout);
        }
        std::printf("compare: %d cases, %d different\n", cases, failures);
    }

    if (time) {
        const std::int64_t limit = limits.front();
        // One photo's figures, indexed by way in the order of names below. The times gain an entry
        // with every run, while encodes and steps are overwritten and end up holding the last
        // values.
        struct Row {
            std::vector<double> wall[4], cpu[4];
            int encodes[4] = {};
            int steps = 0;
        };
        const char* names[4] = {"literal", "literal 2 threads", "fast 1 thread", "fast 2 threads"};
        std::vector<Row> rows(photos.size());
        // The runs are the outer loop and the ways the inner one, so a slow spell of the machine
        // is spread over the loops compared instead of falling on one of them.
        for (int run = 0; run < runs; ++run) {
            for (std::size_t n = 0; n < photos.size(); ++n) {
                const Photo& p = photos[n];
                const std::size_t stride = static_cast<std::size_t>(p.width * p.bands);
                for (int way = 0; way < 4; ++way) {
                    if (ways.find(static_cast<char>('0' + way)) == std::string::npos) {
                        // A way that was not picked gets zeros, which keeps its column in the
                        // table at 0.0 and leaves it out of the ratios at the end.
                        rows[n].wall[way].push_back(0);
                        rows[n].cpu[way].push_back(0);
                        continue;
                    }
                    // Declared outside the timed call so that its counts can be read afterwards
                    // and freeing its bytes is not timed.
                    JpegSizeLoopResult result;
                    const Timing t = timed([&] {
                        switch (way) {
                            case 0:
                                result =
                                    fb::runLiteralJpegSizeLoop(p.pixels.data(), p.width, p.height,
                                                               p.bands, stride, start, limit);
                                break;
                            case 1:
                                result = literalOnTwoThreads(p, start, limit);
                                break;
                            default: {
                                // Only the thread count is set; where the measuring starts is left
                                // at the loop's default, while the comparison tries both settings.
                                fb::JpegSizeLoopOptions options;
                                options.threads = way == 2 ? 1 : 2;
                                result =
                                    fb::runJpegSizeLoop(p.pixels.data(), p.width, p.height, p.bands,
                                                        stride, start, limit, options);
                            }
                        }
                    });
                    rows[n].wall[way].push_back(t.wall);
                    rows[n].cpu[way].push_back(t.cpu);
                    rows[n].encodes[way] = result.fullEncodes;
                    rows[n].steps = static_cast<int>(result.steps.size());
                }
            }
        }
        std::printf("start quality %d, limit %lld K, medians of %d runs; ms per photo, wall/CPU\n",
                    start, static_cast<long long>(limit / 1024), runs);
        std::printf("%-36s %5s  %13s %13s %13s %13s  %s\n", "photo", "tried", names[0], names[1],
                    names[2], names[3], "encodes (literal, fast)");
        // Sums over the photos of their median milliseconds: wall time in [way][0], CPU time in
        // [way][1].
        double total[4][2] = {};
        int encodes[2] = {};
        int steps = 0;
        for (std::size_t n = 0; n < photos.size(); ++n) {
            const Row& r = rows[n];
            std::printf("%-36.36s %5d ", baseName(photos[n].path).c_str(), r.steps);
            for (int way = 0; way < 4; ++way) {
                const double wall = median(r.wall[way]) * 1000, cpu = median(r.cpu[way]) * 1000;
                total[way][0] += wall;
                total[way][1] += cpu;
                std::printf(" %6.1f/%6.1f", wall, cpu);
            }
            // The encode counts come from way 0 and way 2, the literal loop and the fast one on
            // one thread; the two-thread ways have no column for theirs.
            std::printf("  %d, %d\n", r.encodes[0], r.encodes[2]);
            encodes[0] += r.encodes[0];
            encodes[1] += r.encodes[2];
            steps += r.steps;
        }
        // At least 1, so that the means do not divide by zero when no photo could be loaded.
        const double count = static_cast<double>(std::max<std::size_t>(photos.size(), 1));
        std::printf("%-36s %5.1f ", "mean per photo", steps / count);
        for (int way = 0; way < 4; ++way) {
            std::printf(" %6.1f/%6.1f", total[way][0] / count, total[way][1] / count);
        }
        std::printf("  %.2f, %.2f\n", encodes[0] / count, encodes[1] / count);
        for (int way = 1; way < 4; ++way) {
            // Needs times for both the literal loop and this way. Above 1 means faster than
            // literal: 300 ms against 100 ms prints 3.00x. The CPU ratio can fall below 1 where a
            // second thread does work that is thrown away.
            if (total[0][0] > 0 && total[way][0] > 0) {
                std::printf("%s: %.2fx as fast as the literal loop in wall time, %.2fx in CPU\n",
                            names[way], total[0][0] / total[way][0], total[0][1] / total[way][1]);
            }
        }
    }
    vips_shutdown();
    return failures == 0 ? 0 : 1;
}
