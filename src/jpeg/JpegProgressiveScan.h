// Progressive Huffman scans, a stage of the stream check: the blocks of AC
// first scans (decode_mcu_AC_first of libjpeg-turbo's jdphuff.c) and AC
// refinement scans (decode_mcu_AC_refine), whose correction bits depend on
// which coefficients are already non-zero, kept per block; and, when asked,
// the kept coefficients' values as libjpeg-turbo works them out. The MCU
// loop around them is SequentialScan's (JpegSequentialScan.cpp), which calls
// them for every block of a progressive AC scan: they are inline here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "JpegStreamState.h"

namespace fb::streamcheck {

// The blocks of progressive AC scans.
class ProgressiveScan : public StreamState {
  public:
    using StreamState::StreamState;

  protected:
    bool acFirst(BitReader& bits, const ScanComponent& s, std::size_t block, int ss, int se,
                 std::uint32_t& eobRun, std::int16_t* values) {
        if (eobRun > 0) {
            --eobRun;
            return true;
        }
        std::uint64_t& nonZero = s.component->nonZero[block];
        for (int k = ss; k <= se; ++k) {
            int symbol = 0;
            if (!huffman(bits, *s.ac, symbol, s.acCounts)) {
                return false;
            }
            const int run = symbol >> 4;
            const int size = symbol & 15;
            if (size != 0) {
                k += run;
                if (k > se) {
                    return corrupt(bits.position(), "coefficient outside its band");
                }
                if (values != nullptr) {
                    std::uint32_t raw = 0;
                    if (!extra(bits, size, &raw)) {
                        return false;
                    }
                    std::int16_t discard = 0;
                    *keptOr(values, s.component->slot[static_cast<std::size_t>(k)], discard) =
                        shiftedCoefficient(extend(raw, size), s.dcShift);
                } else if (!extra(bits, size)) {
                    return false;
                }
                nonZero |= 1ull << k;
            } else if (run == 15) {
                k += 15;
                if (k > se) {
                    return corrupt(bits.position(), "zero run outside its band");
                }
            } else {
                std::uint32_t more = 0;
                if (!extra(bits, run, &more)) {
                    return false;
                }
                eobRun = (1u << run) + more - 1;
                break;
            }
        }
        return true;
    }

    // Coefficients first..last (zig-zag) as a bit mask.
    static std::uint64_t band(int first, int last) {
        if (first > last) {
            return 0;
        }
        const std::uint64_t upTo = last == 63 ? ~0ull : (1ull << (last + 1)) - 1;
        return upTo & ~((1ull << first) - 1);
    }

    // `count` correction bits, one per coefficient already non-zero.
    bool corrections(BitReader& bits, int count) {
        while (count > 0) {
            const int now = count < 16 ? count : 16;
            if (!extra(bits, now)) {
                return false;
            }
            count -= now;
        }
        return true;
    }

    // The correction bits of the coefficients already non-zero at the
    // zig-zag positions in `mask`, one bit each in that order; a kept one
    // grows by `1 << shift` in magnitude for a set bit, as libjpeg does it.
    bool correctionsInto(BitReader& bits, std::uint64_t mask, std::int16_t* values,
                         const Component& component, int shift) {
        const std::uint64_t kept = mask & component.keptZigzag;
        if (values == nullptr || kept == 0) {
            return corrections(bits, bitCount(mask));
        }
        return correctionsKept(bits, mask, kept, values, component, shift);
    }

    // As correctionsInto, when some of the coefficients are kept (`kept`,
    // within `mask`): apart, so that the common case costs no more than
    // the check alone.
    bool correctionsKept(BitReader& bits, std::uint64_t mask, std::uint64_t kept,
                         std::int16_t* values, const Component& component, int shift) {
        const int count = bitCount(mask);
        if (count > bits.held()) {
            return correctionsOneByOne(bits, mask, values, component, shift);
        }
        // All of them are held: one read, and a look at the kept ones only.
        const std::uint64_t chunk = bits.takeHeld(count);
        for (std::uint64_t rest = kept; rest != 0; rest &= rest - 1) {
            const int k = __builtin_ctzll(rest);
            // Its bit follows those of the coefficients before it.
            const int before = bitCount(mask & ((1ull << k) - 1));
            if (((chunk >> (count - 1 - before)) & 1u) != 0) {
                refine(values[component.slot[static_cast<std::size_t>(k)]], shift);
            }
        }
        return true;
    }

