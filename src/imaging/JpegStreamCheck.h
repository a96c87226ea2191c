// Checks the compressed data of a JPEG stream without decoding pixels.
// libjpeg only warns about damage it happens to trip over, and its bit
// reader looks up to eight bytes ahead, so a scan that lost its way and
// found it again a few blocks later decodes without a word as a shifted,
// discoloured picture. Here every Huffman-coded scan is parsed exactly: it
// must hold the blocks its frame calls for, no code may point outside its
// block, each restart interval and the scan itself must end on the byte
// where its data ends, and the scans together must carry every coefficient
// of every component (a progressive file cut between two scans is caught).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ImageLibrary.h"

namespace fb {

struct JpegStreamCheck {
    MclStatus status = MclStatus::Ok;  // Corrupt, Unsupported or OutOfMemory when not Ok
    std::size_t offset = 0;            // where the fault was found
    const char* fault = "";            // what it is, for tests and diagnostics
};

// `bytes` must start with a start-of-image marker; what follows the
// end-of-image marker is not looked at. An arithmetic-coded stream is
// Unsupported: its damage cannot be told from a whole stream (the decoder
// feeds zeros where data is missing, as it must for the trailing zero bytes
// an encoder may leave out).
//
// When `counts` is given, it receives how often each symbol of each Huffman
// table slot was decoded: the statistics an encoder needs to build optimal
// tables for the same data.
struct HuffmanSymbolCounts {
    std::array<std::array<std::uint32_t, 256>, 4> dc{};
    std::array<std::array<std::uint32_t, 256>, 4> ac{};
};
[[nodiscard]] JpegStreamCheck checkJpegStream(std::span<const unsigned char> bytes,
                                              HuffmanSymbolCounts* counts = nullptr);

}  // namespace fb
