// Size bounds, the size loop's last stage before its verdicts: the sizes of
// falling qualities a step at a time (JpegSizeSteps), from symbol counts
// updated where a coefficient's quantised value changes, with a bound on the
// stuffed bytes, and the exact size counted from the bits laid out.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "JpegHuffmanStats.h"
#include "JpegPreparedPicture.h"
#include "JpegQuantise.h"
#include "JpegSizeLoop.h"

namespace fb {

using namespace sizeloop;

// The sizes of falling qualities, one step at a time.
//
// From one quality to the next lower one every divisor stays or grows, so a
// quantised magnitude stays or shrinks and a zero stays zero. A step finds
// the coefficients whose value changes (per zigzag position, the magnitudes
// between the rounding points of the old and the new divisor, in a list
// sorted once) and updates the symbol counts around each of them; the DC
// differences, one per block, are counted again. The counts give the exact
// size less the stuffing, as a gather pass does, and a bound on the stuffing
// from the runs of 1 bits the codes and the extra bits can form.

namespace {

// What the extra bits of a value are made of: bits 0-3 their length, bit 4
// set when they are all 1 bits (no bits at all included), bits 8-12 their
// trailing and bits 16-20 their leading 1 bits when not all 1 (16 when all
// 1, a slot that is not counted).
constexpr int kFeatureSpan = 4096;
constexpr unsigned kNotCounted = 16;

const std::array<std::uint32_t, 2 * kFeatureSpan + 1>& valueFeatures() {
    static const auto features = [] {
        std::array<std::uint32_t, 2 * kFeatureSpan + 1> f{};
        for (int v = -kFeatureSpan; v <= kFeatureSpan; ++v) {
            const auto magnitude = static_cast<unsigned>(v < 0 ? -v : v);
            const auto length = static_cast<unsigned>(std::bit_width(magnitude));
            const unsigned bits = static_cast<unsigned>(v + (v >> 31)) & ((1u << length) - 1);
            unsigned feature = std::min(length, 15u);
            if (bits == (1u << length) - 1) {
                feature |= 1u << 4 | kNotCounted << 8 | kNotCounted << 16;
            } else {
                const auto trailing = static_cast<unsigned>(std::countr_one(bits));
                const auto leading = static_cast<unsigned>(std::countl_one(bits << (32 - length)));
                feature |= trailing << 8 | leading << 16;
            }
            f[static_cast<std::size_t>(v + kFeatureSpan)] = feature;
        }
        return f;
    }();
    return features;
}

inline unsigned featuresOf(int value) {
    return valueFeatures()[static_cast<std::size_t>(value + kFeatureSpan)];
}

// Symbol counts and the makeup of the extra bits of one half of the scan.
struct StepCounts {
    // By code table (DC 0, AC 0, DC 1, AC 1) and symbol: units, and units
    // whose extra bits are all 1 bits (for symbols without extra bits, every
    // unit).
    std::array<std::int64_t, 4 * 256> units{};
    std::array<std::int64_t, 4 * 256> allOnes{};
    // Units whose extra bits are not all 1, by their trailing and by their
    // leading 1 bits ([kNotCounted] is not read).
    std::array<std::int64_t, 17> trailing{};
    std::array<std::int64_t, 17> leading{};