    // A kept coefficient's correction bit set: it grows by `1 << shift` in
    // magnitude unless it has that bit already, as libjpeg does it.
    static void refine(std::int16_t& value, int shift) {
        const int plus = 1 << shift;
        if ((value & plus) == 0) {
            value = coefficient(value + (value >= 0 ? plus : -plus));
        }
    }

    // As correctionsInto, for correction bits not all held yet: sixteen at a
    // time, loading more as the reader needs them.
    bool correctionsOneByOne(BitReader& bits, std::uint64_t mask, std::int16_t* values,
                             const Component& component, int shift) {
        while (mask != 0) {
            const int count = std::min(bitCount(mask), 16);
            std::uint32_t chunk = 0;
            if (!extra(bits, count, &chunk)) {
                return false;
            }
            for (int i = count - 1; i >= 0; --i) {
                const int k = __builtin_ctzll(mask);
                mask &= mask - 1;
                const int slot = component.slot[static_cast<std::size_t>(k)];
                if (((chunk >> i) & 1u) != 0 && slot >= 0) {
                    refine(values[slot], shift);
                }
            }
        }
        return true;
    }

    bool acRefine(BitReader& bits, const ScanComponent& s, std::size_t block, int ss, int se,
                  std::uint32_t& eobRun, std::int16_t* values) {
        std::uint64_t& nonZero = s.component->nonZero[block];
        int k = ss;
        if (eobRun == 0) {
            for (; k <= se; ++k) {
                int symbol = 0;
                if (!huffman(bits, *s.ac, symbol, s.acCounts)) {
                    return false;
                }
                const int run = symbol >> 4;
                const int size = symbol & 15;
                std::uint32_t sign = 0;
                if (size != 0) {
                    if (size != 1) {
                        return corrupt(bits.position(), "bad refinement code");
                    }
                    if (!extra(bits, 1, &sign)) {
                        return false;
                    }
                } else if (run != 15) {
                    std::uint32_t more = 0;
                    if (!extra(bits, run, &more)) {
                        return false;
                    }
                    eobRun = (1u << run) + more;
                    break;
                }
                // Past the coefficients already non-zero (a correction bit
                // each) and `run` zero ones, to the zero one after them: the
                // one that becomes non-zero. libjpeg walks there one
                // coefficient at a time; the masks give the same place.
                std::uint64_t zeros = ~nonZero & band(k, se);
                for (int i = 0; i < run && zeros != 0; ++i) {
                    zeros &= zeros - 1;
                }
                const int target = zeros == 0 ? se + 1 : __builtin_ctzll(zeros);
                if (!correctionsInto(bits, nonZero & band(k, target - 1), values, *s.component,
                                     s.dcShift)) {
                    return false;
                }
                k = target;
                if (size != 0) {
                    if (k > se) {
                        return corrupt(bits.position(), "coefficient outside its band");
                    }
                    nonZero |= 1ull << k;
                    if (values != nullptr) {
                        std::int16_t discard = 0;
                        *keptOr(values, s.component->slot[static_cast<std::size_t>(k)], discard) =
                            coefficient(sign != 0 ? 1 << s.dcShift : -(1 << s.dcShift));
                    }
                }
            }
        }
        if (eobRun > 0) {
            // A correction bit for each coefficient already non-zero in the
            // rest of the band.
            if (!correctionsInto(bits, nonZero & band(k, se), values, *s.component, s.dcShift)) {
                return false;
            }
            --eobRun;
        }
        return true;
    }
};

}  // namespace fb::streamcheck
