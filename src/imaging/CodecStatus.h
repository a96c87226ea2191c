// The library's status for what a step of the JPEG codec came to: each of
// the codec's faults is the library's fault of the same name.
#pragma once

#include "ImageLibrary.h"
#include "JpegStatus.h"

namespace fb {

[[nodiscard]] constexpr MclStatus toMclStatus(JpegStatus status) {
    switch (status) {
        case JpegStatus::Ok:
            return MclStatus::Ok;
        case JpegStatus::NotJpeg:
            return MclStatus::NotJpeg;
        case JpegStatus::TooLarge:
            return MclStatus::TooLarge;
        case JpegStatus::TooManyScans:
            return MclStatus::TooManyScans;
        case JpegStatus::Corrupt:
            return MclStatus::Corrupt;
        case JpegStatus::Unsupported:
            return MclStatus::Unsupported;
        case JpegStatus::OutOfMemory:
            return MclStatus::OutOfMemory;
        case JpegStatus::InvalidArgument:
            return MclStatus::InvalidArgument;
    }
    return MclStatus::Corrupt;
}

}  // namespace fb
