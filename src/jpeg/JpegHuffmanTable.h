// The stream check's Huffman tables as libjpeg-turbo derives them for its
// decoder (jpeg_make_d_derived_tbl in jdhuff.c), inline since every code is
// looked up in one, and the standard tables a sequential stream without any
// gets (jstdhuff.c).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fb::streamcheck {

// The value `size` extra bits `raw` stand for (HUFF_EXTEND).
// Without a branch: the sign is as good as random.
inline int extend(std::uint32_t raw, int size) {
    const int value = static_cast<int>(raw);
    const int negative = (value - (1 << (size - 1))) >> 31;  // all ones when the top bit is 0
    return value + (negative & (1 - (1 << size)));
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

// The standard DC and AC tables of slot 0 (luminance) or 1 (chrominance).
const StandardTable& standardDc(int slot);
const StandardTable& standardAc(int slot);

}  // namespace fb::streamcheck
