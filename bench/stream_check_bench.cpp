// The check of a JPEG's compressed data (checkJpegStream) on real photos,
// for speed: every file is read into memory once, then the whole set is
// checked N times and the CPU time of each pass is measured; and, as the
// yardstick, libjpeg-turbo's own entropy decode of the same photos
// (jpeg_read_coefficients), which a decode from kept coefficients spares.
//
//   stream_check_bench [--runs N] [--keep D] PHOTO...
//       CPU milliseconds per megabyte of compressed data (median, fastest
//       and slowest pass) and megabytes per CPU second, for the check and
//       for libjpeg-turbo, and every photo that does not pass. --keep D:
//       the check keeps the coefficients a decode at 1/D reads, as a run
//       does when it decodes at that scale.
//
// CPU time, not wall time: the figure is meant to hold on a shared machine.
// Built with -DFOTOBATCH_BUILD_BENCH=ON.
#include <time.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "JpegStreamCheck.h"

namespace {

struct Photo {
    std::string path;
    std::vector<unsigned char> bytes;
    int keep = 0;  // the scale whose coefficients the check keeps (--keep)
};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int usage() {
    std::fprintf(stderr, "usage: stream_check_bench [--runs N] [--keep D] PHOTO...\n");
    return 2;
}

struct Escape {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void escape(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Escape*>(cinfo->err)->jump, 1);
}

// libjpeg-turbo's entropy decode of the whole photo into its coefficients.
bool readCoefficients(const std::vector<unsigned char>& bytes) {
    jpeg_decompress_struct cinfo{};
    Escape errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = escape;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_read_coefficients(&cinfo);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

void report(const char* what, int runs, double megabytes,
            const std::function<unsigned long()>& pass) {
    std::vector<double> msPerMb;
    unsigned long passed = 0;
    for (int run = 0; run < runs; ++run) {
        const double start = cpuSeconds();
        passed += pass();
        msPerMb.push_back((cpuSeconds() - start) * 1000 / megabytes);
    }
    const double middle = median(msPerMb);
    std::printf(
        "%-34s CPU ms per MB: median %.3f, fastest %.3f, slowest %.3f; %.1f MB per CPU "
        "second (%lu passed)\n",
        what, middle, *std::min_element(msPerMb.begin(), msPerMb.end()),
        *std::max_element(msPerMb.begin(), msPerMb.end()), 1000 / middle, passed);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    int keep = 0;
    std::vector<Photo> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            if (runs < 1) {
                return usage();
            }
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = std::atoi(argv[++i]);
            if (keep != 1 && keep != 2 && keep != 4 && keep != 8) {
                return usage();
            }
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            std::ifstream in(arg, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "%s: cannot be read\n", arg.c_str());
                return 1;
            }
            photos.push_back(
                {arg, {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
        }
    }
    if (photos.empty()) {
        return usage();
    }
    double megabytes = 0;
    for (Photo& photo : photos) {
        megabytes += static_cast<double>(photo.bytes.size()) / 1e6;
        photo.keep = keep;
        const fb::JpegStreamCheck check = fb::checkJpegStream(photo.bytes);
        if (check.status != fb::JpegStatus::Ok) {
            std::printf("%s: does not pass: %s at %zu\n", photo.path.c_str(), check.fault,
                        check.offset);
        }
    }
    std::printf("%zu photos, %.1f MB, %d runs\n", photos.size(), megabytes, runs);
    const std::string checkName =
        keep == 0 ? "check" : "check keeping 1/" + std::to_string(keep) + "'s";
    report(checkName.c_str(), runs, megabytes, [&photos] {
        unsigned long passed = 0;
        for (const Photo& photo : photos) {
            fb::JpegCoefficients kept;
            kept.scale = photo.keep;
            passed += fb::checkJpegStream(photo.bytes, nullptr, photo.keep != 0 ? &kept : nullptr)
                                  .status == fb::JpegStatus::Ok
                          ? 1
                          : 0;
        }
        return passed;
    });
    report("libjpeg-turbo jpeg_read_coefficients", runs, megabytes, [&photos] {
        unsigned long passed = 0;
        for (const Photo& photo : photos) {
            passed += readCoefficients(photo.bytes) ? 1 : 0;
        }
        return passed;
    });
    return 0;
}
