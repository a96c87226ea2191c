// The plan is libvips' (reduceh.cpp, templates.h of 8.14), step by step and
// in the same floating-point order, so that positions and coefficients come
// out the same; the sums are integers, so any order of adding them gives
// libvips' bytes. The vector kernel keeps each band of the widened row as
// 16-bit values and multiplies eight taps at a time (pmaddwd).
#include "WidthReduction.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "ReductionMask.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fb {
namespace {

constexpr int kFractionBits = 12;         // VIPS_INTERPOLATE_SHIFT
constexpr int kOne = 1 << kFractionBits;  // VIPS_INTERPOLATE_SCALE

#if defined(__SSE2__)
// The taps of one output pixel summed band by band, eight at a time: four
// partial sums a band.
inline void bandSums(const std::int16_t* coefficients, const std::int16_t* const* planes, int at,
                     int paddedTaps, int bands, __m128i* sums) {
    for (int b = 0; b < bands; ++b) {
        sums[b] = _mm_setzero_si128();
    }
    for (int k = 0; k < paddedTaps; k += 8) {
        const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k));
        for (int b = 0; b < bands; ++b) {
            const __m128i values =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[b] + at + k));
            sums[b] = _mm_add_epi32(sums[b], _mm_madd_epi16(values, weights));
        }
    }
}

// The partial sums of `a` and `b` added up pairwise: [a0+a2, b0+b2, a1+a3,
// b1+b3]; the same step again on two of these gives four whole sums.
inline __m128i addPairs(__m128i a, __m128i b) {
    return _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
}
inline __m128i addHalves(__m128i a, __m128i b) {
    return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

// Whole sums to rounded 16-bit values, as toByte rounds them; the
// saturating packs that follow clamp to 0..255 as libvips' clip does.
inline __m128i rounded(__m128i sums) {
    return _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(kOne / 2)), kFractionBits);
}
#endif

// A sum of taps in 12-bit fixed point to a byte, as libvips rounds it.
inline unsigned char toByte(int sum) {
    return static_cast<unsigned char>(std::clamp((sum + kOne / 2) >> kFractionBits, 0, 255));
}

}  // namespace

std::optional<WidthReduction> WidthReduction::plan(int inWidth, int bands, double shrink) {
    if (inWidth < 1 || (bands != 1 && bands != 3) || !(shrink > 1.0)) {
        return std::nullopt;
    }
    WidthReduction plan;
    plan.inWidth_ = inWidth;
    plan.bands_ = bands;
    plan.shrink_ = shrink;
    plan.outWidth_ = static_cast<int>(static_cast<double>(inWidth) / shrink + 0.5);
    if (plan.outWidth_ < 1) {
        return std::nullopt;
    }
    const double extraPixels = plan.outWidth_ * shrink - inWidth;
    // libvips first shrinks by the whole part of a large reduction.
    if (std::floor(static_cast<double>(inWidth) / plan.outWidth_ / kReduceGap) > 1) {
        return std::nullopt;
    }
    plan.taps_ = lanczos3Taps(shrink);
    if (plan.taps_ > kMaxMaskTaps) {
        return std::nullopt;
    }
    plan.paddedTaps_ = (plan.taps_ + 7) / 8 * 8;
    plan.pad_ = static_cast<int>(std::ceil(plan.taps_ / 2.0)) - 1;
    plan.offset_ = (1 + extraPixels) / 2.0 - 1;
    plan.coefficients_.assign(
        static_cast<std::size_t>(kMaskTables + 1) * static_cast<std::size_t>(plan.paddedTaps_), 0);
    std::vector<double> mask(static_cast<std::size_t>(plan.taps_));
    for (int table = 0; table <= kMaskTables; ++table) {
        lanczos3Mask(mask.data(), plan.taps_, shrink,
                     static_cast<double>(static_cast<float>(table) / kMaskTables));
        for (int i = 0; i < plan.taps_; ++i) {
            const int fixed = static_cast<int>(mask[static_cast<std::size_t>(i)] * kOne);
            if (fixed < std::numeric_limits<std::int16_t>::min() ||
                fixed > std::numeric_limits<std::int16_t>::max()) {
                return std::nullopt;
            }
            plan.coefficients_[static_cast<std::size_t>(table * plan.paddedTaps_ + i)] =
                static_cast<std::int16_t>(fixed);
        }
    }
    return plan;
}

