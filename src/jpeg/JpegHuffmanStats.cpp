// Huffman statistics, the size loop's fifth stage: libjpeg-turbo 2.1's
// gather pass (jchuff.c) over the quantised coefficients, its optimal tables
// (jpeg_gen_optimal_table), and the size of one quality measured from them.
// This software is based in part on the work of the Independent JPEG Group.
#include "JpegHuffmanStats.h"

#include <algorithm>
#include <bit>

#include "JpegPreparedPicture.h"
#include "JpegQuantise.h"

namespace fb {
namespace sizeloop {

// The byte where one part of a stream meets the next: the first part's
// partial byte completed by the next part's first bits.
bool joinedByteIsFF(const StuffingCounter& before, const StuffingCounter& after) {
    if (before.tailBits == 0) {
        return false;  // the next part's first byte was whole and counted
    }
    const int rest = 8 - before.tailBits;
    return ((before.tail << rest) | (after.firstByte & ((1u << rest) - 1))) == 0xFF;
}

const std::array<std::uint32_t, 2 * kValueSpan + 1>& valueUnits() {
    static const auto units = [] {
        std::array<std::uint32_t, 2 * kValueSpan + 1> u{};
        for (int v = -kValueSpan; v <= kValueSpan; ++v) {
            const auto magnitude = static_cast<unsigned>(v < 0 ? -v : v);
            const auto length = static_cast<unsigned>(std::bit_width(magnitude));
            const unsigned bits = static_cast<unsigned>(v + (v >> 31)) & ((1u << length) - 1);
            u[static_cast<std::size_t>(v + kValueSpan)] =
                length > kMaxAcBits ? kOutOfRange : (length | bits << 10);
        }
        return u;
    }();
    return units;
}

// jpeg_gen_optimal_table() of jchuff.c, the same ties broken the same way,
// then the canonical codes of jpeg_make_c_derived_tbl().
HuffmanCode optimalCode(const std::array<std::int64_t, 257>& counts) {
    constexpr int kMaxCodeLength = 32;
    std::array<std::int64_t, 257> freq = counts;
    std::array<int, kMaxCodeLength + 1> bits{};
    std::array<int, 257> codesize{};
    std::array<int, 257> others;
    others.fill(-1);
    freq[256] = 1;

    // Symbols still in play, ascending, as libjpeg scans 0..256.
    std::array<int, 257> live;
    int liveCount = 0;
    for (int i = 0; i <= 256; ++i) {
        if (freq[i] != 0) {
            live[liveCount++] = i;
        }
    }
    for (;;) {
        int c1 = -1;
        std::int64_t v = 1000000000L;
        for (int n = 0; n < liveCount; ++n) {
            const int i = live[n];
            if (freq[i] <= v) {
                v = freq[i];
                c1 = i;
            }
        }
        int c2 = -1;
        int c2At = -1;
        v = 1000000000L;
        for (int n = 0; n < liveCount; ++n) {
            const int i = live[n];
            if (freq[i] <= v && i != c1) {
                v = freq[i];
                c2 = i;
                c2At = n;
            }
        }
        if (c2 < 0) {
            break;
        }
        freq[c1] += freq[c2];
        freq[c2] = 0;
        std::copy(live.begin() + c2At + 1, live.begin() + liveCount, live.begin() + c2At);
        --liveCount;

        ++codesize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codesize[c1];
        }
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codesize[c2];
        }
    }
    // Symbols by code size, then by value: huffval[] (the pseudo-symbol 256
    // is left out). Counting, as there are at most 32 sizes.
    std::array<int, kMaxCodeLength + 2> first{};
    for (int i = 0; i <= 256; ++i) {
        if (codesize[i] != 0) {
            // libjpeg fails beyond 32 (JERR_HUFF_CLEN_OVERFLOW); counts
            // below 2^32 cannot get there.
            const int size = std::min(codesize[i], kMaxCodeLength);
            ++bits[size];
            if (i < 256) {
                ++first[size + 1];
            }
        }
    }
    for (int size = 1; size <= kMaxCodeLength; ++size) {
        first[size + 1] += first[size];
    }
    std::array<std::uint8_t, 256> huffval{};
    for (int symbol = 0; symbol < 256; ++symbol) {
        if (codesize[symbol] != 0) {
            huffval[first[std::min(codesize[symbol], kMaxCodeLength)]++] =
                static_cast<std::uint8_t>(symbol);
        }
    }
    int i = kMaxCodeLength;
    for (; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) {
                --j;
            }
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    while (bits[i] == 0) {
        --i;
    }
    bits[i] -= 1;

