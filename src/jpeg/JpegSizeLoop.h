// The size loop's encoder: finds the first quality, stepping down one at a
// time, whose JPEG fits a byte limit, with the same verdicts and the same
// bytes as encoding every quality in turn with encodeBaselineJpeg, at a
// fraction of the work. The start quality (and, when that file is only a
// little above the limit, the next few) is encoded as the literal loop
// does: most photos fit at once. Further down, the picture is prepared once
// (colour conversion, downsampling and the forward DCT do not depend on the
// quality) and each quality is measured instead of encoded: its quantised
// coefficients' Huffman statistics give the size less the stuffed zero
// bytes and a bound on those, and stepping down a quality updates only the
// coefficients whose value changes. Where the bounds do not settle the
// verdict the exact size is counted from the bits laid out, without writing
// them. The quality whose bytes end the loop is entropy-coded by libjpeg
// (jpeg_write_coefficients) and checked against its measured size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "JpegEncoder.h"

namespace fb {

// The file size of one quality, known without emitting it. `lower` is the
// size less the stuffed zero bytes (one after every 0xFF byte of the
// entropy-coded data): the header, the optimal Huffman code's bits and the
// last byte's padding, all known from the symbol counts. `exact` counts the
// stuffing too, from the bit stream laid out without writing it; -1 when it
// was not asked for. `valid` is false when a quantised coefficient is out of
// JPEG's range, which libjpeg refuses; the encode then says why.
struct JpegSize {
    bool valid = false;
    std::int64_t lower = 0;
    std::int64_t exact = -1;
};

// A picture made ready for baseline JPEG encoding at any quality, exactly as
// encodeBaselineJpeg encodes it (libjpeg-turbo 2.1: 4:2:0 colour, islow DCT,
// optimised Huffman tables).
class PreparedJpeg {
  public:
    // Same picture arguments as encodeBaselineJpeg. `threads` (1 or 2) share
    // the preparation and every later gather.
    PreparedJpeg(const unsigned char* pixels, int width, int height, int bands, std::size_t stride,
                 int threads = 1);
    ~PreparedJpeg();
    PreparedJpeg(PreparedJpeg&&) noexcept;
    PreparedJpeg& operator=(PreparedJpeg&&) noexcept;

    // False when the picture is one encodeBaselineJpeg refuses (or memory
    // ran out): error() says why, and nothing else may be called.
    bool ok() const;
    const std::string& error() const;

    // The size at `quality` (1..100): the lower bound, and the exact size
    // unless the lower bound is already above `exactUpTo`. One call at a time.
    JpegSize measure(int quality,
                     std::int64_t exactUpTo = std::numeric_limits<std::int64_t>::max()) const;
    // The bytes encodeBaselineJpeg gives at `quality`.
    JpegEncoding encode(int quality) const;

  private:
    friend class JpegSizeSteps;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What the size of a quality is known to be without laying its bits out:
// `lower` is the exact size less the stuffed zero bytes, `stuffing` is at
// least their number. `valid` as for JpegSize.
struct JpegSizeBounds {
    bool valid = false;
    std::int64_t lower = 0;
    std::int64_t stuffing = 0;
};

// The sizes of falling qualities, one step at a time. A step down finds the
// coefficients whose quantised value changes and updates the symbol counts
// around them, instead of quantising and counting the whole picture again:
// a small part of the work of measure(). The picture must outlive it.
class JpegSizeSteps {
  public:
    JpegSizeSteps(const PreparedJpeg& picture, int quality);
    ~JpegSizeSteps();
    JpegSizeSteps(JpegSizeSteps&&) noexcept;
    JpegSizeSteps& operator=(JpegSizeSteps&&) noexcept;

