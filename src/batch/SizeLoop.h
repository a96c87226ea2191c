// The size loop's decisions, apart from how a size is found out: which
// quality is tried next, when the track bar goes down, and when the loop
// ends. The run encodes and compares; anything that can tell whether a
// quality fits the limit, and whether it is over twice the limit, can drive
// the same loop.
#pragma once

#include <cstdint>

namespace fb {

// The lowest quality the loop tries when the photo starts at or above it.
inline constexpr int kLowestLoopQuality = 10;

// What the loop needs to know of one quality's file.
struct SizeMeasure {
    bool fits = false;       // its size is at most the limit
    bool overTwice = false;  // its size divided by the limit, as real numbers, is above 2
};

// A size in bytes against a limit in bytes (above 0).
SizeMeasure measureSize(std::int64_t size, std::int64_t limit);

class SizeLoop {
  public:
    enum class End {
        None,    // try again at quality()
        Fits,    // the file at quality() meets the limit
        GaveUp,  // quality() was the last to try and is still too large
    };

    // `position`: the track bar's position when the photo starts, which is
    // also the first quality tried.
    explicit SizeLoop(int position) : quality_(position), position_(position) {}

    // The quality to try next; once the loop has ended, the quality of the
    // file that ends it.
    int quality() const { return quality_; }
    // The track bar's position, lowered for each quality whose file was over
    // twice the limit, never below 1.
    int position() const { return position_; }

    // Takes the measure of the file at quality().
    End step(const SizeMeasure& measure);

  private:
    int quality_;
    int position_;
};

}  // namespace fb