    HuffmanCode huffman;
    int assigned = 0;
    unsigned code = 0;
    for (int length = 1; length <= 16; ++length) {
        huffman.bits[length] = static_cast<std::uint8_t>(bits[length]);
        for (int n = 0; n < bits[length]; ++n, ++assigned, ++code) {
            huffman.length[huffval[assigned]] = static_cast<std::uint8_t>(length);
            huffman.code[huffval[assigned]] = static_cast<std::uint16_t>(code);
        }
        code <<= 1;
    }
    huffman.symbols = assigned;
    return huffman;
}

CodeSet buildCodes(const std::array<std::array<std::int64_t, 257>, 4>& counts, bool colour) {
    CodeSet set;
    const int tables = colour ? 2 : 1;
    const int components = colour ? 3 : 1;
    // SOI, JFIF APP0, DQT per table, SOF0, SOS; a DHT per code table below.
    set.header = 2 + 18 + 69 * tables + (10 + 3 * components) + (8 + 2 * components);
    for (int id = 0; id < 2 * tables; ++id) {
        set.tables[static_cast<std::size_t>(id)] =
            optimalCode(counts[static_cast<std::size_t>(id)]);
        const HuffmanCode& code = set.tables[static_cast<std::size_t>(id)];
        set.header += 21 + code.symbols;
        for (int s = 0; s < 256; ++s) {
            const int length = code.length[static_cast<std::size_t>(s)] + (s & 15);
            set.codes[static_cast<std::size_t>(id * 256 + s)] =
                std::uint32_t{code.code[static_cast<std::size_t>(s)]} << (s & 15) |
                static_cast<std::uint32_t>(length) << 27;
        }
    }
    return set;
}

}  // namespace sizeloop

using namespace sizeloop;

// The gather pass over MCUs [firstMcu, endMcu) at `quality`.
void PreparedJpeg::Impl::gather(int quality, std::size_t firstMcu, std::size_t endMcu,
                                Statistics& stats) const {
    const auto& tables = divisorTables();
    const Divisors* divisors[2] = {&tables.divisors[quality][0], &tables.divisors[quality][1]};
    const std::size_t perMcu = std::size_t(blocksPerMcu);
    // Component of each block of an MCU.
    static constexpr int kComponent[6] = {0, 0, 0, 0, 1, 2};
    // The DC predictions: the quantised DC of the component's last block
    // before the range (0 at the start of the scan).
    std::array<int, 3> lastDc{};
    if (firstMcu > 0) {
        for (int c = 0; c < (colour ? 3 : 1); ++c) {
            const std::size_t previous =
                (firstMcu - 1) * perMcu + (colour ? std::size_t(3 + c) : 0);
            lastDc[c] = quantiseOne(block(previous)[0], *divisors[c == 0 ? 0 : 1], 0);
        }
    }
    stats.clear();
    // A block codes at most 1 + 63 + 3 (runs of 16 zeros) + 1 units.
    constexpr std::size_t kMostUnitsPerBlock = 68;
    std::vector<std::uint32_t>& units = stats.units;
    std::size_t unitCount = 0;
    bool outOfRange = false;
    const std::uint32_t* const valueUnit = valueUnits().data() + kValueSpan;
    std::int64_t* const counts = stats.counts.data();
    std::uint32_t seen = 0;  // every unit or'ed: kOutOfRange when one was
    alignas(16) std::int16_t q[64];
    for (std::size_t mcu = firstMcu; mcu < endMcu; ++mcu) {
        if (units.size() - unitCount < perMcu * kMostUnitsPerBlock) {
            units.resize(std::max(units.size() * 2, unitCount + perMcu * kMostUnitsPerBlock * 64));
        }
        std::uint32_t* out = units.data() + unitCount;
        for (std::size_t b = 0; b < perMcu; ++b) {
            const int component = colour ? kComponent[b] : 0;
            const int table = component == 0 ? 0 : 1;
            const auto dcTable = static_cast<std::uint32_t>(2 * table) << 8;
            const auto acTable = static_cast<std::uint32_t>(2 * table + 1) << 8;
            std::uint64_t nonzero = quantise64(block(mcu * perMcu + b), *divisors[table], q);

            const int diff = q[0] - lastDc[component];
            lastDc[component] = q[0];
            const auto dcBits = static_cast<std::uint32_t>(
                std::bit_width(static_cast<unsigned>(diff < 0 ? -diff : diff)));
            if (dcBits > kMaxDcBits) {
                outOfRange = true;
                continue;
            }
            const std::uint32_t dcUnit =
                dcTable | dcBits |
                (static_cast<std::uint32_t>(diff + (diff >> 31)) & ((1u << dcBits) - 1)) << 10;
            ++counts[dcUnit & 0x3FF];
            *out++ = dcUnit;

            nonzero &= ~std::uint64_t{1};
            int last = 0;
            while (nonzero != 0) {
                const int k = std::countr_zero(nonzero);
                nonzero &= nonzero - 1;
                auto run = static_cast<std::uint32_t>(k - last - 1);
                last = k;
                if (run > 15) [[unlikely]] {
                    do {
                        ++counts[acTable | 0xF0];
                        *out++ = acTable | 0xF0;
                        run -= 16;
                    } while (run > 15);
                }
                const std::uint32_t unit = acTable | run << 4 | valueUnit[q[k]];
                seen |= unit;
                ++counts[unit & 0x3FF];
                *out++ = unit;
            }
            if (last != 63) {
                ++counts[acTable];  // end of block
                *out++ = acTable;
            }
        }
        unitCount = static_cast<std::size_t>(out - units.data());
    }
    outOfRange = outOfRange || (seen & kOutOfRange) != 0;
    stats.unitCount = unitCount;
    stats.outOfRange = outOfRange;
}