    // False when stepping cannot be used for this picture (a coefficient out
    // of JPEG's range at the start, or no memory): measure() each quality.
    bool usable() const;
    int quality() const;
    // At the current quality: the bounds, from the counts alone, and the
    // exact size, from the bits laid out (slower); -1 when not valid.
    JpegSizeBounds bounds() const;
    std::int64_t exactSize() const;
    // One quality lower; false at quality 1 or when not usable.
    bool step();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

enum class JpegSizeVerdict {
    Fits,           // at most the limit (every size fits when there is no limit)
    TooLarge,       // above the limit, at most twice it
    MoreThanTwice,  // size / limit > 2.0
};

struct JpegSizeStep {
    int quality = 0;
    JpegSizeVerdict verdict = JpegSizeVerdict::Fits;
};

// What the literal loop does: encode at `startQuality`; while the size is
// above the limit, step down by one and encode again, until a quality fits
// or the next one would be below 10. A start below 10 is encoded once.
struct JpegSizeLoopResult {
    // False when an encode failed: `error` holds libjpeg's message, `steps`
    // the qualities tried before it (their verdicts still count).
    bool ok = false;
    std::string error;
    // Every quality tried, in order; the last one's bytes are `bytes`.
    std::vector<JpegSizeStep> steps;
    // The last step fits: otherwise the loop gave up with the last bytes.
    bool fits = false;
    int quality = 0;
    EncodedBytes bytes;
    // Work spent, for measurements: pictures entropy-coded in full,
    // qualities settled by their lower bound alone, and qualities whose
    // exact size was counted without writing them.
    int fullEncodes = 0;
    int boundedOnly = 0;
    int counted = 0;
};

struct JpegSizeLoopOptions {
    // Threads for one picture: 1 or 2; 0 takes 2 when this process may run
    // on two cores or more, else 1.
    int threads = 0;
    // A file only a little above the limit is encoded quality by quality
    // for a few steps, which is cheaper when it soon fits. For tests: only
    // the start quality is encoded before the measuring takes over.
    bool measureAfterStart = false;
    // Metadata segments every encode carries, as encodeBaselineJpeg writes
    // them: their bytes count against the limit like the picture's.
    std::span<const JpegSegment> segments;
    // Called on the loop's thread before it prepares the picture for its
    // steps, which takes jpegSizeLoopBytes: a loop that ends within its
    // first encodes never needs that memory.
    std::function<void()> beforePreparing;
};

// The fast loop. `limitBytes` <= 0 means no limit: one encode at the start
// quality. Start qualities outside 1..100 are clamped as the encoder would.
// Pictures above 25 megapixels go the literal way (memory: the fast loop
// holds about 12 bytes a pixel while it runs).
JpegSizeLoopResult runJpegSizeLoop(const unsigned char* pixels, int width, int height, int bands,
                                   std::size_t stride, int startQuality, std::int64_t limitBytes,
                                   JpegSizeLoopOptions options = {});

// The most memory runJpegSizeLoop holds for such a picture at once, beside
// the picture itself.
std::uint64_t jpegSizeLoopBytes(int width, int height, int bands);

// The literal loop, one encodeBaselineJpeg per quality tried: the reference
// the fast loop is checked against, and its fallback.
JpegSizeLoopResult runLiteralJpegSizeLoop(const unsigned char* pixels, int width, int height,
                                          int bands, std::size_t stride, int startQuality,
                                          std::int64_t limitBytes,
                                          std::span<const JpegSegment> segments = {});

// The verdict of one size against the limit, exactly as the loop compares.
JpegSizeVerdict jpegSizeVerdict(std::int64_t size, std::int64_t limitBytes);

namespace jpegdetail {

// libjpeg-turbo's quantisation of one islow DCT output (scaled up by 8) by a
// quantisation table entry (1..255 in baseline files): a multiplication by a
// reciprocal that rounds halves away from zero like a division would.
int quantise(int value, int quantval);

// The same for one block of 64 values in any fixed order, `quantvals` in that
// order, through the path the size loop uses (SIMD where the machine has it).
// Returns the mask of nonzero outputs, bit k for value k.
std::uint64_t quantiseBlock(const std::int16_t* values, const std::uint16_t* quantvals,
                            std::int16_t* out);

// The islow forward DCT (jfdctint.c) of one 8x8 block of samples, rows
// `rowStride` apart, in natural order, scaled up by 8: the path in use
// (SIMD where the machine has it), and the plain C arithmetic it matches.
void forwardDct(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out);
void forwardDctReference(const std::uint8_t* samples, std::size_t rowStride, std::int16_t* out);

// RGB pixels to Y, Cb and Cr as jccolor.c converts them, the path in use.
void convertRgb(const unsigned char* rgb, int width, std::uint8_t* y, std::uint8_t* cb,
                std::uint8_t* cr);

}  // namespace jpegdetail

}  // namespace fb
