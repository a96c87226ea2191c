#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "JpegEncoder.h"
#include "JpegSegments.h"
#include "JpegSizeLoop.h"

namespace fb {
namespace {

// The loop's options for a number of threads and where the measuring starts.
JpegSizeLoopOptions loopOptions(int threads, bool measureAfterStart) {
    JpegSizeLoopOptions options;
    options.threads = threads;
    options.measureAfterStart = measureAfterStart;
    return options;
}

// A picture in memory as the image library hands it to the encoder.
struct Picture {
    std::string name;
    int width = 0;
    int height = 0;
    int bands = 3;
    std::size_t stride = 0;
    std::vector<unsigned char> pixels;
};

// Shown by name in test listings.
void PrintTo(const Picture& picture, std::ostream* out) {
    *out << picture.name;
}

enum class Content { Noise, Smooth, Photo, Stripes };

// Rows a little further apart than the pixels need, as a picture cut from a
// larger one is laid out.
Picture makePicture(Content content, int width, int height, int bands, unsigned seed = 1) {
    Picture p;
    p.width = width;
    p.height = height;
    p.bands = bands;
    p.stride = static_cast<std::size_t>(width * bands + 5);
    p.pixels.assign(p.stride * static_cast<std::size_t>(height), 0);
    std::uint32_t state = seed * 2654435761u + 12345u;
    auto random = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < bands; ++c) {
                int v = 0;
                switch (content) {
                    case Content::Noise:
                        v = static_cast<int>(random());
                        break;
                    case Content::Smooth:
                        v = (x * 255 / std::max(1, width - 1) + y * 97 / std::max(1, height) +
                             c * 60) %
                            256;
                        break;
                    case Content::Photo: {
                        // Gradients, a few hard edges and some grain.
                        double base = 120 + 80 * std::sin(x * 0.05 + c) * std::cos(y * 0.07);
                        if ((x / 23 + y / 17) % 3 == 0) {
                            base = 230 - c * 40;
                        }
                        if ((x - width / 2) * (x - width / 2) +
                                (y - height / 3) * (y - height / 3) <
                            (width * height) / 20) {
                            base = 30 + c * 50;
                        }
                        v = static_cast<int>(base) + static_cast<int>(random() % 25) - 12;
                        break;
                    }
                    case Content::Stripes:
                        v = ((x + y) % 2 == 0) ^ ((x / 4) % 2 == 0) ? 255 : 0;
                        break;
                }
                p.pixels[static_cast<std::size_t>(y) * p.stride +
                         static_cast<std::size_t>(x * bands + c)] =
                    static_cast<unsigned char>(std::clamp(v, 0, 255));
            }
        }
    }
    p.name = std::to_string(width) + "x" + std::to_string(height) + (bands == 1 ? " grey" : "") +
             " content " + std::to_string(static_cast<int>(content));
    return p;
}

JpegEncoding reference(const Picture& p, int quality) {
    return encodeBaselineJpeg(p.pixels.data(), p.width, p.height, p.bands, p.stride, quality);
}

// The stuffed zero bytes of a JPEG file (after each 0xFF of its scan data),
// counted independently of the encoder's own count: the scan starts after
// the SOS segment and ends at EOI.
std::int64_t countStuffing(std::span<const unsigned char> jpeg) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const unsigned marker = jpeg[at + 1];
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        at += 2 + length;
        if (marker == 0xDA) {
            break;
        }
    }
    std::int64_t stuffed = 0;
    for (std::size_t i = at; i + 2 < jpeg.size(); ++i) {
        stuffed += jpeg[i] == 0xFF && jpeg[i + 1] == 0x00;
    }
    return stuffed;
}

