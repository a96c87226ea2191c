// An entropy-data parser that follows libjpeg-turbo's decoder step for step
// (the same tables, the same default tables for streams without any, the
// same block order and restart handling). To know where each code ends it
// needs no coefficient values, only which AC coefficients of a progressive
// picture are already non-zero, since that decides how many correction bits
// a refinement scan holds. When asked, it also keeps the values of chosen
// coefficient positions, worked out as libjpeg-turbo works them out; the
// parse itself, and so every verdict, is the same either way.
#include "JpegStreamCheck.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "JpegArithmeticScan.h"
#include "JpegSegments.h"

namespace fb {
namespace {

// The set bits of a mask. Without a popcnt instruction in the baseline the
// compiler's builtin is a library call; this stays inline.
inline int bitCount(std::uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kDht = 0xC4;
constexpr unsigned char kDri = 0xDD;
constexpr unsigned char kDqt = 0xDB;
constexpr unsigned char kDac = 0xCC;
constexpr unsigned char kTem = 0x01;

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

// The value `size` extra bits `raw` stand for (HUFF_EXTEND).
// Without a branch: the sign is as good as random.
inline int extend(std::uint32_t raw, int size) {
    const int value = static_cast<int>(raw);
    const int negative = (value - (1 << (size - 1))) >> 31;  // all ones when the top bit is 0
    return value + (negative & (1 - (1 << size)));
}

// A value as libjpeg stores it in a coefficient (JCOEF): the low 16 bits.
inline std::int16_t coefficient(int value) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned>(value)));
}

// `value` shifted left by `shift` as libjpeg's LEFT_SHIFT does it, stored.
inline std::int16_t shiftedCoefficient(int value, int shift) {
    return coefficient(static_cast<int>(static_cast<unsigned>(value) << shift));
}

bool isRestart(unsigned char marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

// A Huffman table as libjpeg derives it (jpeg_make_d_derived_tbl): codes
// assigned in canonical order, a nine-bit look-up for the short codes and
// the largest code of each length for the rest.
class HuffmanTable {
  public:
    static constexpr int kLookBits = 10;

    // False when the counts do not make a code (more than 256 symbols, or a
    // length with more codes than fit, the all-ones code included).
    bool build(const unsigned char (&counts)[17], const unsigned char* symbols) {
        int total = 0;
        for (int length = 1; length <= 16; ++length) {
            total += counts[length];
        }
        if (total > 256) {
            return false;
        }
        symbols_.assign(symbols, symbols + total);
        lookup_.fill(0);
        std::uint32_t code = 0;
        int index = 0;
        for (int length = 1; length <= 16; ++length) {
            const int count = counts[length];
            maxCode_[length] = -1;
            // No code may be all ones: the next code must still fit. Checked
            // before the codes are laid out, as they index the look-up.
            if (code + static_cast<std::uint32_t>(count) >= (1u << length)) {
                return false;
            }
            if (count > 0) {
                offset_[length] = index - static_cast<int>(code);
                for (int i = 0; i < count; ++i, ++code, ++index) {
                    if (length <= kLookBits) {
                        const std::uint32_t first = code << (kLookBits - length);
                        const std::uint32_t span = 1u << (kLookBits - length);
                        for (std::uint32_t j = 0; j < span; ++j) {
                            lookup_[first + j] = static_cast<std::uint16_t>(
                                (length << 8) | symbols_[static_cast<std::size_t>(index)]);
                        }
                    }
                }
                maxCode_[length] = static_cast<std::int32_t>(code) - 1;
            }
            code <<= 1;
        }
        buildCoefficients();
        defined_ = true;
        return true;
    }

    bool defined() const { return defined_; }
    bool allSymbolsAtMost(int largest) const {
        for (unsigned char symbol : symbols_) {
            if (symbol > largest) {
                return false;
            }
        }
        return true;
    }

    // For the first kLookBits bits of an AC coefficient's data: when they
    // hold a whole code of a non-zero coefficient and its extra bits, the
    // coefficient's value (bits 16 up), the zeros before it (bits 8 up) and
    // the bits both take (bits 0 up); else 0. Most coefficients decode with
    // this one look-up.
    std::int32_t coefficient(std::uint32_t front) const { return coefficients_[front]; }

    // The symbol for the code at the front of `bits` (16 bits, front first),
    // and its length in `length`; -1 when no code of up to 16 bits matches.
    int decode(std::uint32_t bits, int& length) const {
        const std::uint16_t entry = lookup_[bits >> (16 - kLookBits)];
        if (entry != 0) {
            length = entry >> 8;
            return entry & 0xFF;
        }
        for (int l = kLookBits + 1; l <= 16; ++l) {
            const auto code = static_cast<std::int32_t>(bits >> (16 - l));
            if (code <= maxCode_[l]) {
                const int index = offset_[l] + code;
                if (index < 0 || index >= static_cast<int>(symbols_.size())) {
                    return -1;
                }
                length = l;
                return symbols_[static_cast<std::size_t>(index)];
            }
        }
        return -1;
    }

  private:
    void buildCoefficients() {
        for (std::uint32_t front = 0; front < coefficients_.size(); ++front) {
            coefficients_[front] = 0;
            const std::uint16_t entry = lookup_[front];
            const int length = entry >> 8;
            const int run = (entry >> 4) & 15;
            const int size = entry & 15;
            if (entry == 0 || size == 0 || length + size > kLookBits) {
                continue;
            }
            const std::uint32_t raw = (front >> (kLookBits - length - size)) & ((1u << size) - 1);
            const int value = extend(raw, size);
            coefficients_[front] =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 16) | run << 8 |
                (length + size);
        }
    }

    bool defined_ = false;
    std::vector<unsigned char> symbols_;
    std::array<std::uint16_t, 1 << kLookBits> lookup_{};  // length << 8 | symbol; 0: longer
    std::array<std::int32_t, 1 << kLookBits> coefficients_{};
    std::array<std::int32_t, 17> maxCode_{};
    std::array<int, 17> offset_{};
};

// The tables of the JPEG standard's Annex K, which libjpeg-turbo puts in
// the first two slots when a sequential stream defines none (Motion JPEG).
struct StandardTable {
    unsigned char counts[17];
    std::vector<unsigned char> symbols;
};