std::pair<int, int> WidthReduction::prepare(int left, int count, Workspace& workspace) const {
    // Where each output pixel starts reading (in widened columns: source
    // column plus the edge pad) and which coefficient table it takes.
    // libvips starts from the region's left edge and steps; so do we.
    workspace.starts.resize(static_cast<std::size_t>(count));
    workspace.tables.resize(static_cast<std::size_t>(count));
    double x = (left + 0.5) * shrink_ - 0.5 - offset_;
    for (int i = 0; i < count; ++i) {
        workspace.starts[static_cast<std::size_t>(i)] = static_cast<int>(x);
        workspace.tables[static_cast<std::size_t>(i)] = maskTableAt(x);
        x += shrink_;
    }
    if (count <= 0) {
        return {0, 0};
    }
    const int first = workspace.starts.front() - pad_;
    const int last = workspace.starts.back() - pad_ + paddedTaps_ - 1;
    return {std::clamp(first, 0, inWidth_ - 1), std::clamp(last, 0, inWidth_ - 1) + 1};
}

void WidthReduction::reduceRow(const unsigned char* in, int inLeft, unsigned char* out,
                               Workspace& workspace, Kernel kernel) const {
    const int count = static_cast<int>(workspace.starts.size());
    if (count == 0) {
        return;
    }
    // The widened row, band by band: column j is source column j - pad,
    // the edge pixels repeated outside the picture (libvips embeds the
    // source with its edges copied).
    const int firstColumn = workspace.starts.front();
    const int columns = workspace.starts.back() - firstColumn + paddedTaps_;
    workspace.planes.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(bands_));
    std::int16_t* planes[3] = {};
    for (int b = 0; b < bands_; ++b) {
        planes[b] = workspace.planes.data() + static_cast<std::size_t>(b) * columns;
    }
    // Columns left of the picture, inside it, and right of it.
    const int inside = std::clamp(pad_ - firstColumn, 0, columns);
    const int beyond = std::clamp(inWidth_ + pad_ - firstColumn, inside, columns);
    auto pixel = [&](int column, int band) {
        return in[static_cast<std::size_t>(column - inLeft) * bands_ + band];
    };
    for (int b = 0; b < bands_; ++b) {
        if (inside > 0) {
            std::fill(planes[b], planes[b] + inside, pixel(0, b));
        }
        if (beyond < columns) {
            std::fill(planes[b] + beyond, planes[b] + columns, pixel(inWidth_ - 1, b));
        }
    }
    const unsigned char* source =
        in + static_cast<std::ptrdiff_t>(firstColumn + inside - pad_ - inLeft) * bands_;
    if (bands_ == 3) {
        for (int j = inside; j < beyond; ++j, source += 3) {
            planes[0][j] = source[0];
            planes[1][j] = source[1];
            planes[2][j] = source[2];
        }
    } else {
        for (int j = inside; j < beyond; ++j) {
            planes[0][j] = *source++;
        }
    }
    auto coefficientsOf = [&](int i) {
        return coefficients_.data() +
               static_cast<std::size_t>(workspace.tables[static_cast<std::size_t>(i)]) *
                   paddedTaps_;
    };
    auto startOf = [&](int i) {
        return workspace.starts[static_cast<std::size_t>(i)] - firstColumn;
    };
    int i = 0;
#if defined(__SSE2__)
    if (kernel == Kernel::Vector && bands_ == 3) {
        // Two pixels at a time: their six sums are added up and packed
        // together, [R G B R] and [G B . .], and stored as six bytes.
        for (; i + 1 < count; i += 2) {
            __m128i first[3], second[3];
            bandSums(coefficientsOf(i), planes, startOf(i), paddedTaps_, 3, first);
            bandSums(coefficientsOf(i + 1), planes, startOf(i + 1), paddedTaps_, 3, second);
            const __m128i redGreen = addPairs(first[0], first[1]);
            const __m128i blueRed = addPairs(first[2], second[0]);
            const __m128i greenBlue = addPairs(second[1], second[2]);
            const __m128i words = _mm_packs_epi32(rounded(addHalves(redGreen, blueRed)),
                                                  rounded(addHalves(greenBlue, greenBlue)));
            std::uint64_t bytes = 0;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&bytes), _mm_packus_epi16(words, words));
            std::memcpy(out + static_cast<std::size_t>(i) * 3, &bytes, 6);
        }
    }