// Every stored quantisation-table entry (1..255) and every value the 16-bit
// DCT stage can hold: the reciprocal multiplication must give the rounded
// division libjpeg documents, on the scalar path and on the block path.
TEST(JpegSizeLoop, ReciprocalQuantisationEqualsRoundedDivisionEverywhere) {
    long long scalarMismatches = 0;
    long long blockMismatches = 0;
    for (int quantval = 1; quantval <= 255; ++quantval) {
        const int divisor = quantval * 8;
        auto divided = [divisor](int v) {
            const int q = (std::abs(v) + divisor / 2) / divisor;
            return v < 0 ? -q : q;
        };
        for (int v = -32767; v <= 32767; ++v) {
            scalarMismatches += jpegdetail::quantise(v, quantval) != divided(v);
        }
        // Through the block path with a different entry in every lane.
        std::uint16_t quantvals[64];
        for (int i = 0; i < 64; ++i) {
            quantvals[i] = static_cast<std::uint16_t>((quantval + i * 37) % 255 + 1);
        }
        std::int16_t values[64];
        std::int16_t out[64];
        for (int start = -32767; start <= 32767; start += 64) {
            for (int i = 0; i < 64; ++i) {
                values[i] = static_cast<std::int16_t>(std::min(start + i, 32767));
            }
            const std::uint64_t nonzero = jpegdetail::quantiseBlock(values, quantvals, out);
            for (int i = 0; i < 64; ++i) {
                const int d = quantvals[i] * 8;
                const int q = (std::abs(values[i]) + d / 2) / d;
                const int expected = values[i] < 0 ? -q : q;
                blockMismatches += out[i] != expected;
                blockMismatches += ((nonzero >> i) & 1) != (expected != 0 ? 1u : 0u);
            }
        }
    }
    EXPECT_EQ(scalarMismatches, 0);
    EXPECT_EQ(blockMismatches, 0);
}

