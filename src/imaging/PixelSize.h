// A picture's width and height in pixels.
#pragma once

namespace fb {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

}  // namespace fb
