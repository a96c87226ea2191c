// What every stage of the stream check shares: the stream and the parse's
// state (the frame and its components, the tables, the verdict, the store of
// kept coefficients), and the reads each scan parser makes of a Huffman code,
// its extra bits and a DC difference, inline here as every block makes them.
//
// The check is built in layers, each one stage of libjpeg-turbo's decoder
// and each the base of the next: StreamState; ProgressiveScan
// (JpegProgressiveScan.h), the AC blocks of progressive Huffman scans
// (jdphuff.c); SequentialScan (JpegSequentialScan.h and .cpp), the blocks of
// sequential and DC scans (jdhuff.c) and the MCU loop of every Huffman-coded
// scan; ArithmeticScanCheck (JpegArithmeticScanCheck.cpp), the
// arithmetic-coded scans (jdarith.c, read by ArithmeticScanReader);
// ScanSetup (JpegScanSetup.cpp), the frame and scan headers (jdinput.c,
// get_sof and get_sos of jdmarker.c); and StreamChecker, the marker walk
// (jdmarker.c) in JpegStreamCheck.cpp. The block parsers are inline in their
// headers, as the MCU loop calls them for every block.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "JpegArithmeticScan.h"
#include "JpegBitReader.h"
#include "JpegHuffmanTable.h"
#include "JpegStreamCheck.h"

namespace fb::streamcheck {

// The set bits of a mask. Without a popcnt instruction in the baseline the
// compiler's builtin is a library call; this stays inline.
inline int bitCount(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

constexpr int kMaxComponents = 10;    // libjpeg's MAX_COMPONENTS
constexpr int kMaxBlocksInMcu = 10;   // D_MAX_BLOCKS_IN_MCU
constexpr int kMaxDimension = 65500;  // JPEG_MAX_DIMENSION

// Zig-zag index to natural (row-major) position, with the sixteen extra
// entries libjpeg has so that a run past the end stays in the table.
constexpr std::array<int, 80> kNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// A value as libjpeg stores it in a coefficient (JCOEF): the low 16 bits.
inline std::int16_t coefficient(int value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned>(value)));
}

// `value` shifted left by `shift` as libjpeg's LEFT_SHIFT does it, stored.
inline std::int16_t shiftedCoefficient(int value, int shift) {
    return coefficient(static_cast<int>(static_cast<unsigned>(value) << shift));
}

struct Component {
    int id = 0;
    int h = 1, v = 1;
    int widthInBlocks = 0, heightInBlocks = 0;
    int quantSlot = 0;
    // The DC quantiser, taken from its table at the component's first scan
    // as libjpeg latches it; 0 until then.
    int dcQuant = 0;
    // The whole quantisation table latched with it, in zig-zag order.
    std::array<std::uint16_t, 64> quant{};
    // The DC predictor of the scan in progress.
    int dc = 0;
    // Where its coefficient values are kept, when they are: the first block
    // and the blocks in a row of the store (MCU padding included).
    std::int16_t* values = nullptr;
    std::int16_t* dcValues = nullptr;
    int blocksAcross = 0;
    // Per kept block: the values but the DC one, and for each zig-zag index
    // the slot among them (-1: not kept, the DC and the extra entries for
    // runs past the end included), and the kept zig-zag indices as a mask.
    std::size_t perBlock = 0;
    std::array<std::int8_t, 80> slot{};
    std::uint64_t keptZigzag = 0;
    // Until its first scan that brings AC values is over: each block's kept
    // values are cleared as that scan reaches it (a sequential scan, or the
    // component's first AC scan, reaches every block it has). A DC scan
    // leaves them: it would run through all of them for nothing.
    bool unvisited = false;
    // Progressive: the successive-approximation bit each coefficient has
    // reached (-1: not yet sent); sequential: whether a scan carried it.
    std::array<int, 64> coefficientBit{};
    bool sent = false;
    // Progressive: per block, which AC coefficients (zig-zag order) are
    // non-zero so far.
    std::vector<std::uint64_t> nonZero;
};

struct Frame {
    bool seen = false;
    bool progressive = false;
    bool arithmetic = false;
    int width = 0, height = 0;
    int maxH = 1, maxV = 1;
    std::vector<Component> components;
};

enum class ScanKind { Sequential, DcFirst, DcRefine, AcFirst, AcRefine };

struct ScanComponent {
    Component* component = nullptr;
    int dcShift = 0;             // Al of a progressive DC scan
    int dcSlot = 0, acSlot = 0;  // the table slots the scan header names
    const HuffmanTable* dc = nullptr;
    const HuffmanTable* ac = nullptr;
    std::uint32_t* dcCounts = nullptr;  // when symbols are counted
    std::uint32_t* acCounts = nullptr;
};

// The stream, the parse's state, and the reads every stage makes.
class StreamState {
  public:
    StreamState(std::span<const unsigned char> bytes, HuffmanSymbolCounts* counts,
                JpegCoefficients* coefficients)
        : data_(bytes.data()), size_(bytes.size()), counts_(counts), store_(coefficients) {
        if (store_ != nullptr) {
            const int scale = store_->scale;
            const std::uint64_t maxBytes = store_->maxBytes;
            *store_ = JpegCoefficients{};
            store_->scale = scale;
            store_->maxBytes = maxBytes;
            if (scale != 1 && scale != 2 && scale != 4 && scale != 8) {
                store_ = nullptr;
            }
        }
    }

  protected:
    bool failed() const { return result_.status != JpegStatus::Ok; }

