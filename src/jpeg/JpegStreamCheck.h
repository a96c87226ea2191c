// Checks the compressed data of a JPEG stream without decoding pixels.
// libjpeg only warns about damage it happens to trip over, and its bit
// reader looks up to eight bytes ahead, so a scan that lost its way and
// found it again a few blocks later decodes without a word as a shifted,
// discoloured picture. Here every scan is parsed exactly: it must hold the
// blocks its frame calls for, no code may point outside its block, each
// restart interval and the scan itself must end on the byte where its data
// ends, and the scans together must carry every coefficient of every
// component (a progressive file cut between two scans is caught). Bytes
// between segments (after the start of image or a segment with a length,
// before the next marker) are outside the picture: libjpeg skips them, and
// so does the check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "JpegStatus.h"

namespace fb {

struct JpegStreamCheck {
    JpegStatus status = JpegStatus::Ok;  // Corrupt, Unsupported or OutOfMemory when not Ok
    std::size_t offset = 0;              // where the fault was found
    const char* fault = "";              // what it is, for tests and diagnostics
    // Of a stream that checks out: the runs of bytes between segments that
    // are no marker, in order (where each starts, how long it is).
    struct ByteRun {
        std::size_t offset = 0;
        std::size_t size = 0;
        bool operator==(const ByteRun&) const = default;
    };
    std::vector<ByteRun> betweenSegments;
};

// `bytes` must start with a start-of-image marker; what follows the
// end-of-image marker is not looked at. Arithmetic-coded scans are parsed
// as libjpeg-turbo decodes them, but their damage cannot always be told:
// the decoder feeds zeros once the data meets a marker, as it must for the
// trailing zero bytes an encoder may leave out, so a scan cut short before
// a marker, or damaged in its last blocks, can decode to values a picture
// may have.
//
// When `counts` is given, it receives how often each symbol of each Huffman
// table slot was decoded: the statistics an encoder needs to build optimal
// tables for the same data.
struct HuffmanSymbolCounts {
    std::array<std::array<std::uint32_t, 256>, 4> dc{};
    std::array<std::array<std::uint32_t, 256>, 4> ac{};
};
//
// When `coefficients` is given with `scale` set, a stream that checks out
// also leaves its quantised DCT coefficients there: those a decode at
// 1/`scale` reads, as libjpeg-turbo's decoder holds them after the last
// scan. Such a decode can take them instead of entropy-decoding the stream a
// second time (see JpegDecoder). They are left empty when the check fails,
// and when the frame's components would not fit one interleaved scan (more
// than four, or more than ten blocks to an MCU, or two with the same id).
struct JpegCoefficients {
    // Asked for: keep what a decode at 1/scale (1, 2, 4 or 8) reads, in at
    // most `maxBytes` (a larger picture keeps nothing).
    int scale = 0;
    std::uint64_t maxBytes = 64ull << 20;

    int width = 0, height = 0;
    int maxH = 1, maxV = 1;
    struct Component {
        int id = 0;
        int h = 1, v = 1;
        // The quantisation table the component latched at its first scan,
        // in zig-zag order as a DQT segment holds it.
        std::array<std::uint16_t, 64> quant{};
        // Bit n: natural-order position n (0: DC); the positions the
        // transform reads, and the DC one.
        std::uint64_t kept = 0;
        int perBlock = 0;  // values per block: the kept positions but the DC
        // Blocks across and down, the right and bottom MCU padding included.
        int blocksAcross = 0, blocksDown = 0;
        std::size_t first = 0;  // index of its first value in `values`
        // Index of its first DC value: the DC values of its blocks, in the
        // same order, come after every component's other values.
        std::size_t firstDc = 0;
    };
    std::vector<Component> components;
    // Component by component, block row by block row: `perBlock` values per
    // block, the kept positions but the DC in ascending order; then the DC
    // values.
    struct Free {
        void operator()(std::int16_t* values) const;
    };
    std::unique_ptr<std::int16_t[], Free> values;
    std::size_t count = 0;  // values held

    bool empty() const { return count == 0; }
    std::uint64_t bytes() const { return count * sizeof(std::int16_t); }
    // Whether they hold everything a decode at 1/`denominator` reads.
    bool cover(int denominator) const;
};

[[nodiscard]] JpegStreamCheck checkJpegStream(std::span<const unsigned char> bytes,
                                              HuffmanSymbolCounts* counts = nullptr,
                                              JpegCoefficients* coefficients = nullptr);

// Moves the stream in `bytes` together in place over the runs `check`
// found between its segments, and returns its new size: the stream libjpeg
// reads, without the bytes it would skip with a warning of extraneous data,
// so that its decoder can take that warning for damage everywhere else.
[[nodiscard]] std::size_t dropBytesBetweenSegments(std::span<unsigned char> bytes,
                                                   const JpegStreamCheck& check);

// The coefficient positions (natural order, as JpegCoefficients::kept)
// libjpeg-turbo's inverse DCT reads in the blocks of a component sampled
// `h` x `v` (of the frame's largest, `maxH` x `maxV`) when the picture is
// decoded at 1/`denominator` (1, 2, 4 or 8): the reduced transforms leave
// out some rows and columns, and a subsampled component is decoded at a
// larger scale where that spares upsampling it.
[[nodiscard]] std::uint64_t coefficientsReadAtScale(int denominator, int h = 1, int v = 1,
                                                    int maxH = 1, int maxV = 1);

// The bytes JpegCoefficients takes at most for a frame of `blocks` blocks
// (all components, padding included) keeping the positions of `kept` (and
// the DC one) in every component.
[[nodiscard]] std::uint64_t coefficientBytesFor(std::uint64_t blocks, std::uint64_t kept);

}  // namespace fb
