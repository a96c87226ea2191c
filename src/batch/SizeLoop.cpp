#include "SizeLoop.h"

#include "Job.h"

namespace fb {

SizeMeasure measureSize(std::int64_t size, std::int64_t limit) {
    return {size <= limit, static_cast<double>(size) / static_cast<double>(limit) > 2.0};
}

SizeLoop::End SizeLoop::step(const SizeMeasure& measure) {
    if (measure.fits) {
        return End::Fits;
    }
    if (measure.overTwice && position_ > kMinQuality) {
        --position_;
    }
    // A photo that starts below the lowest quality is tried once.
    if (quality_ - 1 < kLowestLoopQuality) {
        return End::GaveUp;
    }
    --quality_;
    return End::None;
}

}  // namespace fb
