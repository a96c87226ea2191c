// Huffman-coded scans, a stage of the stream check: the blocks of
// sequential scans (decode_mcu of libjpeg-turbo's jdhuff.c) and of
// progressive DC scans, and the dispatch of each block to its parser. The
// MCU loop (JpegSequentialScan.cpp) calls them for every block: they are
// inline here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "JpegProgressiveScan.h"

namespace fb::streamcheck {

// The blocks of sequential and DC scans, and the MCU loop of every
// Huffman-coded scan.
class SequentialScan : public ProgressiveScan {
  public:
    using ProgressiveScan::ProgressiveScan;

  protected:
    // The entropy-coded data of a Huffman-coded scan, MCU by MCU, up to the
    // marker that must follow it (pos_ is left there); false at a fault.
    bool readEntropyData(const std::vector<ScanComponent>& scan, int ss, int se, int ah);

    // The AC codes of a sequential block: most of the work of checking a
    // baseline photo, so the bit buffer stays in registers here.
    template <bool kRecord>
    bool sequentialAc(BitReader& bits, const ScanComponent& s, std::int16_t* values) {
        const HuffmanTable& table = *s.ac;
        [[maybe_unused]] const std::int8_t* slots = s.component->slot.data();
        std::uint32_t* counts = s.acCounts;
        [[maybe_unused]] std::int16_t discard = 0;
        BitReader::Held held = bits.hold();
        auto fault = [&](const char* what) {
            bits.release(held);
            return corrupt(bits.position(), what);
        };
        for (int k = 1; k < 64; ++k) {
            if (held.count < 32) {
                bits.release(held);
                bits.refill();
                held = bits.hold();
            }
            if (counts == nullptr) {
                // held.count is 32 or more unless the data is about to end.
                const std::int32_t known =
                    held.count >= HuffmanTable::kLookBits
                        ? table.coefficient(
                              static_cast<std::uint32_t>(held.buffer >>
                                                         (held.count - HuffmanTable::kLookBits)) &
                              ((1u << HuffmanTable::kLookBits) - 1))
                        : 0;
                if (known != 0) {
                    k += (known >> 8) & 15;
                    if (k > 63) {
                        return fault("coefficient outside its block");
                    }
                    held.count -= known & 31;
                    if constexpr (kRecord) {
                        *keptOr(values, slots[k], discard) = static_cast<std::int16_t>(known >> 16);
                    }
                    continue;
                }
            }
            int length = 0;
            const int symbol = table.decode(held.peek16(), length);
            if (symbol < 0 || length > held.count) {
                return fault(symbol < 0 && held.count >= 16 ? "bad Huffman code"
                                                            : "data ends inside a scan");
            }
            held.count -= length;
            if (counts != nullptr) {
                ++counts[symbol];
            }
            const int run = symbol >> 4;
            const int size = symbol & 15;
            if (size != 0) {
                k += run;
                if (k > 63) {
                    return fault("coefficient outside its block");
                }
                if (size > held.count) {
                    bits.release(held);
                    bits.refill();
                    held = bits.hold();
                    if (size > held.count) {
                        return fault("data ends inside a scan");
                    }
                }
                held.count -= size;
                if constexpr (kRecord) {
                    const auto raw =
                        static_cast<std::uint32_t>(held.buffer >> held.count) & ((1u << size) - 1);
                    *keptOr(values, slots[k], discard) = coefficient(extend(raw, size));
                }
            } else {
                if (run != 15) {
                    break;
                }
                k += 15;
                if (k > 63) {
                    return fault("zero run outside its block");
                }
            }
        }
        bits.release(held);
        return true;
    }

    // One block of a scan; `kept` receives the block's kept coefficients as
    // libjpeg-turbo would hold them.
    bool decodeBlock(BitReader& bits, ScanKind kind, const ScanComponent& s, std::size_t block,
                     int ss, int se, std::uint32_t& eobRun, const Kept& kept) {
        int symbol = 0;
        std::int16_t* values = kept.values;
        switch (kind) {
            case ScanKind::Sequential: {
                if (!huffman(bits, *s.dc, symbol, s.dcCounts) || !dcDifference(bits, s, symbol)) {
                    return false;
                }
                if (values != nullptr) {
                    *kept.dc = coefficient(s.component->dc);
                    clearValues(values, s.component->perBlock);
                    return sequentialAc<true>(bits, s, values);
                }
                return sequentialAc<false>(bits, s, nullptr);
            }
            case ScanKind::DcFirst:
                if (!huffman(bits, *s.dc, symbol, s.dcCounts) || !dcDifference(bits, s, symbol)) {
                    return false;
                }
                if (values != nullptr) {
                    *kept.dc = shiftedCoefficient(s.component->dc, s.dcShift);
                }
                return true;
            case ScanKind::DcRefine: {
                if (values == nullptr) {
                    return extra(bits, 1);
                }
                std::uint32_t bit = 0;
                if (!extra(bits, 1, &bit)) {
                    return false;
                }
                // Stored either way: whether the bit is set is as good as
                // random, and a branch on it would mispredict.
                *kept.dc = coefficient(*kept.dc | static_cast<int>(bit << s.dcShift));
                return true;
            }
            case ScanKind::AcFirst:
                if (values != nullptr && s.component->unvisited) {
                    clearValues(values, s.component->perBlock);
                }
                return acFirst(bits, s, block, ss, se, eobRun, values);
            case ScanKind::AcRefine:
                return acRefine(bits, s, block, ss, se, eobRun, values);
        }
        return true;
    }
};

}  // namespace fb::streamcheck
