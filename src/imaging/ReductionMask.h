// The lanczos3 masks of libvips' reductions (reduceh and reducev of libvips
// 8.14), worked out as libvips works them out, in the same floating-point
// order, so that the width and the height reductions of our own weigh every
// source pixel exactly as libvips does.
#pragma once

namespace fb {

// A pixel is cut into 64ths; a mask is made for each of the 65 positions
// 0/64 .. 64/64 (VIPS_TRANSFORM_SCALE).
inline constexpr int kMaskTables = 64;
// libvips' MAX_POINT: no reduction takes more taps.
inline constexpr int kMaxMaskTaps = 2000;
// vips_resize's reducing gap: a reduction by gap x 2 or more starts with a
// box shrink by a whole factor.
inline constexpr double kReduceGap = 2.0;

// The taps of a reduction by `shrink` (vips_reduce_get_points, lanczos3).
[[nodiscard]] int lanczos3Taps(double shrink);

// The `taps` weights of a reduction by `shrink` at position `x` (0..1)
// within the pixel, summing to 1 (calculate_coefficients_lanczos, a = 3).
void lanczos3Mask(double* weights, int taps, double shrink, double x);

// The weights scaled to whole numbers summing to their sum x `scale`, as
// libvips' vector path takes them (vips_vector_to_fixed_point).
void toFixedPoint(const double* weights, int* out, int taps, int scale);

// Which of the 65 masks the source position `position` (in pixels) takes:
// its fraction rounded to the nearest 64th, as libvips steps it.
[[nodiscard]] inline int maskTableAt(double position) {
    const int steps = static_cast<int>(position * kMaskTables * 2);  // in 128ths of a pixel
    return ((steps & (kMaskTables * 2 - 1)) + 1) >> 1;
}

}  // namespace fb
