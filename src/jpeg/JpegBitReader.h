// The stream check's bit reader (jdhuff.c's bit buffer and
// jpeg_fill_bit_buffer): the entropy-coded data of a scan, bit by bit, with
// the 0xFF00 stuffing undone. Every code of every block goes through it, so
// it is inline here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fb::streamcheck {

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

}  // namespace fb::streamcheck
