// The plan is libvips' (reducev.cpp of 8.14), step by step and in the same
// floating-point order: the box shrink by a whole factor, the masks and
// their 2.6 fixed-point form, the copied edge rows, and where each output
// row of a region starts reading (libvips steps from the region's top, so
// rounding follows the regions asked for, and so does this stage). The sums
// are what orc's program for it computes: a byte widened to 16 bits times
// its weight, added with saturation in tap order to 32, shifted right by 6
// and clipped to a byte. The passes libvips splits a long mask into only
// carry the 16-bit sum from one to the next, so they change nothing.
#include "HeightReduction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ReductionMask.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fb {
namespace {

constexpr int kFixedScale = 64;  // 2.6 fixed point
constexpr int kFixedShift = 6;
// libvips compiles at most 10 passes of 5 taps; a longer mask takes its
// C path, whose bytes differ, and is left to it.
constexpr int kMostVectorTaps = 50;

// One tap of orc's program: mullw keeps the low 16 bits, addssw saturates.
inline std::int16_t addTap(std::int16_t sum, unsigned char value, std::int16_t weight) {
    const auto product = static_cast<std::int16_t>(value * weight);
    return static_cast<std::int16_t>(std::clamp<int>(sum + product,
                                                     std::numeric_limits<std::int16_t>::min(),
                                                     std::numeric_limits<std::int16_t>::max()));
}

}  // namespace

std::optional<HeightReduction> HeightReduction::plan(int inHeight, double shrink) {
    if (inHeight < 1 || !(shrink > 1.0)) {
        return std::nullopt;
    }
    HeightReduction plan;
    plan.outHeight_ = static_cast<int>(static_cast<double>(inHeight) / shrink + 0.5);
    if (plan.outHeight_ < 1) {
        return std::nullopt;
    }
    double extraPixels = plan.outHeight_ * shrink - inHeight;
    plan.boxShrink_ = std::max(1, static_cast<int>(std::floor(static_cast<double>(inHeight) /
                                                              plan.outHeight_ / kReduceGap)));
    plan.shrink_ = shrink;
    if (plan.boxShrink_ > 1) {
        plan.shrink_ /= plan.boxShrink_;
        extraPixels /= plan.boxShrink_;
    }
    if (plan.shrink_ == 1.0) {
        return plan;  // the box shrink is the whole reduction
    }
    plan.taps_ = lanczos3Taps(plan.shrink_);
    if (plan.taps_ > kMostVectorTaps) {
        return std::nullopt;
    }
    plan.pad_ = static_cast<int>(std::ceil(plan.taps_ / 2.0)) - 1;
    plan.offset_ = (1 + extraPixels) / 2.0 - 1;
    plan.masks_.resize(static_cast<std::size_t>(kMaskTables + 1) *
                       static_cast<std::size_t>(plan.taps_));
    std::vector<double> weights(static_cast<std::size_t>(plan.taps_));
    std::vector<int> fixed(static_cast<std::size_t>(plan.taps_));
    for (int table = 0; table <= kMaskTables; ++table) {
        lanczos3Mask(weights.data(), plan.taps_, plan.shrink_,
                     static_cast<double>(static_cast<float>(table) / kMaskTables));
        toFixedPoint(weights.data(), fixed.data(), plan.taps_, kFixedScale);
        for (int i = 0; i < plan.taps_; ++i) {
            const int weight = fixed[static_cast<std::size_t>(i)];
            if (weight < std::numeric_limits<std::int16_t>::min() ||
                weight > std::numeric_limits<std::int16_t>::max()) {
                return std::nullopt;
            }
            plan.masks_[static_cast<std::size_t>(table * plan.taps_ + i)] =
                static_cast<std::int16_t>(weight);
        }
    }
    return plan;
}

void HeightReduction::reduceRow(const unsigned char* rows, std::size_t lineSkip, std::size_t count,
                                int table, unsigned char* out, Kernel kernel) const {
    const std::int16_t* weights = mask(table);
    std::size_t z = 0;
#if defined(__SSE2__)
    if (kernel == Kernel::Vector) {
        // Sixteen bytes at a time, as two halves of eight 16-bit sums.
        const __m128i zero = _mm_setzero_si128();
        const __m128i rounding = _mm_set1_epi16(kFixedScale / 2);
        for (; z + 16 <= count; z += 16) {
            __m128i low = rounding;
            __m128i high = rounding;
            const unsigned char* row = rows + z;
            for (int i = 0; i < taps_; ++i, row += lineSkip) {
                const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
                const __m128i weight = _mm_set1_epi16(weights[i]);
                low = _mm_adds_epi16(low, _mm_mullo_epi16(_mm_unpacklo_epi8(values, zero), weight));
                high =
                    _mm_adds_epi16(high, _mm_mullo_epi16(_mm_unpackhi_epi8(values, zero), weight));
            }
            const __m128i bytes = _mm_packus_epi16(_mm_srai_epi16(low, kFixedShift),
                                                   _mm_srai_epi16(high, kFixedShift));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + z), bytes);
        }
    }