const StandardTable& standardDc(int slot) {
    static const StandardTable luminance{{0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    static const StandardTable chrominance{{0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                           {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    return slot == 0 ? luminance : chrominance;
}

const StandardTable& standardAc(int slot) {
    static const StandardTable luminance{
        {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
        {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
         0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
         0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
         0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
         0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
         0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
         0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
         0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
         0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
         0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
         0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
    static const StandardTable chrominance{
        {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
        {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
         0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
         0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
         0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
         0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
         0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
         0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
         0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
         0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
         0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
         0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
    return slot == 0 ? luminance : chrominance;
}

// Reads the entropy-coded data of one scan bit by bit, undoing the 0xFF00
// stuffing, and stops in front of the first marker. It loads whole bytes
// ahead as libjpeg does, but always knows how many bits it has handed out,
// so that the end of the data can be checked to the bit.
class BitReader {
  public:
    BitReader(const unsigned char* data, std::size_t size, std::size_t pos)
        : data_(data), size_(size), pos_(pos) {}

    // Makes sure 32 bits are held unless the data ends first: enough for a
    // code and the bits that follow it.
    void refill() {
        if (count_ < 32) {
            fill();
        }
    }
    int held() const { return count_; }

    // The first `n` (up to 16) bits held, padded with ones past the end.
    std::uint32_t peek(int n) const {
        if (count_ >= n) {
            return static_cast<std::uint32_t>(buffer_ >> (count_ - n)) & ((1u << n) - 1);
        }
        const std::uint32_t real =
            count_ == 0 ? 0 : static_cast<std::uint32_t>(buffer_ & ((1ull << count_) - 1));
        return ((real << (n - count_)) | ((1u << (n - count_)) - 1)) & ((1u << n) - 1);
    }
    // Drops `n` bits; the caller has checked that they are held.
    void drop(int n) { count_ -= n; }

    // The buffer as a value, for a loop that keeps it in registers and
    // hands it back before anything else reads the reader.
    struct Held {
        std::uint64_t buffer;
        int count;
        std::uint32_t peek16() const {
            if (count >= 16) {
                return static_cast<std::uint32_t>(buffer >> (count - 16)) & 0xFFFF;
            }
            const std::uint32_t real =
                count == 0 ? 0 : static_cast<std::uint32_t>(buffer & ((1ull << count) - 1));
            return ((real << (16 - count)) | ((1u << (16 - count)) - 1)) & 0xFFFF;
        }
    };
    Held hold() const { return {buffer_, count_}; }
    void release(const Held& held) {
        buffer_ = held.buffer;
        count_ = held.count;
    }

    // Takes `n` (up to 63) bits the caller knows are held.
    std::uint64_t takeHeld(int n) {
        count_ -= n;
        return (buffer_ >> count_) & ((1ull << n) - 1);
    }

    // Takes `n` (up to 16) bits; false when the data ends first.
    bool take(int n, std::uint32_t* value = nullptr) {
        if (count_ < n) {
            fill();
            if (count_ < n) {
                return false;
            }
        }
        count_ -= n;
        if (value != nullptr) {
            *value = static_cast<std::uint32_t>(buffer_ >> count_) & ((1u << n) - 1);
        }
        return true;
    }

    // At the end of a restart interval or scan: the bits that pad the last
    // byte are dropped; true when nothing but a marker follows them (no
    // whole byte of data left over). `markerPos` receives where the marker
    // starts (its first 0xFF) and `marker` its code.
    bool endsHere(unsigned char& marker, std::size_t& markerPos) {
        count_ -= count_ % 8;
        if (count_ > 0) {
            return false;
        }
        fill();
        if (count_ > 0 || !atMarker_ || markerPos_ >= size_) {
            return false;
        }
        std::size_t at = markerPos_ + 1;
        while (at < size_ && data_[at] == 0xFF) {
            ++at;
        }
        if (at >= size_) {
            return false;
        }
        marker = data_[at];
        markerPos = markerPos_;
        return true;
    }

    // Continues at `next`, after a restart marker.
    void restartAt(std::size_t next) {
        pos_ = next;
        atMarker_ = false;
        buffer_ = 0;
        count_ = 0;
    }

    std::size_t position() const { return pos_; }

  private:
    // Loads bytes until 57 or more bits are held or a marker is reached,
    // as libjpeg's jpeg_fill_bit_buffer does: 0xFF 0x00 is a data byte
    // 0xFF, fill bytes 0xFF before it are skipped, and 0xFF followed by
    // anything else is a marker.
    void fill() {
        while (count_ <= 56 && !atMarker_) {
            // Several bytes at once while none of them is 0xFF.
            const int room = (64 - count_) / 8;
            if (size_ - pos_ >= 8) {
                // The next eight bytes, the first one highest.
                std::uint64_t word = 0;
                std::memcpy(&word, data_ + pos_, sizeof word);
                if constexpr (std::endian::native == std::endian::little) {
                    word = __builtin_bswap64(word);
                }
                // A byte of ~word is zero where word holds 0xFF.
                const std::uint64_t inverted = ~word;
                const std::uint64_t ffBytes =
                    (inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull;
                // Bytes before the first 0xFF, counted from the front.
                const int clean = ffBytes == 0 ? 8 : __builtin_clzll(ffBytes) / 8;
                const int take = clean < room ? clean : room;
                if (take > 0) {
                    buffer_ =
                        take == 8 ? word : (buffer_ << (8 * take)) | (word >> (64 - 8 * take));
                    count_ += 8 * take;
                    pos_ += static_cast<std::size_t>(take);
                    continue;
                }
            }
            if (pos_ >= size_) {
                atMarker_ = true;
                markerPos_ = size_;
                return;
            }
            const unsigned char byte = data_[pos_];
            if (byte != 0xFF) {
                buffer_ = (buffer_ << 8) | byte;
                count_ += 8;
                ++pos_;
                continue;
            }
            std::size_t next = pos_ + 1;
            while (next < size_ && data_[next] == 0xFF) {
                ++next;
            }
            if (next < size_ && data_[next] == 0x00) {
                buffer_ = (buffer_ << 8) | 0xFF;
                count_ += 8;
                pos_ = next + 1;
                continue;
            }
            atMarker_ = true;
            markerPos_ = pos_;
        }
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_;
    std::uint64_t buffer_ = 0;
    int count_ = 0;  // bits held, at the low end of buffer_
    bool atMarker_ = false;
    std::size_t markerPos_ = 0;
};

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

class StreamChecker {
  public:
    StreamChecker(std::span<const unsigned char> bytes, HuffmanSymbolCounts* counts,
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

    JpegStreamCheck run() {
        try {
            walk();
        } catch (const std::bad_alloc&) {
            fail(JpegStatus::OutOfMemory, pos_, "out of memory");
        }
        if (store_ != nullptr && (failed() || !recording_)) {
            const int scale = store_->scale;
            const std::uint64_t maxBytes = store_->maxBytes;
            *store_ = JpegCoefficients{};
            store_->scale = scale;
            store_->maxBytes = maxBytes;
        }
        return result_;
    }

  private:
    bool failed() const { return result_.status != JpegStatus::Ok; }

    // What libjpeg may still report of the stream when it decodes it, and
    // what this check does not fail, decides the decode: the stream's own
    // decode must see it, so no coefficients are kept.
    void stopKeeping() { recording_ = false; }

    // Markers libjpeg reads between scans as this check does: those whose
    // segments it checks alike (tables, conditioning, restart interval,
    // scans), those it passes by, and those this check fails itself
    // (frames, start of image). It stops at the others (JPG, DHP, EXP,
    // JPGn, reserved ones) with an error or reads them in ways not checked
    // here.
    static bool markerLibjpegPasses(unsigned char marker) {
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC;
        const bool application = marker >= 0xE0 && marker <= 0xEF;
        return frame || application || marker == kSoi || marker == kDht || marker == kDac ||
               marker == kDqt || marker == kDri || marker == kSos || marker == 0xDC /* DNL */ ||
               marker == 0xFE /* COM */;
    }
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

    void walk() {
        if (size_ < 2 || data_[0] != 0xFF || data_[1] != kSoi) {
            corrupt(0, "no start of image");
            return;
        }
        pos_ = 2;
        // After the start of image and after a segment that carries its
        // length, bytes up to the next marker are outside the picture.
        // After a scan's data, or a marker without a length, nothing may
        // come before the next marker.
        bool betweenSegments = true;
        for (;;) {
            if (betweenSegments && !skipToMarker()) {
                return;
            }
            if (pos_ >= size_ || data_[pos_] != 0xFF) {
                corrupt(pos_, "no marker where one must be");
                return;
            }
            betweenSegments = false;
            const std::size_t markerPos = pos_;
            while (pos_ < size_ && data_[pos_] == 0xFF) {
                ++pos_;
            }
            if (pos_ >= size_) {
                corrupt(markerPos, "stream ends inside a marker");
                return;
            }
            const unsigned char marker = data_[pos_++];
            if (marker == kEoi) {
                finish(markerPos);
                return;
            }
            if (marker == 0x00 || marker == kSoi) {
                corrupt(markerPos, "misplaced marker");
                return;
            }
            if (isRestart(marker) || marker == kTem) {
                continue;  // no length; libjpeg passes them by
            }
            if (!markerLibjpegPasses(marker)) {
                stopKeeping();
            }
            if (size_ - pos_ < 2) {
                corrupt(markerPos, "segment length missing");
                return;
            }
            const auto length = static_cast<std::size_t>(u16(pos_));
            if (length < 2 || length > size_ - pos_) {
                corrupt(markerPos, "segment length out of bounds");
                return;
            }
            const std::size_t body = pos_ + 2;
            const std::size_t end = pos_ + length;
            bool ok = true;
            if (marker == kDht) {
                ok = readTables(body, end);
            } else if (marker == kDac) {
                ok = readConditioning(body, end);
            } else if (marker == kDqt) {
                ok = readQuantTables(body, end);
            } else if (marker == kDri) {
                if (length != 4) {
                    corrupt(markerPos, "bad restart interval segment");
                    return;
                }
                restartInterval_ = u16(body);
            } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC) {
                ok = readFrame(marker, body, end, markerPos);
            } else if (marker == kSos) {
                pos_ = end;
                ok = readScan(body, end, markerPos);
                if (!ok) {
                    return;
                }
                continue;  // the scan left pos_ in front of the next marker
            }
            if (!ok) {
                return;
            }
            pos_ = end;
            betweenSegments = true;
        }
    }

    // What libjpeg does after a segment (next_marker): it skips to the next
    // marker over anything that is not one, and warns of it. Such bytes hold
    // nothing of the picture (a writer that got a segment's length wrong
    // leaves them): noted, so that the decoder is given the stream without
    // them.
    bool skipToMarker() {
        const std::size_t from = pos_;
        pos_ = jpegsegments::nextMarkerAt({data_, size_}, pos_);
        if (pos_ >= size_) {
            return corrupt(from, "stream ends before the next marker");
        }
        if (pos_ > from) {
            result_.betweenSegments.push_back({from, pos_ - from});
        }
        return true;
    }

    // A DAC segment, read as libjpeg's get_dac reads it: pairs of a table
    // (0..15 DC, 16..31 AC) and its conditioning.
    bool readConditioning(std::size_t at, std::size_t end) {
        while (at < end) {
            if (end - at < 2) {
                return corrupt(at, "bad arithmetic conditioning segment");
            }
            const int index = data_[at];
            const int value = data_[at + 1];
            at += 2;
            if (index >= 32) {
                return corrupt(at, "bad arithmetic conditioning segment");
            }
            if (index >= 16) {
                conditioning_.acSplit[static_cast<std::size_t>(index - 16)] =
                    static_cast<unsigned char>(value);
            } else {
                const auto slot = static_cast<std::size_t>(index);
                conditioning_.dcLower[slot] = static_cast<unsigned char>(value & 0x0F);
                conditioning_.dcUpper[slot] = static_cast<unsigned char>(value >> 4);
                if (conditioning_.dcLower[slot] > conditioning_.dcUpper[slot]) {
                    return corrupt(at, "bad arithmetic conditioning segment");
                }
            }
        }
        return true;
    }

    bool readTables(std::size_t at, std::size_t end) {
        while (at < end) {
            if (end - at < 17) {
                return corrupt(at, "Huffman table cut short");
            }
            const int kind = data_[at] >> 4;
            const int slot = data_[at] & 0x0F;
            unsigned char counts[17] = {};
            std::size_t total = 0;
            for (int length = 1; length <= 16; ++length) {
                counts[length] = data_[at + static_cast<std::size_t>(length)];
                total += counts[length];
            }
            at += 17;
            if (kind > 1 || slot > 3 || total > 256 || total > end - at) {
                return corrupt(at, "bad Huffman table");
            }
            HuffmanTable& table = kind == 0 ? dc_[slot] : ac_[slot];
            if (!table.build(counts, data_ + at)) {
                return corrupt(at, "bad Huffman table");
            }
            at += total;
        }
        return true;
    }

    // The DC entry of each table checks DC values; the whole table goes
    // with kept coefficients.
    bool readQuantTables(std::size_t at, std::size_t end) {
        while (at < end) {
            const int precision = data_[at] >> 4;
            const int slot = data_[at] & 0x0F;
            const std::size_t size = precision == 0 ? 64 : 128;
            if (precision > 1 || slot > 3 || end - at < 1 + size) {
                return corrupt(at, "bad quantisation table");
            }
            auto& table = quant_[static_cast<std::size_t>(slot)];
            for (std::size_t i = 0; i < 64; ++i) {
                table[i] = static_cast<std::uint16_t>(precision == 0 ? data_[at + 1 + i]
                                                                     : u16(at + 1 + 2 * i));
            }
            dcQuant_[static_cast<std::size_t>(slot)] = table[0];
            at += 1 + size;
        }
        return true;
    }

    bool readFrame(unsigned char marker, std::size_t at, std::size_t end, std::size_t markerPos) {
        if (frame_.seen) {
            return corrupt(markerPos, "second frame");
        }
        frame_.seen = true;
        switch (marker) {
            case 0xC0:
            case 0xC1:
                break;
            case 0xC2:
                frame_.progressive = true;
                break;
            case 0xC9:
                frame_.arithmetic = true;
                break;
            case 0xCA:
                frame_.arithmetic = true;
                frame_.progressive = true;
                break;
            default:  // lossless and hierarchical frames
                return fail(JpegStatus::Unsupported, markerPos, "unsupported kind of JPEG");
        }
        if (end - at < 6) {
            return corrupt(markerPos, "frame header cut short");
        }
        if (data_[at] != 8) {
            return fail(JpegStatus::Unsupported, markerPos, "not 8 bits per sample");
        }
        frame_.height = u16(at + 1);
        frame_.width = u16(at + 3);
        const int count = data_[at + 5];
        if (frame_.width < 1 || frame_.height < 1 || frame_.width > kMaxDimension ||
            frame_.height > kMaxDimension) {
            return corrupt(markerPos, "bad picture size");
        }
        if (count < 1 || count > kMaxComponents ||
            end - at != 6 + 3 * static_cast<std::size_t>(count)) {
            return corrupt(markerPos, "bad frame header");
        }
        frame_.components.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            Component& component = frame_.components[static_cast<std::size_t>(i)];
            const std::size_t c = at + 6 + 3 * static_cast<std::size_t>(i);
            component.id = data_[c];
            component.h = data_[c + 1] >> 4;
            component.v = data_[c + 1] & 0x0F;
            component.quantSlot = data_[c + 2];
            if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4) {
                return corrupt(markerPos, "bad sampling factor");
            }
            component.coefficientBit.fill(-1);
            frame_.maxH = std::max(frame_.maxH, component.h);
            frame_.maxV = std::max(frame_.maxV, component.v);
        }
        for (Component& component : frame_.components) {
            component.widthInBlocks = ceilDiv(frame_.width * component.h, frame_.maxH * 8);
            component.heightInBlocks = ceilDiv(frame_.height * component.v, frame_.maxV * 8);
        }
        // An arithmetic-coded stream is parsed, not kept: its decode reads it.
        if (frame_.arithmetic) {
            stopKeeping();
        } else if (store_ != nullptr) {
            prepareStore();
        }
        return true;
    }

    // Room for the kept coefficients of every block, zeros until a scan
    // brings them (fresh pages from calloc: nothing to clear). Without the
    // memory the check goes on, keeping none.
    void prepareStore() {
        const int count = static_cast<int>(frame_.components.size());
        int blocksInMcu = 0;
        for (const Component& component : frame_.components) {
            blocksInMcu += component.h * component.v;
        }
        if (count > 4 || (count > 1 && blocksInMcu > kMaxBlocksInMcu)) {
            return;
        }
        // Components are named by their ids in the one scan made from them.
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < i; ++j) {
                if (frame_.components[static_cast<std::size_t>(i)].id ==
                    frame_.components[static_cast<std::size_t>(j)].id) {
                    return;
                }
            }
        }
        const int mcusAcross = ceilDiv(frame_.width, frame_.maxH * 8);
        const int mcusDown = ceilDiv(frame_.height, frame_.maxV * 8);
        std::size_t total = 0;
        store_->components.clear();
        for (Component& component : frame_.components) {
            JpegCoefficients::Component kept;
            kept.id = component.id;
            kept.h = component.h;
            kept.v = component.v;
            // Only what the transform reads: every scan runs through these
            // values, so each one not read costs memory traffic.
            kept.kept = coefficientsReadAtScale(store_->scale, component.h, component.v,
                                                frame_.maxH, frame_.maxV) |
                        1u;
            kept.perBlock = bitCount(kept.kept & ~1ull);
            kept.blocksAcross = mcusAcross * component.h;
            kept.blocksDown = mcusDown * component.v;
            kept.first = total;
            total += static_cast<std::size_t>(kept.blocksAcross) *
                     static_cast<std::size_t>(kept.blocksDown) *
                     static_cast<std::size_t>(kept.perBlock);
            store_->components.push_back(kept);
        }
        for (JpegCoefficients::Component& kept : store_->components) {
            kept.firstDc = total;
            total += static_cast<std::size_t>(kept.blocksAcross) *
                     static_cast<std::size_t>(kept.blocksDown);
        }
        if (total > store_->maxBytes / sizeof(std::int16_t)) {
            store_->components.clear();
            return;
        }
        // Not cleared here: a block's values are cleared when its first scan
        // reaches it (memory that has just been written is in the cache),
        // and only the blocks no scan has to reach are cleared now.
        auto* values = static_cast<std::int16_t*>(std::malloc(total * sizeof(std::int16_t)));
        if (values == nullptr) {
            store_->components.clear();
            return;
        }
        store_->values.reset(values);
        store_->count = total;
        for (std::size_t i = 0; i < frame_.components.size(); ++i) {
            Component& component = frame_.components[i];
            const JpegCoefficients::Component& kept = store_->components[i];
            component.values = values + kept.first;
            component.dcValues = values + kept.firstDc;
            component.blocksAcross = kept.blocksAcross;
            component.perBlock = static_cast<std::size_t>(kept.perBlock);
            component.unvisited = true;
            // The MCU padding past the component's own blocks, which a scan
            // of the component alone does not reach.
            for (int row = 0; row < kept.blocksDown; ++row) {
                const int from = row < component.heightInBlocks ? component.widthInBlocks : 0;
                for (int column = from; column < kept.blocksAcross; ++column) {
                    const Kept block = keptAt(component, static_cast<std::size_t>(row),
                                              static_cast<std::size_t>(column));
                    clearValues(block.values, component.perBlock);
                    *block.dc = 0;
                }
            }
            std::array<int, 64> positionSlot{};
            positionSlot[0] = -1;  // the DC value is kept apart
            int slot = 0;
            for (std::size_t position = 1; position < 64; ++position) {
                positionSlot[position] = ((kept.kept >> position) & 1u) != 0 ? slot++ : -1;
            }
            component.slot.fill(-1);
            component.keptZigzag = 0;
            for (std::size_t k = 0; k < 64; ++k) {
                component.slot[k] =
                    static_cast<std::int8_t>(positionSlot[static_cast<std::size_t>(kNatural[k])]);
                if (component.slot[k] >= 0) {
                    component.keptZigzag |= 1ull << k;
                }
            }
        }
        store_->width = frame_.width;
        store_->height = frame_.height;
        store_->maxH = frame_.maxH;
        store_->maxV = frame_.maxV;
        recording_ = true;
    }

    static int ceilDiv(int a, int b) { return (a + b - 1) / b; }

    bool readScan(std::size_t at, std::size_t end, std::size_t markerPos) {
        if (!frame_.seen) {
            return corrupt(markerPos, "scan before frame");
        }
        if (end - at < 1) {
            return corrupt(markerPos, "scan header cut short");
        }
        const int count = data_[at];
        if (count < 1 || count > 4 || end - at != 1 + 2 * static_cast<std::size_t>(count) + 3) {
            return corrupt(markerPos, "bad scan header");
        }
        std::vector<ScanComponent> scan;
        std::array<int, 4> dcSlot{}, acSlot{};
        for (int i = 0; i < count; ++i) {
            const std::size_t c = at + 1 + 2 * static_cast<std::size_t>(i);
            Component* component = nullptr;
            for (Component& candidate : frame_.components) {
                if (candidate.id == data_[c]) {
                    component = &candidate;
                }
            }
            for (const ScanComponent& earlier : scan) {
                if (earlier.component == component) {
                    component = nullptr;
                }
            }
            if (component == nullptr) {
                return corrupt(markerPos, "scan names a missing or repeated component");
            }
            if (component->dcQuant == 0) {
                if (component->quantSlot > 3 ||
                    dcQuant_[static_cast<std::size_t>(component->quantSlot)] == 0) {
                    return corrupt(markerPos, "scan uses a missing quantisation table");
                }
                component->dcQuant = dcQuant_[static_cast<std::size_t>(component->quantSlot)];
                component->quant = quant_[static_cast<std::size_t>(component->quantSlot)];
                if (recording_) {
                    for (std::size_t i = 0; i < frame_.components.size(); ++i) {
                        if (&frame_.components[i] == component) {
                            store_->components[i].quant = component->quant;
                        }
                    }
                }
            }
            component->dc = 0;
            dcSlot[static_cast<std::size_t>(i)] = data_[c + 1] >> 4;
            acSlot[static_cast<std::size_t>(i)] = data_[c + 1] & 0x0F;
            scan.push_back({component, 0, dcSlot[static_cast<std::size_t>(i)],
                            acSlot[static_cast<std::size_t>(i)], nullptr, nullptr, nullptr,
                            nullptr});
        }
        if (!libjpegFindsComponents(scan)) {
            stopKeeping();
        }
        const std::size_t p = at + 1 + 2 * static_cast<std::size_t>(count);
        const int ss = data_[p];
        const int se = data_[p + 1];
        const int ah = data_[p + 2] >> 4;
        const int al = data_[p + 2] & 0x0F;

        if (frame_.progressive) {
            if (!checkProgression(scan, ss, se, ah, al, markerPos)) {
                return false;
            }
        } else {
            for (ScanComponent& s : scan) {
                if (s.component->sent) {
                    return corrupt(markerPos, "component sent twice");
                }
                s.component->sent = true;
            }
            // libjpeg warns of these when the scan starts to decode, which
            // a decode from kept coefficients would not see.
            if (ss != 0 || se != 63 || ah != 0 || al != 0) {
                stopKeeping();
            }
        }
        for (ScanComponent& sc : scan) {
            sc.dcShift = frame_.progressive ? al : 0;
        }
        // Every table slot has arithmetic statistics.
        if (frame_.arithmetic) {
            return readArithmeticData(scan, ss, se, ah, al);
        }
        // The Huffman tables the scan needs, as libjpeg-turbo finds them.
        const bool dcFirst = frame_.progressive && ss == 0 && ah == 0;
        const bool needsDc = !frame_.progressive || dcFirst;
        const bool needsAc = !frame_.progressive || ss > 0;
        for (std::size_t i = 0; i < scan.size(); ++i) {
            if (needsDc) {
                scan[i].dc = table(dc_, dcSlot[i], true);
                if (scan[i].dc == nullptr || !scan[i].dc->allSymbolsAtMost(15)) {
                    return corrupt(markerPos, "scan uses a missing or bad DC table");
                }
                if (counts_ != nullptr) {
                    scan[i].dcCounts = counts_->dc[static_cast<std::size_t>(dcSlot[i])].data();
                }
            }
            if (needsAc) {
                scan[i].ac = table(ac_, acSlot[i], false);
                if (scan[i].ac == nullptr) {
                    return corrupt(markerPos, "scan uses a missing AC table");
                }
                if (counts_ != nullptr) {
                    scan[i].acCounts = counts_->ac[static_cast<std::size_t>(acSlot[i])].data();
                }
            }
        }
        return readEntropyData(scan, ss, se, ah);
    }

    // Whether libjpeg-turbo, reading the scan's header, finds the components
    // it names. It marks a component found by its place in the scan but
    // looks for the mark at the component's place in the frame (and among
    // the frame's first four only), so a scan naming them out of the
    // frame's order can stop it (JERR_BAD_COMPONENT_ID) where this check
    // finds nothing wrong.
    bool libjpegFindsComponents(const std::vector<ScanComponent>& scan) const {
        const std::size_t searched = std::min<std::size_t>(frame_.components.size(), 4);
        std::array<bool, 4> marked{};
        for (std::size_t i = 0; i < scan.size(); ++i) {
            std::size_t c = 0;
            while (c < searched &&
                   (frame_.components[c].id != scan[i].component->id || marked[c])) {
                ++c;
            }
            if (c == searched) {
                return false;
            }
            marked[i] = true;
        }
        return true;
    }

    // A table slot; a sequential stream that never defined the first two
    // gets the standard tables, as libjpeg-turbo gives it.
    const HuffmanTable* table(std::array<HuffmanTable, 4>& tables, int slot, bool isDc) {
        if (slot > 3) {
            return nullptr;
        }
        HuffmanTable& found = tables[static_cast<std::size_t>(slot)];
        if (!found.defined() && !frame_.progressive && slot < 2) {
            const StandardTable& standard = isDc ? standardDc(slot) : standardAc(slot);
            if (!found.build(standard.counts, standard.symbols.data())) {
                return nullptr;
            }
        }
        return found.defined() ? &found : nullptr;
    }

    // libjpeg's checks of a progressive scan: bad parameters are errors,
    // an order that does not follow on from the scans before is a warning
    // (JWRN_BOGUS_PROGRESSION) that fails the photo here as there.
    bool checkProgression(std::vector<ScanComponent>& scan, int ss, int se, int ah, int al,
                          std::size_t markerPos) {
        const bool dcBand = ss == 0;
        bool bad = false;
        if (dcBand) {
            bad = se != 0;
        } else {
            bad = ss > se || se > 63 || scan.size() != 1;
        }
        if (ah != 0 && al != ah - 1) {
            bad = true;
        }
        if (al > 13 || bad) {
            return corrupt(markerPos, "bad progressive scan parameters");
        }
        for (ScanComponent& s : scan) {
            Component& component = *s.component;
            if (!dcBand && component.coefficientBit[0] < 0) {
                return corrupt(markerPos, "AC scan before the DC scan");
            }
            for (int k = ss; k <= se; ++k) {
                const int expected = component.coefficientBit[static_cast<std::size_t>(k)] < 0
                                         ? 0
                                         : component.coefficientBit[static_cast<std::size_t>(k)];
                if (ah != expected) {
                    return corrupt(markerPos, "scan does not follow on from the scans before");
                }
                component.coefficientBit[static_cast<std::size_t>(k)] = al;
            }
            if (!dcBand && component.nonZero.empty()) {
                component.nonZero.assign(static_cast<std::size_t>(component.widthInBlocks) *
                                             static_cast<std::size_t>(component.heightInBlocks),
                                         0);
            }
        }
        return true;
    }

    bool readEntropyData(const std::vector<ScanComponent>& scan, int ss, int se, int ah) {
        BitReader bits(data_, size_, pos_);
        const bool single = scan.size() == 1;
        int mcusAcross = 0, mcusDown = 0;
        if (single) {
            mcusAcross = scan[0].component->widthInBlocks;
            mcusDown = scan[0].component->heightInBlocks;
        } else {
            mcusAcross = ceilDiv(frame_.width, frame_.maxH * 8);
            mcusDown = ceilDiv(frame_.height, frame_.maxV * 8);
            int blocks = 0;
            for (const ScanComponent& s : scan) {
                blocks += s.component->h * s.component->v;
            }
            if (blocks > kMaxBlocksInMcu) {
                return corrupt(pos_, "too many blocks in an MCU");
            }
        }
        ScanKind kind = ScanKind::Sequential;
        if (frame_.progressive) {
            if (ss == 0) {
                kind = ah == 0 ? ScanKind::DcFirst : ScanKind::DcRefine;
            } else {
                kind = ah == 0 ? ScanKind::AcFirst : ScanKind::AcRefine;
            }
        }

        const auto total =
            static_cast<std::uint64_t>(mcusAcross) * static_cast<std::uint64_t>(mcusDown);
        // The MCU's place, for kept coefficients.
        int mcuRow = 0, mcuColumn = 0;
        auto nextMcu = [&] {
            if (++mcuColumn == mcusAcross) {
                mcuColumn = 0;
                ++mcuRow;
            }
        };
        int restartsLeft = restartInterval_;
        int nextRestart = 0;
        std::uint32_t eobRun = 0;
        for (std::uint64_t mcu = 0; mcu < total; ++mcu) {
            if (restartInterval_ > 0) {
                if (restartsLeft == 0) {
                    if (eobRun != 0) {
                        return corrupt(bits.position(), "end-of-band run crosses a restart");
                    }
                    unsigned char marker = 0;
                    std::size_t markerPos = 0;
                    if (!bits.endsHere(marker, markerPos)) {
                        return corrupt(bits.position(),
                                       "restart interval does not end where its data does");
                    }
                    if (marker != 0xD0 + nextRestart) {
                        return corrupt(markerPos, "restart marker missing or out of order");
                    }
                    std::size_t after = markerPos;
                    while (data_[after] == 0xFF) {
                        ++after;
                    }
                    bits.restartAt(after + 1);
                    for (const ScanComponent& sc : scan) {
                        sc.component->dc = 0;
                    }
                    nextRestart = (nextRestart + 1) & 7;
                    restartsLeft = restartInterval_;
                }
                --restartsLeft;
            }
            if (single) {
                const ScanComponent& s = scan[0];
                if (kind == ScanKind::AcFirst && eobRun > 1 &&
                    !(recording_ && s.component->unvisited)) {
                    // The blocks an end-of-band run covers hold nothing to
                    // read (nor, after the component's first AC scan,
                    // anything to clear): this one and the rest of the run
                    // are passed over at once, up to the scan's end or the
                    // next restart.
                    std::uint64_t more = std::min<std::uint64_t>(eobRun - 1, total - mcu - 1);
                    if (restartInterval_ > 0) {
                        more =
                            std::min<std::uint64_t>(more, static_cast<std::uint64_t>(restartsLeft));
                        restartsLeft -= static_cast<int>(more);
                    }
                    eobRun -= static_cast<std::uint32_t>(1 + more);
                    mcu += more;
                    const std::uint64_t column = static_cast<std::uint64_t>(mcuColumn) + more;
                    mcuRow += static_cast<int>(column / static_cast<std::uint64_t>(mcusAcross));
                    mcuColumn = static_cast<int>(column % static_cast<std::uint64_t>(mcusAcross));
                    nextMcu();
                    continue;
                }
                if (kind == ScanKind::AcRefine && eobRun > 1 &&
                    (s.component->nonZero[static_cast<std::size_t>(mcu)] & band(ss, se)) == 0) {
                    // Within an end-of-band run a block with no non-zero
                    // coefficient in the band has no correction bit either.
                    --eobRun;
                    nextMcu();
                    continue;
                }
                const std::size_t block = static_cast<std::size_t>(mcu);
                Kept kept;
                if (recording_) {
                    kept = keptAt(*s.component, static_cast<std::size_t>(mcuRow),
                                  static_cast<std::size_t>(mcuColumn));
                }
                if (!decodeBlock(bits, kind, s, block, ss, se, eobRun, kept)) {
                    return false;
                }
            } else {
                for (const ScanComponent& s : scan) {
                    const Component& component = *s.component;
                    for (int y = 0; y < component.v; ++y) {
                        for (int x = 0; x < component.h; ++x) {
                            Kept kept;
                            if (recording_) {
                                kept = keptAt(
                                    component, static_cast<std::size_t>(mcuRow * component.v + y),
                                    static_cast<std::size_t>(mcuColumn * component.h + x));
                            }
                            if (!decodeBlock(bits, kind, s, 0, ss, se, eobRun, kept)) {
                                return false;
                            }
                        }
                    }
                }
            }
            nextMcu();
        }
        if (eobRun != 0) {
            return corrupt(bits.position(), "end-of-band run runs past the scan");
        }
        if (kind == ScanKind::Sequential || kind == ScanKind::AcFirst) {
            for (const ScanComponent& s : scan) {
                s.component->unvisited = false;
            }
        }
        unsigned char marker = 0;
        std::size_t markerPos = 0;
        if (!bits.endsHere(marker, markerPos)) {
            return corrupt(bits.position(), "scan does not end where its data does");
        }
        pos_ = markerPos;
        return true;
    }

    // The arithmetic-coded data of a scan, MCU by MCU as libjpeg-turbo
    // decodes it (jdarith.c). Any bits decode to something, and the decoder
    // is fed zeros once its data meets a marker, as the standard lets an
    // encoder leave out the trailing zero bytes: what tells damage is a code
    // libjpeg finds impossible, a DC value no picture has, bytes left over
    // before a marker, and restart markers that are missing or out of order.
    bool readArithmeticData(const std::vector<ScanComponent>& scan, int ss, int se, int ah,
                            int al) {
        const bool single = scan.size() == 1;
        int mcusAcross = 0, mcusDown = 0;
        if (single) {
            mcusAcross = scan[0].component->widthInBlocks;
            mcusDown = scan[0].component->heightInBlocks;
        } else {
            mcusAcross = ceilDiv(frame_.width, frame_.maxH * 8);
            mcusDown = ceilDiv(frame_.height, frame_.maxV * 8);
            int blocks = 0;
            for (const ScanComponent& s : scan) {
                blocks += s.component->h * s.component->v;
            }
            if (blocks > kMaxBlocksInMcu) {
                return corrupt(pos_, "too many blocks in an MCU");
            }
        }
        ScanKind kind = ScanKind::Sequential;
        if (frame_.progressive) {
            if (ss == 0) {
                kind = ah == 0 ? ScanKind::DcFirst : ScanKind::DcRefine;
            } else {
                kind = ah == 0 ? ScanKind::AcFirst : ScanKind::AcRefine;
            }
        }
        ArithmeticScanReader reader({data_, size_}, conditioning_);
        // Per component of the scan: its DC conditioning state and last DC
        // value, which restart with each interval.
        struct DcState {
            int context = 0;
            int last = 0;
        };
        std::vector<DcState> dc(scan.size());
        const bool dcStatistics = !frame_.progressive || (ss == 0 && ah == 0);
        const bool acStatistics = !frame_.progressive || ss != 0;
        auto startInterval = [&](std::size_t at) {
            for (std::size_t i = 0; i < scan.size(); ++i) {
                if (dcStatistics) {
                    reader.resetDcStatistics(scan[i].dcSlot);
                    dc[i] = {};
                }
                if (acStatistics) {
                    reader.resetAcStatistics(scan[i].acSlot);
                }
            }
            reader.startAt(at);
        };
        auto block = [&](std::size_t i, std::size_t index) {
            const ScanComponent& s = scan[i];
            switch (kind) {
                case ScanKind::Sequential:
                case ScanKind::DcFirst: {
                    int difference = 0;
                    if (!reader.dcDifference(s.dcSlot, dc[i].context, difference)) {
                        return corrupt(reader.position(), "impossible arithmetic code");
                    }
                    // Kept to 16 bits and shifted, as libjpeg holds it (a
                    // sequential scan's Al is not applied).
                    dc[i].last = (dc[i].last + difference) & 0xFFFF;
                    const auto held = static_cast<std::int16_t>(
                        static_cast<std::uint16_t>(static_cast<unsigned>(dc[i].last) << s.dcShift));
                    if (!dcValuePossible(held, s.component->dcQuant)) {
                        return corrupt(reader.position(), "DC value out of range");
                    }
                    return kind == ScanKind::DcFirst || reader.sequentialAc(s.acSlot) ||
                           corrupt(reader.position(), "impossible arithmetic code");
                }
                case ScanKind::DcRefine:
                    reader.dcRefinement();
                    return true;
                case ScanKind::AcFirst:
                    return reader.acFirst(s.acSlot, ss, se, al, s.component->nonZero[index]) ||
                           corrupt(reader.position(), "impossible arithmetic code");
                case ScanKind::AcRefine:
                    return reader.acRefinement(s.acSlot, ss, se, s.component->nonZero[index]) ||
                           corrupt(reader.position(), "impossible arithmetic code");
            }
            return true;
        };

        startInterval(pos_);
        const auto total =
            static_cast<std::uint64_t>(mcusAcross) * static_cast<std::uint64_t>(mcusDown);
        int restartsLeft = restartInterval_;
        int nextRestart = 0;
        for (std::uint64_t mcu = 0; mcu < total; ++mcu) {
            if (restartInterval_ > 0) {
                if (restartsLeft == 0) {
                    unsigned char marker = 0;
                    std::size_t markerPos = 0;
                    if (reader.ranOut()) {
                        return corrupt(size_, "data ends inside a scan");
                    }
                    if (!arithmeticDataEnds(reader, marker, markerPos)) {
                        return corrupt(reader.position(),
                                       "restart interval does not end where its data does");
                    }
                    if (marker != 0xD0 + nextRestart) {
                        return corrupt(markerPos, "restart marker missing or out of order");
                    }
                    std::size_t after = markerPos;
                    while (data_[after] == 0xFF) {
                        ++after;
                    }
                    startInterval(after + 1);
                    nextRestart = (nextRestart + 1) & 7;
                    restartsLeft = restartInterval_;
                }
                --restartsLeft;
            }
            if (single) {
                if (!block(0, static_cast<std::size_t>(mcu))) {
                    return false;
                }
                continue;
            }
            for (std::size_t i = 0; i < scan.size(); ++i) {
                const int blocks = scan[i].component->h * scan[i].component->v;
                for (int b = 0; b < blocks; ++b) {
                    if (!block(i, 0)) {
                        return false;
                    }
                }
            }
        }
        unsigned char marker = 0;
        std::size_t markerPos = 0;
        if (reader.ranOut()) {
            return corrupt(size_, "data ends inside a scan");
        }
        if (!arithmeticDataEnds(reader, marker, markerPos)) {
            return corrupt(reader.position(), "scan does not end where its data does");
        }
        pos_ = markerPos;
        return true;
    }

    // Where the arithmetic-coded data of a scan or restart interval ends:
    // at the marker the decoder met, or at one that follows the last byte it
    // read. False when whole bytes come before it, which libjpeg skips with
    // a warning.
    bool arithmeticDataEnds(const ArithmeticScanReader& reader, unsigned char& marker,
                            std::size_t& markerPos) const {
        const std::size_t at = reader.metMarker() ? reader.markerAt() : reader.position();
        std::size_t next = at;
        while (next < size_ && data_[next] == 0xFF) {
            ++next;
        }
        if (next == at || next >= size_ || data_[next] == 0x00) {
            return false;
        }
        marker = data_[next];
        markerPos = at;
        return true;
    }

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

    // At the end of image: every coefficient of every component has come,
    // down to its last bit.
    void finish(std::size_t markerPos) {
        if (!frame_.seen || !sawScan()) {
            corrupt(markerPos, "no picture before the end of image");
            return;
        }
        for (const Component& component : frame_.components) {
            if (frame_.progressive) {
                for (int bit : component.coefficientBit) {
                    if (bit != 0) {
                        corrupt(markerPos, "progressive picture incomplete");
                        return;
                    }
                }
            } else if (!component.sent) {
                corrupt(markerPos, "a component never sent");
                return;
            }
        }
    }

    bool sawScan() const {
        for (const Component& component : frame_.components) {
            if (component.sent || component.coefficientBit[0] >= 0) {
                return true;
            }
        }
        return false;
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

}  // namespace

JpegStreamCheck checkJpegStream(std::span<const unsigned char> bytes, HuffmanSymbolCounts* counts,
                                JpegCoefficients* coefficients) {
    return StreamChecker(bytes, counts, coefficients).run();
}

std::size_t dropBytesBetweenSegments(std::span<unsigned char> bytes, const JpegStreamCheck& check) {
    std::size_t kept = 0;
    std::size_t from = 0;
    auto keep = [&](std::size_t to) {
        std::memmove(bytes.data() + kept, bytes.data() + from, to - from);
        kept += to - from;
    };
    for (const JpegStreamCheck::ByteRun& run : check.betweenSegments) {
        if (run.offset < from || run.size > bytes.size() - run.offset) {
            break;  // not this stream's runs
        }
        keep(run.offset);
        from = run.offset + run.size;
    }
    keep(bytes.size());
    return kept;
}

std::uint64_t coefficientsReadAtScale(int denominator, int h, int v, int maxH, int maxV) {
    // The component's transform size, chosen as jpeg_calc_output_dimensions
    // chooses it.
    const int smallest = 8 / denominator;
    int size = smallest;
    while (size < 8 && (maxH * smallest) % (h * size * 2) == 0 &&
           (maxV * smallest) % (v * size * 2) == 0) {
        size *= 2;
    }
    // The rows (and columns) of coefficients each transform reads.
    unsigned lines = 0xFF;
    switch (8 / size) {
        case 2:
            lines = 0b11101111;  // all but 4
            break;
        case 4:
            lines = 0b10101011;  // 0, 1, 3, 5, 7
            break;
        case 8:
            lines = 0b00000001;  // the DC value alone
            break;
        default:
            break;
    }
    std::uint64_t kept = 0;
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            if (((lines >> row) & 1u) != 0 && ((lines >> column) & 1u) != 0) {
                kept |= 1ull << (row * 8 + column);
            }
        }
    }
    return kept;
}

void JpegCoefficients::Free::operator()(std::int16_t* values) const {
    std::free(values);
}

bool JpegCoefficients::cover(int denominator) const {
    if (empty() || (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)) {
        return false;
    }
    for (const Component& component : components) {
        if ((coefficientsReadAtScale(denominator, component.h, component.v, maxH, maxV) &
             ~component.kept) != 0) {
            return false;
        }
    }
    return true;
}

std::uint64_t coefficientBytesFor(std::uint64_t blocks, std::uint64_t kept) {
    const auto perBlock = static_cast<std::uint64_t>(bitCount(kept & ~1ull));
    return blocks * (perBlock + 1) * sizeof(std::int16_t);  // and the DC values apart
}

}  // namespace fb