    void clear() {
        units.fill(0);
        allOnes.fill(0);
        trailing.fill(0);
        leading.fill(0);
    }
    // One unit of `symbol` in table `id` followed by extra bits with these
    // features, added (+1) or taken away (-1).
    void unit(int id, unsigned symbol, unsigned features, int sign) {
        const std::size_t at = static_cast<std::size_t>(id * 256) + symbol;
        units[at] += sign;
        allOnes[at] += sign * static_cast<int>(features >> 4 & 1);
        trailing[features >> 8 & 31] += sign;
        leading[features >> 16 & 31] += sign;
    }
    // The units of a nonzero AC value (its features) after `run` zeros: the
    // runs of 16 zeros, then the value's own.
    void acValue(int id, int run, unsigned features, int sign) {
        units[static_cast<std::size_t>(id * 256 + 0xF0)] += sign * (run >> 4);
        unit(id, static_cast<unsigned>((run & 15) << 4) | (features & 15), features, sign);
    }
    // The same value after a different run: only its symbol moves (a kind
    // is a value's extra-bit length and its all-1 bit, features & 31).
    void rerun(int id, int run, int newRun, unsigned kind) {
        units[static_cast<std::size_t>(id * 256 + 0xF0)] += (newRun >> 4) - (run >> 4);
        const std::size_t from =
            static_cast<std::size_t>(id * 256 + ((run & 15) << 4)) + (kind & 15);
        const std::size_t to =
            static_cast<std::size_t>(id * 256 + ((newRun & 15) << 4)) + (kind & 15);
        units[from] -= 1;
        units[to] += 1;
        allOnes[from] -= kind >> 4;
        allOnes[to] += kind >> 4;
    }
};

// Charges for runs of 1 bits: each 0xFF byte lies in a run that ends a unit
// and goes on into the next one (T bits at the end of one unit, A at the
// start of the next: floor((T + A) / 8) <= tailCharge(T) + headCharge(A)),
// or inside a unit.
inline int tailCharge(int ones) {
    int charge = 0;
    for (int m = 1; 8 * m - 4 <= ones; ++m) {
        ++charge;
    }
    return charge;
}
inline int headCharge(int ones) {
    int charge = 0;
    for (int m = 1; 8 * m - 3 <= ones; ++m) {
        ++charge;
    }
    return charge;
}

// Leading and trailing 1 bits of a code, and the 0xFF bytes that runs of 1
// bits strictly inside it can hold.
struct CodeRuns {
    int leading = 0;
    int trailing = 0;
    int inner = 0;
};

CodeRuns runsOf(unsigned code, int length) {
    CodeRuns runs;
    int at = length - 1;
    while (at >= 0 && (code >> at & 1)) {
        ++runs.leading;
        --at;
    }
    int low = 0;
    while (low < length && (code >> low & 1)) {
        ++runs.trailing;
        ++low;
    }
    int run = 0;
    for (; at >= low; --at) {
        if (code >> at & 1) {
            ++run;
        } else {
            runs.inner += run / 8;
            run = 0;
        }
    }
    runs.inner += run / 8;
    return runs;
}

}  // namespace

struct JpegSizeSteps::Impl {
    const PreparedJpeg::Impl& picture;
    int quality = 0;
    bool usable = false;
    std::size_t blocks = 0;
    std::size_t middle = 0;  // first block of the second half (an MCU boundary)
    // What the counts need of each AC value at the current quality (zigzag,
    // its kind: features & 31) when a neighbour changes, the nonzero ones per
    // block, the raw DC and the DC difference.
    std::vector<std::uint8_t> kinds;
    std::vector<std::uint64_t> nonzero;
    std::vector<std::int16_t> rawDc;
    std::vector<std::int16_t> dcDiff;
    bool dcInRange = true;
    std::array<StepCounts, 2> dc;  // per half, counted again when the DC divisors change
    // The magnitude of a coefficient before quantisation, and its value at
    // the current quality.
    struct Entry {
        std::uint32_t block;
        std::uint16_t magnitude;
        std::int16_t value;
    };
    // Each half of the blocks on its own (two threads may step them): its
    // AC counts, kept up to date step by step, and per table class and
    // zigzag position the coefficients nonzero at the start, by magnitude
    // (list n is entries[listStart[n], listStart[n + 1])).
    struct Half {
        std::size_t first = 0;
        std::size_t end = 0;
        StepCounts ac;
        std::vector<Entry> entries;
        std::array<std::size_t, 2 * 64 + 1> listStart{};
    };
    std::array<Half, 2> halves;

    explicit Impl(const PreparedJpeg::Impl& p) : picture(p) {}

    int tableClass(std::size_t block) const { return picture.colour && block % 6 >= 4 ? 1 : 0; }
    int component(std::size_t block) const {
        return picture.colour ? std::max(0, static_cast<int>(block % 6) - 3) : 0;
    }
    int half(std::size_t block) const { return block < middle ? 0 : 1; }
    // Runs part(0) and part(1), on two threads when there are two halves.
    void forHalves(const std::function<void(int)>& part) const {
        if (picture.helper && middle < blocks) {
            picture.helper->both([&] { part(0); }, [&] { part(1); });
        } else {
            part(0);
            part(1);
        }
    }