#else
    (void)kernel;
#endif
    for (; z < count; ++z) {
        auto sum = static_cast<std::int16_t>(kFixedScale / 2);
        const unsigned char* row = rows + z;
        for (int i = 0; i < taps_; ++i, row += lineSkip) {
            sum = addTap(sum, *row, weights[i]);
        }
        out[z] = static_cast<unsigned char>(std::clamp(sum >> kFixedShift, 0, 255));
    }
}

namespace {

// One pipeline stage: the plan and the source with its edge rows added.
struct Stage {
    HeightReduction plan;
    VipsImage* in;
};

void* startSequence(VipsImage*, void* source, void*) {
    return vips_region_new(static_cast<VipsImage*>(source));
}

int stopSequence(void* region, void*, void*) {
    g_object_unref(static_cast<VipsRegion*>(region));
    return 0;
}

int generate(VipsRegion* out, void* sequence, void*, void* stagePointer, gboolean*) {
    auto* region = static_cast<VipsRegion*>(sequence);
    const HeightReduction& plan = static_cast<const Stage*>(stagePointer)->plan;
    const VipsRect& r = out->valid;
    const double shrink = plan.shrink();
    VipsRect source{r.left, static_cast<int>(r.top * shrink - plan.offset()), r.width,
                    static_cast<int>(r.height * shrink + plan.taps())};
    if (vips_region_prepare(region, &source) != 0) {
        return -1;
    }
    const auto count = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(out->im->Bands);
    const auto lineSkip = static_cast<std::size_t>(VIPS_REGION_LSKIP(region));
    double y = (r.top + 0.5) * shrink - 0.5 - plan.offset();
    for (int row = 0; row < r.height; ++row) {
        plan.reduceRow(VIPS_REGION_ADDR(region, r.left, static_cast<int>(y)), lineSkip, count,
                       maskTableAt(y), VIPS_REGION_ADDR(out, r.left, r.top + row));
        y += shrink;
    }
    return 0;
}

void freeStage(gpointer stagePointer) {
    auto* stage = static_cast<Stage*>(stagePointer);
    g_object_unref(stage->in);
    delete stage;
}

}  // namespace

std::optional<vips::VImage> reduceHeight(const vips::VImage& in, double shrink) {
    if (in.format() != VIPS_FORMAT_UCHAR || in.coding() != VIPS_CODING_NONE) {
        return std::nullopt;
    }
    std::optional<HeightReduction> plan = HeightReduction::plan(in.height(), shrink);
    if (!plan) {
        return std::nullopt;
    }
    vips::VImage shrunk = in;
    if (plan->boxShrink() > 1) {
        shrunk = in.shrinkv(plan->boxShrink(), vips::VImage::option()->set("ceil", true));
    }
    if (plan->taps() == 0) {
        return shrunk;
    }
    const vips::VImage edged =
        shrunk.embed(0, plan->pad(), shrunk.width(), shrunk.height() + plan->taps(),
                     vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    VipsImage* source = edged.get_image();
    VipsImage* out = vips_image_new();
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, source, nullptr) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    out->Ysize = plan->outHeight();
    g_object_ref(source);
    auto* stage = new Stage{std::move(*plan), source};
    // The stage lives as long as the image that reads through it.
    g_object_set_data_full(G_OBJECT(out), "fotobatch-height-reduction", stage, freeStage);
    if (vips_image_generate(out, startSequence, generate, stopSequence, source, stage) != 0) {
        g_object_unref(out);
        throw vips::VError();
    }
    vips_reorder_margin_hint(out, stage->plan.taps());
    vips::VImage reduced(out);
    // As libvips: a large reduction of a sequential source would otherwise
    // ask for rows the source has let go.
    if (reduced.get_typeof(VIPS_META_SEQUENTIAL) != 0) {
        reduced = reduced.sequential(vips::VImage::option()->set("tile_height", 10));
    }
    return reduced;
}

}  // namespace fb
