// A lanczos3 reduction of the height of an 8-bit picture that gives, byte
// for byte, what libvips' reducev gives on its vector path (libvips 8.14
// with orc): the same 65 masks in 2.6 fixed point, the same source rows and
// edges, 16-bit sums with saturating adds from a rounding constant of 32,
// shifted by 6 and clipped. libvips' vector path is switched off in this
// program (VipsStart.h says why); this stage takes its place, so that a photo
// resizes as it did with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>
#include <vips/vips8>

namespace fb {

class HeightReduction {
  public:
    // How a row is worked out: both give the same bytes.
    enum class Kernel { Scalar, Vector };

    // The plan for reducing `inHeight` rows by `shrink` (> 1), as
    // vips_reducev with the lanczos3 kernel and a gap of 2 plans it; none
    // where libvips' vector path would not be taken either.
    static std::optional<HeightReduction> plan(int inHeight, double shrink);

    // The whole factor libvips first shrinks by, averaging boxes of rows
    // (1: none); the rest of the plan applies to the rows that come out.
    int boxShrink() const { return boxShrink_; }
    int outHeight() const { return outHeight_; }
    // 0 when the box shrink is the whole reduction.
    int taps() const { return taps_; }
    // Source rows added above the picture (copies of its first row).
    int pad() const { return pad_; }
    double shrink() const { return shrink_; }
    double offset() const { return offset_; }
    // The mask of table `table` (0..64), taps() values, 64 meaning 1.
    const std::int16_t* mask(int table) const {
        return masks_.data() + static_cast<std::size_t>(table) * static_cast<std::size_t>(taps_);
    }

    // One output row of `count` bytes: `rows` points at the first of taps()
    // source rows `lineSkip` bytes apart, weighed by mask `table`.
    void reduceRow(const unsigned char* rows, std::size_t lineSkip, std::size_t count, int table,
                   unsigned char* out, Kernel kernel = Kernel::Vector) const;

  private:
    int boxShrink_ = 1;
    int outHeight_ = 0;
    int taps_ = 0;
    int pad_ = 0;
    double shrink_ = 1;
    double offset_ = 0;
    std::vector<std::int16_t> masks_;
};

// `in` (8-bit, any bands) reduced in height by `shrink` as vips_reducev(in,
// shrink, kernel lanczos3, gap 2) does it on its vector path, box shrink
// first included, as a libvips pipeline; none for what HeightReduction does
// not plan, which the caller leaves to libvips.
std::optional<vips::VImage> reduceHeight(const vips::VImage& in, double shrink);

}  // namespace fb
