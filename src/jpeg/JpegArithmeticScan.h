// The decisions of an arithmetic-coded scan, read as libjpeg-turbo's
// arithmetic decoder (jdarith.c) reads them: the same probability
// estimation, the same contexts, and zeros fed in once the data meets a
// marker, as the standard has a decoder do. The stream check parses an
// arithmetic-coded scan with it, block by block; no coefficient value is
// kept, only which coefficients of a block are non-zero, since that decides
// what a refinement scan holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fb {

// What DAC segments set for each of the sixteen table slots: the DC
// difference bounds L and U and the AC band split Kx, with the standard's
// defaults.
struct ArithmeticConditioning {
    std::array<unsigned char, 16> dcLower;
    std::array<unsigned char, 16> dcUpper;
    std::array<unsigned char, 16> acSplit;
    ArithmeticConditioning() {
        dcLower.fill(0);
        dcUpper.fill(1);
        acSplit.fill(5);
    }
};

class ArithmeticScanReader {
  public:
    ArithmeticScanReader(std::span<const unsigned char> stream,
                         const ArithmeticConditioning& conditioning)
        : data_(stream.data()), size_(stream.size()), conditioning_(conditioning) {}

    // The entropy-coded data of a scan or restart interval starts at `at`:
    // the decoder's registers start afresh. The statistics of the tables a
    // scan uses are reset apart, as libjpeg resets them at the same points.
    void startAt(std::size_t at);
    void resetDcStatistics(int table);
    void resetAcStatistics(int table);

    // One block's share of a scan. Each is false where libjpeg warns of an
    // impossible code (JWRN_ARITH_BAD_CODE: a magnitude or a run of zeros
    // too long for a block). `context` is the component's DC conditioning
    // state within the scan; `nonZero` has bit k set for each zig-zag
    // position k of the block whose coefficient libjpeg holds as non-zero.
    bool dcDifference(int table, int& context, int& difference);
    bool sequentialAc(int table);
    bool acFirst(int table, int ss, int se, int al, std::uint64_t& nonZero);
    void dcRefinement();
    bool acRefinement(int table, int ss, int se, std::uint64_t& nonZero);

    // The data ran out before a marker: libjpeg's memory source makes one up
    // and warns.
    bool ranOut() const { return ranOut_; }
    // Whether the decoder has read up to a marker, and where it starts (its
    // first 0xFF); from there on it is fed zeros.
    bool metMarker() const { return metMarker_; }
    std::size_t markerAt() const { return markerAt_; }
    // The first byte the decoder has not read.
    std::size_t position() const { return pos_; }

  private:
    int decode(unsigned char& bin);
    int nextByte();

    const unsigned char* data_;
    std::size_t size_;
    ArithmeticConditioning conditioning_;
    std::size_t pos_ = 0;
    bool metMarker_ = false;
    bool ranOut_ = false;
    std::size_t markerAt_ = 0;
    // The code register (interval base and the bits read ahead), the
    // interval size, and the bits of C not yet used (-16 before the first
    // two bytes).
    std::int64_t c_ = 0;
    std::int64_t a_ = 0;
    int ct_ = -16;
    // One byte per statistics bin: the more probable symbol in the top bit,
    // the probability estimation state below.
    std::array<std::array<unsigned char, 64>, 16> dcStats_{};
    std::array<std::array<unsigned char, 256>, 16> acStats_{};
    unsigned char fixedBin_ = 113;  // the fixed estimate of one half
};

}  // namespace fb
