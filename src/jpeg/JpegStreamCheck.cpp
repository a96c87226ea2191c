// The stream check: an entropy-data parser that follows libjpeg-turbo's
// decoder step for step (the same tables, the same default tables for
// streams without any, the same block order and restart handling). To know
// where each code ends it needs no coefficient values, only which AC
// coefficients of a progressive picture are already non-zero, since that
// decides how many correction bits a refinement scan holds. When asked, it
// also keeps the values of chosen coefficient positions, worked out as
// libjpeg-turbo works them out; the parse itself, and so every verdict, is
// the same either way.
//
// Here is its walk over the stream's markers (jdmarker.c): the tables, the
// arithmetic conditioning, the restart interval and the frame the segments
// carry, each scan, and the end of the picture. The stages below it are
// listed in JpegStreamState.h.
#include "JpegStreamCheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "JpegScanSetup.h"
#include "JpegSegments.h"
#include "JpegStreamState.h"

namespace fb {
namespace streamcheck {
namespace {

constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kDht = 0xC4;
constexpr unsigned char kDri = 0xDD;
constexpr unsigned char kDqt = 0xDB;
constexpr unsigned char kDac = 0xCC;
constexpr unsigned char kTem = 0x01;

bool isRestart(unsigned char marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

}  // namespace

// The whole check: the markers, and the stages below for what they hold.
class StreamChecker : public ScanSetup {
  public:
    using ScanSetup::ScanSetup;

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
};

}  // namespace streamcheck

JpegStreamCheck checkJpegStream(std::span<const unsigned char> bytes, HuffmanSymbolCounts* counts,
                                JpegCoefficients* coefficients) {
    return streamcheck::StreamChecker(bytes, counts, coefficients).run();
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
    const auto perBlock = static_cast<std::uint64_t>(streamcheck::bitCount(kept & ~1ull));
    return blocks * (perBlock + 1) * sizeof(std::int16_t);  // and the DC values apart
}

}  // namespace fb
