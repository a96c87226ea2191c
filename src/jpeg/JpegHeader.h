// The frame and scan structure of a JPEG stream, read from its markers
// without decoding, so that a photo too big or too costly to decode is
// refused before the decoder sees it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "JpegStatus.h"

namespace fb {

struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = false;
    int scans = 0;  // start-of-scan markers up to the end-of-image marker
    // What libjpeg holds for a stream of several scans (progressive ones,
    // and sequential ones with a scan per component): every quantised
    // coefficient of the picture, whatever the scale it is decoded at.
    std::uint64_t coefficientBytes = 0;
    // The coefficient positions (natural order, bit n for position n) the
    // inverse DCT reads in one component or another when the picture is
    // decoded at 1/1, 1/2, 1/4 and 1/8 of its size: libjpeg-turbo decodes
    // subsampled components at a larger scale rather than upsample them.
    std::array<std::uint64_t, 4> coefficientsRead{};
};

struct JpegHeaderResult {
    JpegStatus status = JpegStatus::Ok;  // NotJpeg, Corrupt, TooLarge or TooManyScans
    JpegHeader header;
};

// Walks the markers of `bytes` the way libjpeg reads them (fill bytes,
// stuffed 0xFF00 and restart markers included) up to the end-of-image marker.
// A stream that does not start with a start-of-image marker is NotJpeg; one
// that ends before its end-of-image marker, has no frame or no scan, or has
// a malformed frame or scan header is Corrupt; more than `maxPixels` pixels
// is TooLarge and more than `maxScans` scans TooManyScans. Bytes after the
// end-of-image marker are not looked at.
[[nodiscard]] JpegHeaderResult readJpegHeader(std::span<const unsigned char> bytes,
                                              std::uint64_t maxPixels, int maxScans);

}  // namespace fb