JpegSize PreparedJpeg::measure(int quality, std::int64_t exactUpTo) const {
    const Impl& p = *impl_;
    quality = std::clamp(quality, 1, 100);
    // Two halves on two threads: the counts add up, the units follow each
    // other; the second half starts from the DC of the blocks before it.
    const auto mcus = p.mcuCount();
    Statistics* parts[2] = {&p.statistics[0], &p.statistics[1]};
    const bool halves = p.helper && mcus >= 64;
    if (halves) {
        const std::size_t middle = mcus / 2;
        p.helper->both([&] { p.gather(quality, 0, middle, *parts[0]); },
                       [&] { p.gather(quality, middle, mcus, *parts[1]); });
    } else {
        p.gather(quality, 0, mcus, *parts[0]);
    }
    const int partCount = halves ? 2 : 1;

    JpegSize size;
    std::array<std::array<std::int64_t, 257>, 4> counts{};
    for (int n = 0; n < partCount; ++n) {
        if (parts[n]->outOfRange) {
            return size;
        }
        for (int t = 0; t < 2; ++t) {
            for (int s = 0; s < 256; ++s) {
                counts[2 * t][s] += parts[n]->count(2 * t, s);
                counts[2 * t + 1][s] += parts[n]->count(2 * t + 1, s);
            }
        }
    }
    const CodeSet set = buildCodes(counts, p.colour);
    const std::array<std::uint32_t, 4 * 256>& codes = set.codes;
    // Bits of each part: codes, and the extra bits whose length is the low
    // four bits of the symbol.
    std::int64_t partBits[2] = {0, 0};
    for (int id = 0; id < 4; ++id) {
        for (int s = 0; s < 256; ++s) {
            for (int n = 0; n < partCount; ++n) {
                partBits[n] += parts[n]->count(id, s) * set.bits(id, s);
            }
        }
    }
    const std::int64_t bits = partBits[0] + partBits[1];
    size.valid = true;
    size.lower = set.header + (bits + 7) / 8 + 2;
    if (size.lower > exactUpTo) {
        return size;
    }
    // Lay the bits out as the entropy coder does and count the bytes that
    // come out as 0xFF: each is followed by a stuffed zero byte.
    auto layOut = [&codes](const Statistics& part, StuffingCounter& counter) {
        const std::uint32_t* unit = part.units.data();
        const std::uint32_t* const end = unit + part.unitCount;
        for (; unit != end; ++unit) {
            const std::uint32_t u = *unit;
            const std::uint32_t entry = codes[u & 0x3FF];
            counter.put((entry & 0x7FFFFFF) | u >> 10, static_cast<int>(entry >> 27));
        }
    };
    StuffingCounter first;
    if (!halves) {
        layOut(*parts[0], first);
        first.finish();
        size.exact = size.lower + first.stuffed;
        return size;
    }
    StuffingCounter second(static_cast<int>(partBits[0] % 8));
    p.helper->both(
        [&] {
            layOut(*parts[0], first);
            first.end();
        },
        [&] {
            layOut(*parts[1], second);
            second.finish();
        });
    size.exact = size.lower + first.stuffed + second.stuffed + joinedByteIsFF(first, second);
    return size;
}

}  // namespace fb
