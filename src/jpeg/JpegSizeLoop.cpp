// The size loop itself: the literal loop, one encodeBaselineJpeg per
// quality, and the fast one, which encodes the start quality (and a few more
// when the file is only a little above the limit) as the literal loop does,
// then prepares the picture once (JpegPreparedPicture.cpp) and measures each
// lower quality (JpegHuffmanStats.cpp), stepping down (JpegSizeSteps.cpp)
// once it is far from the limit, until a quality fits; the bytes of that one
// are encoded by libjpeg and checked against the size measured.
#include "JpegSizeLoop.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

namespace fb {
namespace {

constexpr int kLowestLoopQuality = 10;

// The stuffed zero bytes of a finished file: one after every 0xFF of the
// entropy-coded data, which runs from the end of the SOS segment to EOI.
std::int64_t stuffedBytes(std::span<const unsigned char> jpeg) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        const bool scan = jpeg[at + 1] == 0xDA;
        at += 2 + length;
        if (scan) {
            std::int64_t stuffed = 0;
            for (std::size_t i = at; i + 3 < jpeg.size(); ++i) {
                stuffed += jpeg[i] == 0xFF && jpeg[i + 1] == 0x00;
            }
            return stuffed;
        }
    }
    return -1;
}

int coresAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return CPU_COUNT(&set);
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool moreThanTwice(std::int64_t size, std::int64_t limit) {
    return static_cast<double>(size) / static_cast<double>(limit) > 2.0;
}

}  // namespace

JpegSizeVerdict jpegSizeVerdict(std::int64_t size, std::int64_t limitBytes) {
    if (limitBytes <= 0 || size <= limitBytes) {
        return JpegSizeVerdict::Fits;
    }
    return moreThanTwice(size, limitBytes) ? JpegSizeVerdict::MoreThanTwice
                                           : JpegSizeVerdict::TooLarge;
}

JpegSizeLoopResult runLiteralJpegSizeLoop(const unsigned char* pixels, int width, int height,
                                          int bands, std::size_t stride, int startQuality,
                                          std::int64_t limitBytes,
                                          std::span<const JpegSegment> segments) {
    JpegSizeLoopResult result;
    int quality = std::clamp(startQuality, 1, 100);
    for (;;) {
        JpegEncoding jpeg = encodeBaselineJpeg(pixels, width, height, bands, stride, quality,
                                               HuffmanPasses::Auto, segments);
        ++result.fullEncodes;
        if (!jpeg.ok) {
            result.error = jpeg.error;
            result.bytes.clear();
            return result;
        }
        const auto size = static_cast<std::int64_t>(jpeg.bytes.size());
        const JpegSizeVerdict verdict = jpegSizeVerdict(size, limitBytes);
        result.steps.push_back({quality, verdict});
        result.quality = quality;
        result.bytes = std::move(jpeg.bytes);
        if (verdict == JpegSizeVerdict::Fits) {
            result.fits = true;
            break;
        }
        if (--quality < kLowestLoopQuality) {
            break;
        }
    }
    result.ok = true;
    return result;
}

namespace {

// The prepared picture holds its coefficients and, stepping, their
// quantised values and lists: about 12 bytes a pixel. Beyond this the
// literal loop, which holds one encode's worth at a time, is the safer.
constexpr std::int64_t kFastLoopMostPixels = 25'000'000;
constexpr std::uint64_t kFastLoopBytesPerPixel = 12;

// The bytes of an encode without segments with them inserted, where the
// encoder writes them.
EncodedBytes withSegmentsEncoded(const EncodedBytes& jpeg, std::span<const JpegSegment> segments) {
    if (segments.empty()) {
        return EncodedBytes(jpeg);
    }
    const std::vector<unsigned char> joined = withSegments(jpeg.bytes(), segments);
    auto* data = static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(joined.size(), 1)));
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(data, joined.data(), joined.size());
    return EncodedBytes(data, joined.size());
}

