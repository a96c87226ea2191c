// What a step of the JPEG codec came to: Ok, or the kind of fault the
// stream (or the call) has, so that the library above can give each its
// reason.
#pragma once

namespace fb {

enum class JpegStatus {
    Ok = 0,
    NotJpeg,       // the bytes are not a JPEG stream
    TooLarge,      // more pixels than the caller accepts
    TooManyScans,  // more scans than the caller accepts
    Corrupt,       // the JPEG data is truncated or damaged
    Unsupported,   // a JPEG of a kind the codec cannot decode (12-bit, lossless)
    OutOfMemory,
    InvalidArgument,  // a call out of order, or with a value the codec does not take
};

}  // namespace fb