#endif
    for (; i < count; ++i) {
        const std::int16_t* c = coefficientsOf(i);
        const int at = startOf(i);
        unsigned char* into = out + static_cast<std::size_t>(i) * bands_;
#if defined(__SSE2__)
        if (kernel == Kernel::Vector) {
            // A grey picture's other two stay zero.
            __m128i sums[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
            bandSums(c, planes, at, paddedTaps_, bands_, sums);
            // The four partial sums of each band added up: one lane a band.
            const __m128i total = rounded(
                addHalves(addPairs(sums[0], sums[1]), addPairs(sums[2], _mm_setzero_si128())));
            const __m128i words = _mm_packs_epi32(total, total);
            const auto bytes =
                static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
            if (bands_ == 3) {
                into[0] = static_cast<unsigned char>(bytes);
                into[1] = static_cast<unsigned char>(bytes >> 8);
                into[2] = static_cast<unsigned char>(bytes >> 16);
            } else {
                into[0] = static_cast<unsigned char>(bytes);
            }
            continue;
        }
#else
        (void)kernel;
#endif
        for (int b = 0; b < bands_; ++b) {
            const std::int16_t* values = planes[b] + at;
            int sum = 0;
            for (int k = 0; k < taps_; ++k) {
                sum += c[k] * values[k];
            }
            into[b] = toByte(sum);
        }
    }
}

namespace {

// One pipeline stage: the plan and the source image it reads.
struct Stage {
    WidthReduction plan;
    VipsImage* in;
};

// Per thread: the source region and the room for widened rows.
struct Sequence {
    VipsRegion* region;
    WidthReduction::Workspace workspace;
};

void* startSequence(VipsImage*, void* source, void*) {
    VipsRegion* region = vips_region_new(static_cast<VipsImage*>(source));
    if (region == nullptr) {
        return nullptr;
    }
    return new Sequence{region, {}};
}

int stopSequence(void* sequence, void*, void*) {
    auto* seq = static_cast<Sequence*>(sequence);
    g_object_unref(seq->region);
    delete seq;
    return 0;
}

int generate(VipsRegion* out, void* sequence, void*, void* stagePointer, gboolean*) {
    auto* seq = static_cast<Sequence*>(sequence);
    const auto* stage = static_cast<const Stage*>(stagePointer);
    const VipsRect& r = out->valid;
    const auto [first, end] = stage->plan.prepare(r.left, r.width, seq->workspace);
    VipsRect source{first, r.top, end - first, r.height};
    if (vips_region_prepare(seq->region, &source) != 0) {
        return -1;
    }
    for (int y = 0; y < r.height; ++y) {
        stage->plan.reduceRow(VIPS_REGION_ADDR(seq->region, first, r.top + y), first,
                              VIPS_REGION_ADDR(out, r.left, r.top + y), seq->workspace);
    }
    return 0;
}

void freeStage(gpointer stagePointer) {
    auto* stage = static_cast<Stage*>(stagePointer);
    g_object_unref(stage->in);
    delete stage;
}

}  // namespace

std::optional<vips::VImage> reduceWidth(const vips::VImage& in, double shrink) {
    if (in.format() != VIPS_FORMAT_UCHAR || in.coding() != VIPS_CODING_NONE) {
        return std::nullopt;
    }
    std::optional<WidthReduction> plan = WidthReduction::plan(in.width(), in.bands(), shrink);
    if (!plan) {
        return std::nullopt;
    }
    return reduceWidth(in, std::move(*plan));
}

vips::VImage reduceWidth(const vips::VImage& in, WidthReduction plan) {
    VipsImage* source = in.get_image();
    VipsImage* out = vips_image_new();
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, source, nullptr) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    out->Xsize = plan.outWidth();
    g_object_ref(source);
    auto* stage = new Stage{std::move(plan), source};
    // The stage lives as long as the image that reads through it.
    g_object_set_data_full(G_OBJECT(out), "fotobatch-width-reduction", stage, freeStage);
    if (vips_image_generate(out, startSequence, generate, stopSequence, source, stage) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    return vips::VImage(out);
}

}  // namespace fb
