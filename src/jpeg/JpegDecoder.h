// Strict JPEG decoding with libjpeg-turbo. libjpeg reports most damage only
// as a warning and goes on, filling what it cannot decode with grey; here the
// first warning that means the compressed data or the stream's markers are
// wrong ends the decode as a failure. Rows come out one strip at a time, at
// a DCT-domain scale, so that a caller can resize or turn them on the way
// without holding the picture twice.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "JpegStatus.h"
#include "JpegStreamCheck.h"

namespace fb {

// Whether libjpeg's warning `code` (a JWRN_ message code) fails a photo.
// `zeroScanParameters` tells, for JWRN_NOT_SEQUENTIAL, whether the scan's
// Ss, Se, Ah and Al were all zero, which some old baseline encoders write
// and which changes nothing in the decoded picture.
[[nodiscard]] bool isDamageWarning(int code, bool zeroScanParameters = false);

// The EXIF orientation (1..8) in the payload of an APP1 segment, 1 when the
// segment is not EXIF, has no orientation, or does not parse.
[[nodiscard]] int exifOrientation(std::span<const unsigned char> app1);

enum class JpegColour { Grey, Rgb, Cmyk };

struct JpegInfo {
    int width = 0;
    int height = 0;
    JpegColour colour = JpegColour::Rgb;
    int orientation = 1;                    // EXIF, 1..8
    bool inkInverted = false;               // CMYK stored inverted (Adobe)
    std::vector<unsigned char> iccProfile;  // empty: none, or chunks that do not fit together
};

class JpegDecoder {
  public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Reads the headers of the stream in `bytes`, which must stay valid while
    // the decoder is used. Bytes between segments fail it, as any warning of
    // extraneous data does: a checked stream is opened without them
    // (dropBytesBetweenSegments). `inkInverted` overrides what the stream's
    // markers say about CMYK values (for a stream transcoded from another
    // one).
    [[nodiscard]] JpegStatus open(std::span<const unsigned char> bytes,
                                  std::optional<bool> inkInverted = std::nullopt);
    // As open(), but the picture is made from `coefficients`, which
    // checkJpegStream kept from the same bytes, rather than from the
    // stream's entropy-coded data, which is then not decoded a second time:
    // libjpeg-turbo decodes a stream of the same frame in one interleaved
    // scan whose blocks come from there. The same coefficients give the same
    // rows. Like `bytes`, `coefficients` must stay valid while the decoder
    // is used. start() then takes only scales whose transform reads nothing
    // but kept positions.
    [[nodiscard]] JpegStatus open(std::span<const unsigned char> bytes,
                                  const JpegCoefficients& coefficients);
    const JpegInfo& info() const;

    // Starts decoding at 1/`denominator` (1, 2, 4 or 8) of the stored size.
    // A progressive stream is entropy-decoded whole here. The output is
    // width/denominator x height/denominator rounded down (at least 1):
    // libjpeg rounds up, and its partial last column and row are dropped.
    [[nodiscard]] JpegStatus start(int denominator);
    int outputWidth() const;
    int outputHeight() const;
    // 1 grey, 3 RGB, 4 CMYK as ink amounts (0: no ink; the inverted values
    // Adobe applications store are turned back).
    int outputBands() const;
    int nextRow() const;

    // Decodes the next `count` rows into `rows`, `stride` bytes apart.
    [[nodiscard]] JpegStatus readRows(unsigned char* rows, std::size_t stride, int count);

    // Decodes what is left (rows nobody asked for, the markers up to the end
    // of the stream), so that damage there fails the photo too.
    [[nodiscard]] JpegStatus finish();

    // Ok, or what ended the decode and the libjpeg message code that did.
    JpegStatus status() const;
    int failureCode() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace fb
