// The size a picture gets when it is fitted into a box: the arithmetic the
// image library resamples with, shared with whatever must know the size
// beforehand (a dry run lists it without decoding a pixel).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "PixelSize.h"

namespace fb {

using PictureSize = PixelSize;

// The largest size inside the box with the picture's proportions, rounded to
// the nearest pixel and never below 1; nothing when the picture already fits
// (it is never enlarged). The box's sides are above 0.
inline std::optional<PictureSize> fitIntoBox(PictureSize picture, std::int32_t boxWidth,
                                             std::int32_t boxHeight) {
    if (picture.width <= boxWidth && picture.height <= boxHeight) {
        return std::nullopt;
    }
    const auto w = static_cast<std::uint64_t>(picture.width);
    const auto h = static_cast<std::uint64_t>(picture.height);
    const auto bw = static_cast<std::uint64_t>(boxWidth);
    const auto bh = static_cast<std::uint64_t>(boxHeight);
    PictureSize target;
    if (bw * h <= bh * w) {  // the width is the tighter bound
        target.width = boxWidth;
        target.height =
            static_cast<int>(std::clamp<std::uint64_t>((2 * h * bw + w) / (2 * w), 1, bh));
    } else {
        target.height = boxHeight;
        target.width =
            static_cast<int>(std::clamp<std::uint64_t>((2 * w * bh + h) / (2 * h), 1, bw));
    }
    return target;
}

}  // namespace fb