    void start(int q);
    bool startHalf(Half& half, int q);
    void stepHalf(Half& half, int next);
    void countDc();
    void apply(StepCounts& counts, std::size_t block, int position, int old, int value);
    void step();
    JpegSizeBounds bounds(CodeSet* set) const;
    std::int64_t exact() const;
};

void JpegSizeSteps::Impl::start(int q) {
    const auto& tables = divisorTables();
    quality = q;
    // Every divisor must stay or grow from one quality to the next lower.
    for (int k = 0; k < 64; ++k) {
        for (int t = 0; t < 2; ++t) {
            for (int lower = q - 1; lower >= 1; --lower) {
                if (tables.quantvals[lower][t][k] < tables.quantvals[lower + 1][t][k]) {
                    return;
                }
            }
        }
    }
    blocks = picture.mcuCount() * std::size_t(picture.blocksPerMcu);
    middle = picture.helper && picture.mcuCount() >= 64
                 ? picture.mcuCount() / 2 * std::size_t(picture.blocksPerMcu)
                 : blocks;
    halves[0].first = 0;
    halves[0].end = middle;
    halves[1].first = middle;
    halves[1].end = blocks;
    kinds.assign(blocks * 64, 0);
    nonzero.assign(blocks, 0);
    rawDc.resize(blocks);
    dcDiff.resize(blocks);
    bool ok[2] = {false, false};
    forHalves([&](int h) { ok[h] = startHalf(halves[static_cast<std::size_t>(h)], q); });
    if (!ok[0] || !ok[1]) {
        return;
    }
    countDc();
    usable = true;
}

// Quantises the half's blocks at `q`, counts their AC symbols and lists
// their nonzero coefficients by magnitude: first in block order, list by
// list, then each list sorted by counting (magnitudes of AC coefficients of
// 8-bit samples stay below 8192). False when a value is out of JPEG's range
// or the lists would take too much memory.
bool JpegSizeSteps::Impl::startHalf(Half& half, int q) {
    const auto& tables = divisorTables();
    constexpr int kMagnitudes = 8192;
    constexpr std::size_t kMostEntries = std::size_t{1} << 24;  // 128 MB of lists
    half.ac.clear();
    std::array<std::size_t, 2 * 64> sizes{};
    alignas(16) std::int16_t q64[64];
    for (std::size_t b = half.first; b < half.end; ++b) {
        const int t = tableClass(b);
        const std::int16_t* raw = picture.block(b);
        const std::uint64_t mask = quantise64(raw, tables.divisors[q][t], q64) & ~1ull;
        rawDc[b] = raw[0];
        nonzero[b] = mask;
        int last = 0;
        for (std::uint64_t m = mask; m != 0; m &= m - 1) {
            const int k = std::countr_zero(m);
            const int value = q64[k];
            if (value < -1023 || value > 1023 || raw[k] <= -kMagnitudes || raw[k] >= kMagnitudes) {
                return false;  // libjpeg refuses this quality; not worth stepping
            }
            const unsigned features = featuresOf(value);
            half.ac.acValue(2 * t + 1, k - last - 1, features, +1);
            kinds[b * 64 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(features & 31);
            last = k;
            ++sizes[static_cast<std::size_t>(t * 64 + k)];
        }
        if (last != 63) {
            half.ac.units[static_cast<std::size_t>((2 * t + 1) * 256)] += 1;  // end of block
        }
    }
    std::size_t count = 0;
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        half.listStart[n] = count;
        count += sizes[n];
    }
    half.listStart[sizes.size()] = count;
    if (count > kMostEntries) {
        return false;
    }
    const auto unsorted = std::make_unique_for_overwrite<Entry[]>(count);
    std::array<std::size_t, 2 * 64> fill{};
    std::copy_n(half.listStart.begin(), fill.size(), fill.begin());
    for (std::size_t b = half.first; b < half.end; ++b) {
        const int t = tableClass(b);
        const std::int16_t* raw = picture.block(b);
        for (std::uint64_t m = nonzero[b]; m != 0; m &= m - 1) {
            const int k = std::countr_zero(m);
            const int value = quantiseOne(raw[k], tables.divisors[q][t], k);
            unsorted[fill[static_cast<std::size_t>(t * 64 + k)]++] = {
                static_cast<std::uint32_t>(b),
                static_cast<std::uint16_t>(raw[k] < 0 ? -raw[k] : raw[k]),
                static_cast<std::int16_t>(value)};
        }
    }
    half.entries.resize(count);
    std::vector<std::uint32_t> place(kMagnitudes + 1);
    for (std::size_t n = 0; n < sizes.size(); ++n) {
        const Entry* first = unsorted.get() + half.listStart[n];
        const Entry* const end = unsorted.get() + half.listStart[n + 1];
        int largest = 0;
        for (const Entry* e = first; e != end; ++e) {
            largest = std::max<int>(largest, e->magnitude);
        }
        std::fill_n(place.begin(), largest + 2, 0u);
        for (const Entry* e = first; e != end; ++e) {
            ++place[std::size_t{e->magnitude} + 1];
        }
        for (int m = 1; m <= largest + 1; ++m) {
            place[static_cast<std::size_t>(m)] += place[static_cast<std::size_t>(m - 1)];
        }
        Entry* sorted = half.entries.data() + half.listStart[n];
        for (const Entry* e = first; e != end; ++e) {
            sorted[place[e->magnitude]++] = *e;
        }
    }
    return true;
}

// The DC differences at the current quality, in scan order.
void JpegSizeSteps::Impl::countDc() {
    const auto& tables = divisorTables();
    dc[0].clear();
    dc[1].clear();
    dcInRange = true;
    std::array<int, 3> last{};
    const Divisors* divisors[2] = {&tables.divisors[quality][0], &tables.divisors[quality][1]};
    for (std::size_t b = 0; b < blocks; ++b) {
        const int t = tableClass(b);
        const int c = component(b);
        const int q = quantiseOne(rawDc[b], *divisors[t], 0);
        const int diff = q - last[static_cast<std::size_t>(c)];
        last[static_cast<std::size_t>(c)] = q;
        if (diff < -2047 || diff > 2047) {
            dcInRange = false;
            continue;
        }
        dcDiff[b] = static_cast<std::int16_t>(diff);
        const unsigned features = featuresOf(diff);
        dc[static_cast<std::size_t>(half(b))].unit(2 * t, features & 15, features, +1);
    }
}

// One coefficient's new value. When its extra bits keep their length and
// their all-1 bit, only their makeup changes; otherwise its unit changes, and
// when it becomes zero its run joins the next value's (or the block ends
// sooner).
void JpegSizeSteps::Impl::apply(StepCounts& counts, std::size_t b, int k, int old, int value) {
    const unsigned before = featuresOf(old);
    const unsigned after = featuresOf(value);
    if (value != 0 && ((before ^ after) & 31) == 0) {
        counts.trailing[before >> 8 & 31] -= 1;
        counts.leading[before >> 16 & 31] -= 1;
        counts.trailing[after >> 8 & 31] += 1;
        counts.leading[after >> 16 & 31] += 1;
        return;
    }
    const int id = 2 * tableClass(b) + 1;
    const std::uint64_t mask = nonzero[b];
    const std::uint64_t below = mask & ((std::uint64_t{1} << k) - 1);
    const int previous = below != 0 ? 63 - std::countl_zero(below) : 0;
    const int run = k - previous - 1;
    counts.acValue(id, run, before, -1);
    std::uint8_t* kind = kinds.data() + b * 64;
    if (value != 0) {
        counts.acValue(id, run, after, +1);
        kind[k] = static_cast<std::uint8_t>(after & 31);
        return;
    }
    nonzero[b] = mask & ~(std::uint64_t{1} << k);
    const std::uint64_t above = k == 63 ? 0 : mask >> (k + 1);
    if (above != 0) {
        const int next = k + 1 + std::countr_zero(above);
        counts.rerun(id, next - k - 1, next - previous - 1, kind[next]);
    } else if (k == 63) {
        counts.units[static_cast<std::size_t>(id * 256)] += 1;  // now ends with zeros
    }
}

void JpegSizeSteps::Impl::step() {
    const auto& tables = divisorTables();
    const int next = quality - 1;
    forHalves([&](int h) { stepHalf(halves[static_cast<std::size_t>(h)], next); });
    const bool dcChanged = tables.quantvals[quality][0][0] != tables.quantvals[next][0][0] ||
                           tables.quantvals[quality][1][0] != tables.quantvals[next][1][0];
    quality = next;
    if (dcChanged) {
        countDc();  // otherwise every DC difference stays as it is
    }
}

void JpegSizeSteps::Impl::stepHalf(Half& half, int next) {
    const auto& tables = divisorTables();
    for (int t = 0; t < (picture.colour ? 2 : 1); ++t) {
        const Divisors& divisors = tables.divisors[next][t];
        for (int k = 1; k < 64; ++k) {
            const int before = tables.quantvals[quality][t][k] * 8;
            const int after = tables.quantvals[next][t][k] * 8;
            const std::size_t n = static_cast<std::size_t>(t * 64 + k);
            const auto begin =
                half.entries.begin() + static_cast<std::ptrdiff_t>(half.listStart[n]);
            const auto end =
                half.entries.begin() + static_cast<std::ptrdiff_t>(half.listStart[n + 1]);
            if (before == after || begin == end) {
                continue;
            }
            // A magnitude m quantises to at least j while m >= j*d - d/2:
            // it falls below j when the divisor grows from `before` to
            // `after` exactly for m in [j*before - before/2, j*after - after/2).
            // The block's values are fetched a few entries ahead.
            auto change = [&](std::vector<Entry>::iterator e) {
                if (end - e > 8) {
                    const std::size_t ahead = e[8].block;
                    __builtin_prefetch(nonzero.data() + ahead);
                    __builtin_prefetch(kinds.data() + ahead * 64 + std::size_t(k));
                }
                const int magnitude = quantiseOne(e->magnitude, divisors, k);
                const int value = e->value < 0 ? -magnitude : magnitude;
                apply(half.ac, e->block, k, e->value, value);
                e->value = static_cast<std::int16_t>(value);
            };
            auto at = begin;
            const int largest = (end - 1)->magnitude;
            for (int j = 1;; ++j) {
                const int low = j * before - before / 2;
                if (low > largest) {
                    break;
                }
                const int high = j * after - after / 2;
                at = std::lower_bound(at, end, low,
                                      [](const Entry& e, int m) { return e.magnitude < m; });
                if (high >= (j + 1) * before - before / 2) {
                    // From here on the intervals meet: everything changes.
                    for (; at != end; ++at) {
                        change(at);
                    }
                    break;
                }
                for (; at != end && at->magnitude < high; ++at) {
                    change(at);
                }
            }
        }
    }
}

JpegSizeBounds JpegSizeSteps::Impl::bounds(CodeSet* codesOut) const {
    JpegSizeBounds result;
    if (!dcInRange) {
        return result;
    }
    StepCounts total;
    for (const auto* part : {&halves[0].ac, &halves[1].ac, &dc[0], &dc[1]}) {
        for (std::size_t i = 0; i < total.units.size(); ++i) {
            total.units[i] += part->units[i];
            total.allOnes[i] += part->allOnes[i];
        }
        for (std::size_t i = 0; i < kNotCounted; ++i) {
            total.trailing[i] += part->trailing[i];
            total.leading[i] += part->leading[i];
        }
    }
    std::array<std::array<std::int64_t, 257>, 4> counts{};
    for (std::size_t id = 0; id < 4; ++id) {
        for (std::size_t s = 0; s < 256; ++s) {
            counts[id][s] = total.units[id * 256 + s];
        }
    }
    const CodeSet set = buildCodes(counts, picture.colour);
    std::int64_t bits = 0;
    std::int64_t stuffing = 1;  // the last byte, filled with 1 bits
    for (int id = 0; id < 4; ++id) {
        const HuffmanCode& code = set.tables[static_cast<std::size_t>(id)];
        for (int s = 0; s < 256; ++s) {
            const std::int64_t n = total.units[static_cast<std::size_t>(id * 256 + s)];
            if (n == 0) {
                continue;
            }
            bits += n * set.bits(id, s);
            const int extra = s & 15;
            const std::int64_t allOnes =
                extra == 0 ? n : total.allOnes[static_cast<std::size_t>(id * 256 + s)];
            const CodeRuns runs = runsOf(code.code[static_cast<std::size_t>(s)],
                                         code.length[static_cast<std::size_t>(s)]);
            // A unit starts with its code's leading 1 bits; it ends with
            // its extra bits' trailing ones, or with all of them and the
            // code's trailing ones; inside, the code's trailing ones meet
            // the extra bits' leading ones.
            stuffing += n * (headCharge(runs.leading) + runs.inner + (extra >= 10 ? 1 : 0));
            stuffing += allOnes * tailCharge(extra + runs.trailing);
            stuffing += (n - allOnes) * tailCharge(runs.trailing);
        }
    }
    for (int ones = 0; ones < static_cast<int>(kNotCounted); ++ones) {
        stuffing += total.trailing[static_cast<std::size_t>(ones)] * tailCharge(ones);
        stuffing += total.leading[static_cast<std::size_t>(ones)] * headCharge(ones);
    }
    result.valid = true;
    result.lower = set.header + (bits + 7) / 8 + 2;
    result.stuffing = stuffing;
    if (codesOut != nullptr) {
        *codesOut = set;
    }
    return result;
}

// Lays the bits out as the entropy coder would and counts the 0xFF bytes.
std::int64_t JpegSizeSteps::Impl::exact() const {
    CodeSet set;
    const JpegSizeBounds b = bounds(&set);
    if (!b.valid) {
        return -1;
    }
    const auto& codes = set.codes;
    const std::uint32_t* const valueUnit = valueUnits().data() + kValueSpan;
    const auto& divisors = divisorTables().divisors[quality];
    // The values are quantised again: a step keeps only what its counts need.
    auto layOut = [&](std::size_t first, std::size_t end, StuffingCounter& counter) {
        alignas(16) std::int16_t q64[64];
        for (std::size_t blk = first; blk < end; ++blk) {
            const int t = tableClass(blk);
            const int diff = dcDiff[blk];
            const unsigned dcFeatures = featuresOf(diff);
            const std::uint32_t dcEntry =
                codes[static_cast<std::size_t>(2 * t * 256) + (dcFeatures & 15)];
            counter.put((dcEntry & 0x7FFFFFF) | (static_cast<std::uint32_t>(diff + (diff >> 31)) &
                                                 ((1u << (dcFeatures & 15)) - 1)),
                        static_cast<int>(dcEntry >> 27));
            const std::uint32_t* acCodes = codes.data() + (2 * t + 1) * 256;
            const std::uint64_t mask = quantise64(picture.block(blk), divisors[t], q64) & ~1ull;
            int last = 0;
            for (std::uint64_t m = mask; m != 0; m &= m - 1) {
                const int k = std::countr_zero(m);
                int run = k - last - 1;
                last = k;
                for (; run > 15; run -= 16) {
                    counter.put(acCodes[0xF0] & 0x7FFFFFF, static_cast<int>(acCodes[0xF0] >> 27));
                }
                const std::uint32_t unit = valueUnit[q64[k]];
                const std::uint32_t entry = acCodes[static_cast<unsigned>(run << 4) | (unit & 15)];
                counter.put((entry & 0x7FFFFFF) | unit >> 10, static_cast<int>(entry >> 27));
            }
            if (last != 63) {
                counter.put(acCodes[0] & 0x7FFFFFF, static_cast<int>(acCodes[0] >> 27));
            }
        }
    };
    StuffingCounter first;
    if (!picture.helper || middle >= blocks) {
        layOut(0, blocks, first);
        first.finish();
        return b.lower + first.stuffed;
    }
    // The first half's length, from its counts, places the second half.
    std::int64_t firstBits = 0;
    for (const auto* part : {&halves[0].ac, &dc[0]}) {
        for (int id = 0; id < 4; ++id) {
            for (int s = 0; s < 256; ++s) {
                firstBits += part->units[static_cast<std::size_t>(id * 256 + s)] * set.bits(id, s);
            }
        }
    }
    StuffingCounter second(static_cast<int>(firstBits % 8));
    picture.helper->both(
        [&] {
            layOut(0, middle, first);
            first.end();
        },
        [&] {
            layOut(middle, blocks, second);
            second.finish();
        });
    return b.lower + first.stuffed + second.stuffed + joinedByteIsFF(first, second);
}

JpegSizeSteps::JpegSizeSteps(const PreparedJpeg& picture, int quality)
    : impl_(std::make_unique<Impl>(*picture.impl_)) {
    if (picture.ok()) {
        try {
            impl_->start(std::clamp(quality, 1, 100));
        } catch (const std::bad_alloc&) {
            impl_->usable = false;
        }
    }
}

JpegSizeSteps::~JpegSizeSteps() = default;
JpegSizeSteps::JpegSizeSteps(JpegSizeSteps&&) noexcept = default;
JpegSizeSteps& JpegSizeSteps::operator=(JpegSizeSteps&&) noexcept = default;

bool JpegSizeSteps::usable() const {
    return impl_->usable;
}
int JpegSizeSteps::quality() const {
    return impl_->quality;
}
JpegSizeBounds JpegSizeSteps::bounds() const {
    return impl_->bounds(nullptr);
}
std::int64_t JpegSizeSteps::exactSize() const {
    return impl_->exact();
}

bool JpegSizeSteps::step() {
    if (!impl_->usable || impl_->quality <= 1) {
        return false;
    }
    impl_->step();
    return true;
}

}  // namespace fb