JpegSizeLoopResult fastLoop(const unsigned char* pixels, int width, int height, int bands,
                            std::size_t stride, int startQuality, std::int64_t limitBytes,
                            JpegSizeLoopOptions options) {
    auto literal = [&] {
        return runLiteralJpegSizeLoop(pixels, width, height, bands, stride, startQuality,
                                      limitBytes, options.segments);
    };
    // Measured sizes are the picture's alone; the segments add their bytes.
    const auto extra = static_cast<std::int64_t>(segmentFileBytes(options.segments));
    int quality = std::clamp(startQuality, 1, 100);
    if (limitBytes <= 0 || quality < kLowestLoopQuality + 1) {
        return literal();  // one encode, whatever it gives
    }
    if (static_cast<std::int64_t>(width) * height > kFastLoopMostPixels) {
        return literal();
    }
    const int threads =
        options.threads > 0 ? std::min(options.threads, 2) : std::min(coresAvailable(), 2);
    // The start quality is encoded by the encoder itself: a photo that fits
    // at once (the common case) costs one encode, as in the literal loop.
    // The picture is prepared only for a loop that goes on. (Preparing it
    // meanwhile on the second core was tried: it saved a few milliseconds
    // when that core was free and cost as many when it was not.)
    JpegSizeLoopResult result;
    // Encodes `quality` as the literal loop does and records its verdict;
    // true when the loop ends there (the file fits, the next quality would
    // be below 10, or the encoder failed).
    auto encodeLiterally = [&] {
        JpegEncoding jpeg = encodeBaselineJpeg(pixels, width, height, bands, stride, quality,
                                               HuffmanPasses::Auto, options.segments);
        ++result.fullEncodes;
        if (!jpeg.ok) {
            result.error = jpeg.error;
            result.bytes.clear();
            return true;
        }
        const JpegSizeVerdict verdict =
            jpegSizeVerdict(static_cast<std::int64_t>(jpeg.bytes.size()), limitBytes);
        result.steps.push_back({quality, verdict});
        result.quality = quality;
        result.bytes = std::move(jpeg.bytes);
        if (verdict == JpegSizeVerdict::Fits) {
            result.fits = true;
            return true;
        }
        return quality - 1 < kLowestLoopQuality;
    };
    // A file just above the limit is likely to fit within a few steps:
    // those are encoded as they come. Further down, the prepared picture
    // takes over.
    constexpr double kNearLimit = 1.15;
    constexpr int kMostEncodedFirst = 4;
    for (;;) {
        if (encodeLiterally()) {
            result.ok = result.error.empty();
            return result;
        }
        if (options.measureAfterStart ||
            static_cast<double>(result.bytes.size()) >
                kNearLimit * static_cast<double>(limitBytes) ||
            result.fullEncodes >= kMostEncodedFirst) {
            break;
        }
        --quality;
    }
    if (options.beforePreparing) {
        options.beforePreparing();
    }
    PreparedJpeg prepared(pixels, width, height, bands, stride, threads);
    if (!prepared.ok()) {
        return literal();  // whatever the literal loop says about this picture is the answer
    }
    int bytesQuality = quality;
    --quality;
    // What is known of the size of the last quality tried.
    std::int64_t lower = -1;
    std::int64_t exact = -1;
    // Encodes `q` for its bytes: false when libjpeg fails (as the literal
    // loop would on that encode) or `mismatch` when the bytes do not have
    // the size measured for them.
    auto emit = [&](int q, bool& mismatch) {
        JpegEncoding jpeg = prepared.encode(q);
        ++result.fullEncodes;
        if (!jpeg.ok) {
            result.error = jpeg.error;
            result.bytes.clear();
            return false;
        }
        const auto size = static_cast<std::int64_t>(jpeg.bytes.size()) + extra;
        if ((exact >= 0 && size != exact) ||
            (lower >= 0 && size != lower + stuffedBytes(jpeg.bytes.bytes()))) {
            mismatch = true;
            return false;
        }
        result.bytes = options.segments.empty() ? std::move(jpeg.bytes)
                                                : withSegmentsEncoded(jpeg.bytes, options.segments);
        bytesQuality = q;
        return true;
    };
    const std::int64_t twice = limitBytes > std::numeric_limits<std::int64_t>::max() / 2
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : 2 * limitBytes;
    // Qualities are measured whole while the file is within 20 % of the
    // limit (a few more steps, at 2 to 5 % a step) and for at most six;
    // further away, stepping down pays for setting it up (about four
    // measures' worth).
    constexpr double kFarFromLimit = 1.2;
    constexpr int kMostMeasured = 6;
    int measured = 0;
    std::optional<JpegSizeSteps> steps;
    bool stepping = true;
    for (;;) {
        JpegSizeVerdict verdict = JpegSizeVerdict::Fits;
        lower = exact = -1;
        bool valid = true;
        if (steps) {
            const JpegSizeBounds bounds = steps->bounds();
            valid = bounds.valid;
            if (valid) {
                lower = bounds.lower + extra;
                if (moreThanTwice(lower, limitBytes)) {
                    verdict = JpegSizeVerdict::MoreThanTwice;
                    ++result.boundedOnly;
                } else if (lower > limitBytes &&
                           !moreThanTwice(lower + bounds.stuffing, limitBytes)) {
                    verdict = JpegSizeVerdict::TooLarge;
                    ++result.boundedOnly;
                } else {
                    exact = steps->exactSize() + extra;
                    verdict = jpegSizeVerdict(exact, limitBytes);
                    ++result.counted;
                }
            }
        } else {
            JpegSize measured = prepared.measure(quality, twice - extra);
            if (measured.valid && measured.exact < 0 &&
                !moreThanTwice(measured.lower + extra, limitBytes)) {
                measured = prepared.measure(quality);
            }
            valid = measured.valid;
            if (valid) {
                lower = measured.lower + extra;
                exact = measured.exact < 0 ? -1 : measured.exact + extra;
                if (exact < 0) {
                    verdict = JpegSizeVerdict::MoreThanTwice;
                    ++result.boundedOnly;
                } else {
                    verdict = jpegSizeVerdict(exact, limitBytes);
                    ++result.counted;
                }
            }
        }
        if (!valid) {
            // libjpeg refuses this quality (a coefficient out of range); let
            // it say so, as it would in the literal loop.
            bool mismatch = false;
            if (!emit(quality, mismatch)) {
                return mismatch ? literal() : result;
            }
            verdict = jpegSizeVerdict(static_cast<std::int64_t>(result.bytes.size()), limitBytes);
        }
        result.steps.push_back({quality, verdict});
        result.quality = quality;
        if (verdict == JpegSizeVerdict::Fits) {
            result.fits = true;
            break;
        }
        if (--quality < kLowestLoopQuality) {
            break;
        }
        if (steps) {
            steps->step();
        } else if (stepping &&
                   (++measured >= kMostMeasured ||
                    static_cast<double>(lower) > kFarFromLimit * static_cast<double>(limitBytes))) {
            steps.emplace(prepared, quality);
            if (!steps->usable()) {
                steps.reset();
                stepping = false;
            }
        }
    }
    if (bytesQuality != result.quality) {
        bool mismatch = false;
        if (!emit(result.quality, mismatch)) {
            if (mismatch) {
                // The measured size is not libjpeg's: this encoder no longer
                // matches the library it imitates, and the literal loop is
                // the one to trust.
                return literal();
            }
            // The literal loop fails on this encode, before its verdict.
            result.steps.pop_back();
            result.quality = result.steps.empty() ? 0 : result.steps.back().quality;
            result.fits = false;
            return result;
        }
    }
    result.ok = true;
    return result;
}

}  // namespace

