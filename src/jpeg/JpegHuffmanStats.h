// The size loop's Huffman statistics (jchuff.c's gather pass): the symbol
// counts of a quality's coefficients and the optimal codes libjpeg builds
// from them, which give the size of the file; the stuffed bytes are counted
// from the bits laid out, without writing them. This software is based in
// part on the work of the Independent JPEG Group.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fb::sizeloop {

constexpr int kMaxAcBits = 10;  // MAX_COEF_BITS: larger values make libjpeg fail
constexpr int kMaxDcBits = 11;  // a difference may take one bit more

// What the gather pass of a range of MCUs finds: the symbol counts of the
// DC and AC tables (the low 4 bits of a symbol are the length of the extra
// bits that follow its code), and every coded unit in order (symbol, table, extra bits), so that
// the exact bit stream can be laid out once the codes are known.
struct Statistics {
    // Symbol counts of the code tables 0..3 (DC 0, AC 0, DC 1, AC 1).
    std::array<std::int64_t, 4 * 256> counts{};
    bool outOfRange = false;
    // symbol | code table << 8 | extra bits << 10; the extra bits' length is
    // the low four bits of the symbol.
    std::vector<std::uint32_t> units;
    std::size_t unitCount = 0;

    std::int64_t count(int table, int symbol) const { return counts[table * 256 + symbol]; }
    void clear() {
        counts.fill(0);
        outOfRange = false;
        unitCount = 0;
    }
};

// The 0xFF bytes of a bit stream written most significant bit first, as
// jchuff.c writes it. A stream may be laid out in parts: a part after the
// first starts `offset` bits into a byte (placeholder zeros, so that byte is
// never counted here), and a part before the last keeps its last partial
// byte for the next part to complete (see joinStuffing).
struct StuffingCounter {
    std::uint64_t pending = 0;
    int count = 0;  // bits in `pending` not yet counted, at most 31 between puts
    std::int64_t stuffed = 0;
    bool started = false;
    unsigned firstByte = 0;  // the first whole byte, placeholders included
    unsigned tail = 0;       // what end() left of the last partial byte
    int tailBits = 0;

    explicit StuffingCounter(int offset = 0) : count(offset) {}

    void put(std::uint32_t bits, int length) {
        pending = (pending << length) | bits;
        count += length;
        if (count >= 32) {
            count -= 32;
            const auto word = static_cast<std::uint32_t>(pending >> count);
            if (!started) {
                started = true;
                firstByte = word >> 24;
            }
            // A byte of `word` is 0xFF exactly when that byte of ~word is 0.
            if (((~word - 0x01010101u) & word & 0x80808080u) != 0) {
                for (int shift = 0; shift < 32; shift += 8) {
                    stuffed += ((word >> shift) & 0xFF) == 0xFF;
                }
            }
        }
    }
    void countByte(unsigned byte) {
        if (!started) {
            started = true;
            firstByte = byte;
        }
        stuffed += byte == 0xFF;
    }
    // The end of the stream: the last byte filled up with 1 bits
    // (jchuff.c's flush_bits).
    void finish() {
        const int fill = (8 - count % 8) % 8;
        pending = (pending << fill) | ((1u << fill) - 1);
        count += fill;
        end();
    }
    // The end of a part: whole bytes counted, the partial one kept.
    void end() {
        while (count >= 8) {
            count -= 8;
            countByte(static_cast<unsigned>(pending >> count) & 0xFF);
        }
        tailBits = count;
        tail = static_cast<unsigned>(pending) & ((1u << count) - 1);
    }
};

// The byte where one part of a stream meets the next: the first part's
// partial byte completed by the next part's first bits.
bool joinedByteIsFF(const StuffingCounter& before, const StuffingCounter& after);

// What an AC value adds to its unit, for every value the quantiser can
// give: the length of its extra bits (the low four bits of its symbol) and
// the extra bits themselves (the value, or its complement when negative)
// from bit 10; kOutOfRange for values beyond JPEG's range.
constexpr int kValueSpan = 4096;
constexpr std::uint32_t kOutOfRange = 1u << 31;

// The units of every value from -kValueSpan to kValueSpan, at value + kValueSpan.
const std::array<std::uint32_t, 2 * kValueSpan + 1>& valueUnits();

struct HuffmanCode {
    std::array<std::uint8_t, 17> bits{};  // bits[l]: symbols of code length l
    int symbols = 0;
    std::array<std::uint8_t, 256> length{};
    std::array<std::uint16_t, 256> code{};
};

// jpeg_gen_optimal_table() of jchuff.c, the same ties broken the same way,
// then the canonical codes of jpeg_make_c_derived_tbl().
HuffmanCode optimalCode(const std::array<std::int64_t, 257>& counts);

// The optimal codes of the four tables (DC 0, AC 0, DC 1, AC 1) for their
// symbol counts, and the size of every header segment before the scan.
struct CodeSet {
    std::array<HuffmanCode, 4> tables{};
    // For every symbol: its code followed by room for its extra bits, and
    // the length of both from bit 27.
    std::array<std::uint32_t, 4 * 256> codes{};
    std::int64_t header = 0;

    // Bits of a unit of `symbol` in table `id`, extra bits included.
    int bits(int id, int symbol) const {
        return static_cast<int>(codes[static_cast<std::size_t>(id * 256 + symbol)] >> 27);
    }
};

CodeSet buildCodes(const std::array<std::array<std::int64_t, 257>, 4>& counts, bool colour);

}  // namespace fb::sizeloop