// Every RGB colour converts as jccolor.c's tables add up.
TEST(JpegSizeLoop, ColourConversionMatchesLibjpegsTablesForEveryColour) {
    auto fix = [](double x) { return static_cast<std::int32_t>(x * 65536 + 0.5); };
    std::int32_t table[8][256];
    for (std::int32_t i = 0; i < 256; ++i) {
        table[0][i] = fix(0.29900) * i;
        table[1][i] = fix(0.58700) * i;
        table[2][i] = fix(0.11400) * i + (1 << 15);
        table[3][i] = -fix(0.16874) * i;
        table[4][i] = -fix(0.33126) * i;
        table[5][i] = fix(0.50000) * i + (128 << 16) + (1 << 15) - 1;
        table[6][i] = -fix(0.41869) * i;
        table[7][i] = -fix(0.08131) * i;
    }
    constexpr int kRow = 4096 + 5;  // not a multiple of the SIMD width
    std::vector<unsigned char> rgb(3 * kRow);
    std::vector<std::uint8_t> y(kRow), cb(kRow), cr(kRow);
    long long mismatches = 0;
    for (std::uint32_t first = 0; first < (1u << 24); first += kRow) {
        const int count = static_cast<int>(std::min<std::uint32_t>(kRow, (1u << 24) - first));
        for (int i = 0; i < count; ++i) {
            const std::uint32_t colour = first + static_cast<std::uint32_t>(i);
            rgb[3 * i] = static_cast<unsigned char>(colour >> 16);
            rgb[3 * i + 1] = static_cast<unsigned char>(colour >> 8);
            rgb[3 * i + 2] = static_cast<unsigned char>(colour);
        }
        jpegdetail::convertRgb(rgb.data(), count, y.data(), cb.data(), cr.data());
        for (int i = 0; i < count; ++i) {
            const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            mismatches += y[i] != ((table[0][r] + table[1][g] + table[2][b]) >> 16);
            mismatches += cb[i] != ((table[3][r] + table[4][g] + table[5][b]) >> 16);
            mismatches += cr[i] != ((table[5][r] + table[6][g] + table[7][b]) >> 16);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The DCT in use gives jfdctint.c's results on random blocks and on the
// extremes (flat black and white, hard stripes and checks).
TEST(JpegSizeLoop, ForwardDctMatchesTheCArithmetic) {
    std::vector<std::array<std::uint8_t, 64>> blocks;
    std::uint32_t state = 7;
    for (int n = 0; n < 20000; ++n) {
        std::array<std::uint8_t, 64> block{};
        const int kind = n % 4;
        for (int i = 0; i < 64; ++i) {
            state = state * 1664525u + 1013904223u;
            const auto random = static_cast<std::uint8_t>(state >> 24);
            block[static_cast<std::size_t>(i)] =
                kind == 0   ? random
                : kind == 1 ? (random & 0x80 ? 255 : 0)
                : kind == 2 ? static_cast<std::uint8_t>(((i % 8 + i / 8 + n) % 2) * 255)
                            : static_cast<std::uint8_t>((random % 3) * 127);
        }
        blocks.push_back(block);
    }
    for (int value : {0, 255, 128, 1}) {
        std::array<std::uint8_t, 64> flat{};
        flat.fill(static_cast<std::uint8_t>(value));
        blocks.push_back(flat);
    }
    int mismatches = 0;
    for (const auto& block : blocks) {
        std::int16_t fast[64], plain[64];
        jpegdetail::forwardDct(block.data(), 8, fast);
        jpegdetail::forwardDctReference(block.data(), 8, plain);
        mismatches += !std::equal(fast, fast + 64, plain);
    }
    EXPECT_EQ(mismatches, 0);
}

// The bytes of every quality 1..100 are libjpeg's own, the measured size is
// theirs, and the lower bound misses only the stuffed bytes.
TEST(JpegSizeLoop, EveryQualityGivesTheEncodersBytes) {
    const std::vector<Picture> pictures = {
        makePicture(Content::Noise, 37, 29, 3),   makePicture(Content::Smooth, 50, 41, 3),
        makePicture(Content::Photo, 97, 71, 3),   makePicture(Content::Photo, 32, 16, 3),
        makePicture(Content::Noise, 23, 17, 1),   makePicture(Content::Photo, 41, 9, 1),
        makePicture(Content::Noise, 1, 1, 3),     makePicture(Content::Noise, 1, 1, 1),
        makePicture(Content::Photo, 7, 9, 3),     makePicture(Content::Stripes, 40, 24, 3),
        makePicture(Content::Stripes, 17, 33, 1),
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        for (int threads : {1, 2}) {
            PreparedJpeg prepared(p.pixels.data(), p.width, p.height, p.bands, p.stride, threads);
            ASSERT_TRUE(prepared.ok()) << prepared.error();
            for (int quality = 1; quality <= 100; ++quality) {
                SCOPED_TRACE("quality " + std::to_string(quality));
                const JpegEncoding expected = reference(p, quality);
                const JpegEncoding encoded = prepared.encode(quality);
                ASSERT_EQ(encoded.ok, expected.ok) << encoded.error << expected.error;
                if (!expected.ok) {
                    EXPECT_EQ(encoded.error, expected.error);
                    EXPECT_FALSE(prepared.measure(quality).valid);
                    continue;
                }
                ASSERT_EQ(encoded.bytes, expected.bytes);
                const JpegSize measured = prepared.measure(quality);
                ASSERT_TRUE(measured.valid);
                const auto size = static_cast<std::int64_t>(expected.bytes.size());
                EXPECT_EQ(measured.exact, size);
                EXPECT_EQ(size - measured.lower, countStuffing(expected.bytes.bytes()));
                // Asked only up to a size below its lower bound, it stops there.
                const JpegSize bounded = prepared.measure(quality, measured.lower - 1);
                EXPECT_EQ(bounded.lower, measured.lower);
                EXPECT_EQ(bounded.exact, -1);
            }
        }
    }
}

// Stepping down one quality at a time gives what measuring each quality
// afresh gives, and its stuffing bound holds, from any start to quality 1.
TEST(JpegSizeLoop, SteppingDownMatchesMeasuringEachQuality) {
    const std::vector<Picture> pictures = {
        makePicture(Content::Photo, 203, 157, 3), makePicture(Content::Noise, 64, 48, 3),
        makePicture(Content::Smooth, 97, 71, 3),  makePicture(Content::Photo, 101, 77, 1),
        makePicture(Content::Stripes, 40, 24, 3), makePicture(Content::Noise, 1, 1, 3),
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        for (int threads : {1, 2}) {
            PreparedJpeg prepared(p.pixels.data(), p.width, p.height, p.bands, p.stride, threads);
            for (int start : {100, 90, 37}) {
                JpegSizeSteps steps(prepared, start);
                ASSERT_TRUE(steps.usable());
                do {
                    const int quality = steps.quality();
                    SCOPED_TRACE("from " + std::to_string(start) + " at " +
                                 std::to_string(quality));
                    const JpegSize measured = prepared.measure(quality);
                    const JpegSizeBounds bounds = steps.bounds();
                    ASSERT_EQ(bounds.valid, measured.valid);
                    if (!measured.valid) {
                        continue;
                    }
                    ASSERT_EQ(bounds.lower, measured.lower);
                    EXPECT_GE(bounds.lower + bounds.stuffing, measured.exact);
                    if (quality % 7 == 0 || quality < 12) {
                        EXPECT_EQ(steps.exactSize(), measured.exact);
                    }
                } while (steps.step());
                EXPECT_EQ(steps.quality(), 1);
            }
        }
    }
}

// The literal loop, written out here on its own: encode, compare with the
// limit, step down, stop below 10. Encodes are kept per quality, since many
// limits are tried on one picture.
struct Literal {
    const Picture& picture;
    std::map<int, JpegEncoding> encodes;

    const JpegEncoding& at(int quality) {
        auto found = encodes.find(quality);
        if (found == encodes.end()) {
            found = encodes.emplace(quality, reference(picture, quality)).first;
        }
        return found->second;
    }
    std::int64_t size(int quality) { return static_cast<std::int64_t>(at(quality).bytes.size()); }

    JpegSizeLoopResult loop(int start, std::int64_t limit) {
        JpegSizeLoopResult result;
        int quality = std::clamp(start, 1, 100);
        for (;;) {
            const JpegEncoding& jpeg = at(quality);
            if (!jpeg.ok) {
                result.error = jpeg.error;
                return result;
            }
            const auto size = static_cast<double>(jpeg.bytes.size());
            JpegSizeVerdict verdict = JpegSizeVerdict::Fits;
            if (limit > 0 && size > static_cast<double>(limit)) {
                verdict = size / static_cast<double>(limit) > 2.0 ? JpegSizeVerdict::MoreThanTwice
                                                                  : JpegSizeVerdict::TooLarge;
            }
            result.steps.push_back({quality, verdict});
            result.quality = quality;
            result.bytes = jpeg.bytes;
            if (verdict == JpegSizeVerdict::Fits) {
                result.fits = true;
                break;
            }
            if (--quality < 10) {
                break;
            }
        }
        result.ok = true;
        return result;
    }
};

void expectSameLoop(const JpegSizeLoopResult& fast, const JpegSizeLoopResult& literal) {
    ASSERT_EQ(fast.ok, literal.ok) << fast.error << " / " << literal.error;
    EXPECT_EQ(fast.error, literal.error);
    ASSERT_EQ(fast.steps.size(), literal.steps.size());
    for (std::size_t i = 0; i < fast.steps.size(); ++i) {
        EXPECT_EQ(fast.steps[i].quality, literal.steps[i].quality) << "step " << i;
        EXPECT_EQ(fast.steps[i].verdict, literal.steps[i].verdict)
            << "step " << i << " quality " << literal.steps[i].quality;
    }
    EXPECT_EQ(fast.fits, literal.fits);
    EXPECT_EQ(fast.quality, literal.quality);
    EXPECT_TRUE(fast.bytes == literal.bytes) << "final bytes differ";
}

struct LoopCase {
    std::string name;
    int start;
    std::int64_t limit;
};

// Limits on the boundaries of this picture's own sizes: fitting at the
// start, a size exactly the limit or one byte over it, a size exactly twice
// the limit or one byte over that, never fitting, starts at and below 10.
std::vector<LoopCase> boundaryCases(Literal& literal) {
    std::vector<LoopCase> cases = {
        {"no limit", 85, 0},
        {"negative limit", 85, -5},
        {"fits at the start with room", 90, literal.size(90) + 1000},
        {"start exactly the limit", 90, literal.size(90)},
        {"start one byte over", 90, literal.size(90) - 1},
        {"never fits", 90, 1},
        {"never fits from 10", 10, 1},
        {"start below 10, fits", 5, literal.size(5)},
        {"start below 10, too large", 5, literal.size(5) - 1},
        {"start 1", 1, 1},
        {"start 100", 100, literal.size(60)},
        {"start above 100", 130, literal.size(95)},
        {"start below 1", -3, literal.size(1)},
    };
    for (int q : {80, 63, 41, 20, 10}) {
        const std::int64_t s = literal.size(q);
        const std::string at = " at " + std::to_string(q);
        cases.push_back({"exactly the limit" + at, 90, s});
        cases.push_back({"one byte over" + at, 90, s - 1});
        cases.push_back({"twice less one" + at, 90, (s - 1) / 2});
        cases.push_back({"ratio just under 2" + at, 90, s / 2 + 1});
        if (s % 2 == 0) {
            cases.push_back({"exactly twice" + at, 90, s / 2});
        }
        cases.push_back({"two and a half" + at, 90, s * 2 / 5});
    }
    return cases;
}

class JpegSizeLoopCases : public testing::TestWithParam<Picture> {};

TEST_P(JpegSizeLoopCases, SameVerdictsAndBytesAsTheLiteralLoop) {
    const Picture& p = GetParam();
    Literal literal{p, {}};
    for (const LoopCase& c : boundaryCases(literal)) {
        SCOPED_TRACE(c.name + ", limit " + std::to_string(c.limit));
        const JpegSizeLoopResult expected = literal.loop(c.start, c.limit);
        // As run (files near the limit encoded first) and with the
        // measuring forced from the start, on one thread and on two.
        for (const JpegSizeLoopOptions& options :
             {loopOptions(1, false), loopOptions(1, true), loopOptions(2, true)}) {
            SCOPED_TRACE("threads " + std::to_string(options.threads) +
                         (options.measureAfterStart ? ", measured after the start" : ""));
            expectSameLoop(runJpegSizeLoop(p.pixels.data(), p.width, p.height, p.bands, p.stride,
                                           c.start, c.limit, options),
                           expected);
        }
    }
    // Many limits between the sizes of neighbouring qualities, so that each
    // verdict sits near a boundary somewhere.
    for (int q : {92, 77, 58, 33, 14}) {
        for (double ratio : {1.0, 1.01, 1.5, 1.99, 2.0, 2.02, 3.0}) {
            const auto limit = static_cast<std::int64_t>(literal.size(q) / ratio);
            SCOPED_TRACE("limit " + std::to_string(limit));
            expectSameLoop(runJpegSizeLoop(p.pixels.data(), p.width, p.height, p.bands, p.stride,
                                           95, limit, loopOptions(1, true)),
                           literal.loop(95, limit));
        }
    }
    // The loop's own literal version agrees with the one above.
    const std::int64_t limit = literal.size(50);
    expectSameLoop(
        runLiteralJpegSizeLoop(p.pixels.data(), p.width, p.height, p.bands, p.stride, 90, limit),
        literal.loop(90, limit));
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegSizeLoopCases,
                         testing::Values(makePicture(Content::Photo, 203, 157, 3),
                                         makePicture(Content::Noise, 64, 48, 3),
                                         makePicture(Content::Smooth, 160, 120, 3),
                                         makePicture(Content::Photo, 101, 77, 1),
                                         makePicture(Content::Noise, 33, 17, 1),
                                         makePicture(Content::Photo, 7, 9, 3),
                                         makePicture(Content::Noise, 1, 1, 3)),
                         [](const testing::TestParamInfo<Picture>& info) {
                             std::string name;
                             for (char ch : info.param.name) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// Kept metadata rides in every encode and counts against the limit like the
// picture's bytes: with segments the fast loop gives the literal loop's
// verdicts and bytes, at limits on the boundaries of the sizes that carry
// them, and the bytes it keeps carry the segments where the encoder puts
// them.
TEST(JpegSizeLoop, MetadataSegmentsCountAgainstTheLimit) {
    const Picture p = makePicture(Content::Photo, 203, 157, 3);
    std::vector<unsigned char> exif(900);
    for (std::size_t i = 0; i < exif.size(); ++i) {
        exif[i] = static_cast<unsigned char>(i % 7 == 0 ? 0xFF : i * 13);
    }
    const std::vector<JpegSegment> segments = {{kJpegApp1, exif},
                                               {kJpegApp13, std::vector<unsigned char>(77, 0x1C)}};
    auto sizeAt = [&](int quality) {
        return static_cast<std::int64_t>(encodeBaselineJpeg(p.pixels.data(), p.width, p.height,
                                                            p.bands, p.stride, quality,
                                                            HuffmanPasses::Auto, segments)
                                             .bytes.size());
    };
    for (int q : {80, 41, 12}) {
        const std::int64_t s = sizeAt(q);
        for (std::int64_t limit : {s, s - 1, s / 2, (s - 1) / 2, s / 2 + 1}) {
            SCOPED_TRACE("quality " + std::to_string(q) + ", limit " + std::to_string(limit));
            const JpegSizeLoopResult expected = runLiteralJpegSizeLoop(
                p.pixels.data(), p.width, p.height, p.bands, p.stride, 90, limit, segments);
            ASSERT_TRUE(expected.ok);
            ASSERT_EQ(static_cast<std::int64_t>(expected.bytes.size()), sizeAt(expected.quality));
            for (JpegSizeLoopOptions options :
                 {loopOptions(1, false), loopOptions(1, true), loopOptions(2, true)}) {
                options.segments = segments;
                expectSameLoop(runJpegSizeLoop(p.pixels.data(), p.width, p.height, p.bands,
                                               p.stride, 90, limit, options),
                               expected);
            }
        }
    }
}

// The point of the loop: only the start quality (which is what most photos
// need) and the quality whose bytes are kept are entropy-coded; the rest are
// measured, most from their bounds alone.
TEST(JpegSizeLoop, OnlyTheLastQualityIsEncoded) {
    const Picture p = makePicture(Content::Photo, 320, 240, 3);
    Literal literal{p, {}};
    const std::int64_t limit = literal.size(60) + 1;  // about 30 steps from 90
    const JpegSizeLoopResult expected = literal.loop(90, limit);
    const JpegSizeLoopResult fast = runJpegSizeLoop(p.pixels.data(), p.width, p.height, p.bands,
                                                    p.stride, 90, limit, loopOptions(1, true));
    expectSameLoop(fast, expected);
    ASSERT_GE(fast.steps.size(), 20u);
    EXPECT_EQ(fast.fullEncodes, 2);  // the start quality, and the last
    EXPECT_EQ(fast.boundedOnly + fast.counted, static_cast<int>(fast.steps.size()) - 1);
    EXPECT_GT(fast.boundedOnly, fast.counted);
}

TEST(JpegSizeLoop, RefusesWhatTheEncoderRefuses) {
    std::vector<unsigned char> pixels(64 * 64 * 3, 128);
    struct Bad {
        const unsigned char* pixels;
        int width, height, bands;
        std::size_t stride;
    };
    for (const Bad& bad :
         {Bad{pixels.data(), 64, 64, 4, 64 * 4}, Bad{nullptr, 64, 64, 3, 64 * 3},
          Bad{pixels.data(), 0, 64, 3, 0}, Bad{pixels.data(), 70000, 1, 1, 70000}}) {
        const JpegSizeLoopResult fast =
            runJpegSizeLoop(bad.pixels, bad.width, bad.height, bad.bands, bad.stride, 80, 1000);
        EXPECT_FALSE(fast.ok);
        EXPECT_TRUE(fast.steps.empty());
        EXPECT_EQ(
            fast.error,
            encodeBaselineJpeg(bad.pixels, bad.width, bad.height, bad.bands, bad.stride, 80).error);
        EXPECT_FALSE(PreparedJpeg(bad.pixels, bad.width, bad.height, bad.bands, bad.stride).ok());
    }
}

}  // namespace
}  // namespace fb