std::uint64_t jpegSizeLoopBytes(int width, int height, int bands) {
    const auto pixels = static_cast<std::uint64_t>(std::max(width, 0)) *
                        static_cast<std::uint64_t>(std::max(height, 0));
    // The bytes of the last encode kept (well under half the picture's),
    // beside libjpeg's coefficient buffer while it encodes, or beside the
    // prepared picture once the loop measures.
    const std::uint64_t encoded = pixels * static_cast<std::uint64_t>(bands) / 2;
    const std::uint64_t coefficients =
        std::min<std::uint64_t>(coefficientBufferBytes(width, height, bands), kOnePassLimitBytes);
    if (static_cast<std::int64_t>(pixels) > kFastLoopMostPixels) {
        return encoded + coefficients;
    }
    return encoded + std::max(kFastLoopBytesPerPixel * pixels, coefficients);
}

JpegSizeLoopResult runJpegSizeLoop(const unsigned char* pixels, int width, int height, int bands,
                                   std::size_t stride, int startQuality, std::int64_t limitBytes,
                                   JpegSizeLoopOptions options) {
    try {
        return fastLoop(pixels, width, height, bands, stride, startQuality, limitBytes, options);
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {  // no thread to be had
    }
    // The literal loop needs less memory and one thread.
    return runLiteralJpegSizeLoop(pixels, width, height, bands, stride, startQuality, limitBytes,
                                  options.segments);
}

}  // namespace fb