    // What libjpeg may still report of the stream when it decodes it, and
    // what this check does not fail, decides the decode: the stream's own
    // decode must see it, so no coefficients are kept.
    void stopKeeping() { recording_ = false; }

    bool fail(JpegStatus status, std::size_t offset, const char* what) {
        if (!failed()) {
            result_.status = status;
            result_.offset = offset;
            result_.fault = what;
        }
        return false;
    }
    bool corrupt(std::size_t offset, const char* what) {
        return fail(JpegStatus::Corrupt, offset, what);
    }

    int u16(std::size_t at) const { return (data_[at] << 8) | data_[at + 1]; }

    static int ceilDiv(int a, int b) { return (a + b - 1) / b; }

    // One Huffman code, or a fault.
    bool huffman(BitReader& bits, const HuffmanTable& table, int& symbol, std::uint32_t* counts) {
        bits.refill();
        int length = 0;
        symbol = table.decode(bits.peek(16), length);
        if (symbol < 0 || length > bits.held()) {
            return symbol < 0 && bits.held() >= 16
                       ? corrupt(bits.position(), "bad Huffman code")
                       : corrupt(bits.position(), "data ends inside a scan");
        }
        bits.drop(length);
        if (counts != nullptr) {
            ++counts[symbol];
        }
        return true;
    }

    // The `count` bits that follow a code.
    bool extra(BitReader& bits, int count, std::uint32_t* value = nullptr) {
        if (count <= bits.held() && value == nullptr) {
            bits.drop(count);
            return true;
        }
        return bits.take(count, value) || corrupt(bits.position(), "data ends inside a scan");
    }

    // A DC difference of `size` bits. The DC value it leads to must be one
    // that 8-bit samples can give: the mean of a block times eight lies in
    // -1024..1016, and quantising moves it by at most one step. A value
    // outside means the differences have gone wrong, which shifts the
    // brightness or colour of the whole rest of the picture even when every
    // code still parses.
    bool dcDifference(BitReader& bits, const ScanComponent& s, int size) {
        std::uint32_t raw = 0;
        if (size > 0 && !extra(bits, size, &raw)) {
            return false;
        }
        int difference = 0;
        if (size > 0) {
            difference = static_cast<int>(raw);
            if (raw < (1u << (size - 1))) {
                difference -= (1 << size) - 1;
            }
        }
        Component& component = *s.component;
        component.dc += difference;
        if (!dcValuePossible(static_cast<long long>(component.dc) * (1ll << s.dcShift),
                             component.dcQuant)) {
            return corrupt(bits.position(), "DC value out of range");
        }
        return true;
    }

    // Whether the DC coefficient `value` (scaled as libjpeg holds it) of a
    // component quantised with `quant` lies within what 8-bit samples give.
    static bool dcValuePossible(long long value, int quant) {
        const long long limit = 1024 + 2ll * quant;
        value *= quant;
        return value <= limit && value >= -limit;
    }

    // Where a block's kept coefficients go: its AC values, and its DC value,
    // which is kept apart so that the DC scans of a progressive picture run
    // through a small array rather than every block's other values.
    struct Kept {
        std::int16_t* values = nullptr;  // null when none are kept
        std::int16_t* dc = nullptr;
    };
    static Kept keptAt(const Component& component, std::size_t row, std::size_t column) {
        const std::size_t block = row * static_cast<std::size_t>(component.blocksAcross) + column;
        return {component.values + block * component.perBlock, component.dcValues + block};
    }

    // Where the value of a coefficient with kept `slot` goes: among the
    // block's `values`, or to `discard` when it is not kept (slot -1). Chosen
    // without a branch: which coefficients come is as good as random.
    // (Compilers turn the plain choice into a branch.)
    static std::int16_t* keptOr(std::int16_t* values, int slot, std::int16_t& discard) {
        const auto kept = static_cast<std::uintptr_t>(-static_cast<std::intptr_t>(slot >= 0));
        const auto to =
            reinterpret_cast<std::uintptr_t>(values) +
            static_cast<std::uintptr_t>(static_cast<std::intptr_t>(slot)) * sizeof(std::int16_t);
        const auto away = reinterpret_cast<std::uintptr_t>(&discard);
        return reinterpret_cast<std::int16_t*>(away ^ ((to ^ away) & kept));
    }

    // Clears a block's kept values. A block holds one of a few counts (the
    // AC positions of an 8, 4, 2 or 1 point transform); each gets inline
    // stores, where a count the compiler does not know costs a memset call
    // per block.
    static void clearValues(std::int16_t* values, std::size_t count) {
        switch (count) {
            case 0:
                return;
            case 24:
                std::fill_n(values, 24, std::int16_t{0});
                return;
            case 48:
                std::fill_n(values, 48, std::int16_t{0});
                return;
            case 63:
                std::fill_n(values, 63, std::int16_t{0});
                return;
            default:
                std::fill_n(values, count, std::int16_t{0});
                return;
        }
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    JpegStreamCheck result_;
    Frame frame_;
    std::array<HuffmanTable, 4> dc_{};
    std::array<HuffmanTable, 4> ac_{};
    HuffmanSymbolCounts* counts_;
    int restartInterval_ = 0;
    ArithmeticConditioning conditioning_;
    std::array<int, 4> dcQuant_{};
    std::array<std::array<std::uint16_t, 64>, 4> quant_{};
    // Kept coefficients: where they go.
    JpegCoefficients* store_;
    bool recording_ = false;
};

}  // namespace fb::streamcheck
