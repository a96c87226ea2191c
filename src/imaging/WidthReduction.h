// A lanczos3 reduction of the width of an 8-bit grey or RGB picture that
// gives, byte for byte, what libvips' reduceh gives (libvips 8.14: the same
// 65 coefficient tables in 12-bit fixed point, the same source positions,
// edges and rounding), several times faster: libvips works it out pixel by
// pixel and band by band in generic code, which made it the largest part of
// the resize in a fit run. Only the arithmetic is ours; the plan follows
// libvips step by step so that a photo resizes the same either way.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>
#include <vips/vips8>

namespace fb {

class WidthReduction {
  public:
    // How a row is worked out: both give the same bytes.
    enum class Kernel { Scalar, Vector };

    // The plan for reducing `inWidth` pixels of `bands` (1 or 3) by
    // `shrink` (> 1), as vips_reduceh with the lanczos3 kernel and a gap of
    // 2 plans it; none where libvips would first shrink by a whole factor
    // (a reduction by 4 or more) or the case is not one of these.
    static std::optional<WidthReduction> plan(int inWidth, int bands, double shrink);

    int inWidth() const { return inWidth_; }
    int outWidth() const { return outWidth_; }
    int bands() const { return bands_; }

    // Room for the widened source rows of one reduceRow call.
    struct Workspace {
        std::vector<std::int16_t> planes;
        std::vector<int> starts;
        std::vector<int> tables;
    };

    // Works out where the output pixels `left` .. `left + count - 1` of a
    // row read, for the reduceRow calls that follow; the source columns
    // they read: the first and one past the last.
    std::pair<int, int> prepare(int left, int count, Workspace& workspace) const;

    // The pixels last prepared, of one row. `in` holds the source row's
    // pixels from column `inLeft` on, at least those prepare named.
    void reduceRow(const unsigned char* in, int inLeft, unsigned char* out, Workspace& workspace,
                   Kernel kernel = Kernel::Vector) const;

  private:
    int inWidth_ = 0;
    int outWidth_ = 0;
    int bands_ = 0;
    int taps_ = 0;
    int paddedTaps_ = 0;  // taps rounded up to eight, zero coefficients past them
    int pad_ = 0;         // source columns added at the left edge
    double shrink_ = 1;
    double offset_ = 0;
    // 65 tables of paddedTaps_ coefficients, 4096 meaning 1.
    std::vector<std::int16_t> coefficients_;
};

// `in` (8-bit, 1 or 3 bands) reduced in width by `shrink` as
// vips_reduceh(in, shrink, kernel lanczos3, gap 2) does it, as a libvips
// pipeline stage; none for what WidthReduction does not plan, which the
// caller leaves to libvips.
std::optional<vips::VImage> reduceWidth(const vips::VImage& in, double shrink);
// The same with the plan already made for `in` (8-bit, its width and bands).
vips::VImage reduceWidth(const vips::VImage& in, WidthReduction plan);

}  // namespace fb
