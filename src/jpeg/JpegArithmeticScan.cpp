// libjpeg-turbo 2.1's arithmetic decoder (jdarith.c, with the probability
// table of jaricom.c) step for step: its register layout (the cut between
// interval base and read-ahead bits floats with CT), its bins and their
// order, its checks. A parse that took one decision otherwise would lose its
// way where libjpeg does not. This software is based in part on the work of
// the Independent JPEG Group.
#include "JpegArithmeticScan.h"

namespace fb {
namespace {

// Table D.2 of the standard packed as jaricom.c packs it: Qe in the top
// bits, then the next state after a more probable symbol, then the switch
// flag (bit 7) and the next state after a less probable one. The last entry
// is the fixed estimate of one half.
constexpr std::int64_t state(std::int64_t qe, int nextLps, int nextMps, int switchMps) {
    return (qe << 16) | (nextMps << 8) | (switchMps << 7) | nextLps;
}

constexpr std::array<std::int64_t, 114> kStates = {
    state(0x5a1d, 1, 1, 1),     state(0x2586, 14, 2, 0),    state(0x1114, 16, 3, 0),
    state(0x080b, 18, 4, 0),    state(0x03d8, 20, 5, 0),    state(0x01da, 23, 6, 0),
    state(0x00e5, 25, 7, 0),    state(0x006f, 28, 8, 0),    state(0x0036, 30, 9, 0),
    state(0x001a, 33, 10, 0),   state(0x000d, 35, 11, 0),   state(0x0006, 9, 12, 0),
    state(0x0003, 10, 13, 0),   state(0x0001, 12, 13, 0),   state(0x5a7f, 15, 15, 1),
    state(0x3f25, 36, 16, 0),   state(0x2cf2, 38, 17, 0),   state(0x207c, 39, 18, 0),
    state(0x17b9, 40, 19, 0),   state(0x1182, 42, 20, 0),   state(0x0cef, 43, 21, 0),
    state(0x09a1, 45, 22, 0),   state(0x072f, 46, 23, 0),   state(0x055c, 48, 24, 0),
    state(0x0406, 49, 25, 0),   state(0x0303, 51, 26, 0),   state(0x0240, 52, 27, 0),
    state(0x01b1, 54, 28, 0),   state(0x0144, 56, 29, 0),   state(0x00f5, 57, 30, 0),
    state(0x00b7, 59, 31, 0),   state(0x008a, 60, 32, 0),   state(0x0068, 62, 33, 0),
    state(0x004e, 63, 34, 0),   state(0x003b, 32, 35, 0),   state(0x002c, 33, 9, 0),
    state(0x5ae1, 37, 37, 1),   state(0x484c, 64, 38, 0),   state(0x3a0d, 65, 39, 0),
    state(0x2ef1, 67, 40, 0),   state(0x261f, 68, 41, 0),   state(0x1f33, 69, 42, 0),
    state(0x19a8, 70, 43, 0),   state(0x1518, 72, 44, 0),   state(0x1177, 73, 45, 0),
    state(0x0e74, 74, 46, 0),   state(0x0bfb, 75, 47, 0),   state(0x09f8, 77, 48, 0),
    state(0x0861, 78, 49, 0),   state(0x0706, 79, 50, 0),   state(0x05cd, 48, 51, 0),
    state(0x04de, 50, 52, 0),   state(0x040f, 50, 53, 0),   state(0x0363, 51, 54, 0),
    state(0x02d4, 52, 55, 0),   state(0x025c, 53, 56, 0),   state(0x01f8, 54, 57, 0),
    state(0x01a4, 55, 58, 0),   state(0x0160, 56, 59, 0),   state(0x0125, 57, 60, 0),
    state(0x00f6, 58, 61, 0),   state(0x00cb, 59, 62, 0),   state(0x00ab, 61, 63, 0),
    state(0x008f, 61, 32, 0),   state(0x5b12, 65, 65, 1),   state(0x4d04, 80, 66, 0),
    state(0x412c, 81, 67, 0),   state(0x37d8, 82, 68, 0),   state(0x2fe8, 83, 69, 0),
    state(0x293c, 84, 70, 0),   state(0x2379, 86, 71, 0),   state(0x1edf, 87, 72, 0),
    state(0x1aa9, 87, 73, 0),   state(0x174e, 72, 74, 0),   state(0x1424, 72, 75, 0),
    state(0x119c, 74, 76, 0),   state(0x0f6b, 74, 77, 0),   state(0x0d51, 75, 78, 0),
    state(0x0bb6, 77, 79, 0),   state(0x0a40, 77, 48, 0),   state(0x5832, 80, 81, 1),
    state(0x4d1c, 88, 82, 0),   state(0x438e, 89, 83, 0),   state(0x3bdd, 90, 84, 0),
    state(0x34ee, 91, 85, 0),   state(0x2eae, 92, 86, 0),   state(0x299a, 93, 87, 0),
    state(0x2516, 86, 71, 0),   state(0x5570, 88, 89, 1),   state(0x4ca9, 95, 90, 0),
    state(0x44d9, 96, 91, 0),   state(0x3e22, 97, 92, 0),   state(0x3824, 99, 93, 0),
    state(0x32b4, 99, 94, 0),   state(0x2e17, 93, 86, 0),   state(0x56a8, 95, 96, 1),
    state(0x4f46, 101, 97, 0),  state(0x47e5, 102, 98, 0),  state(0x41cf, 103, 99, 0),
    state(0x3c3d, 104, 100, 0), state(0x375e, 99, 93, 0),   state(0x5231, 105, 102, 0),
    state(0x4c0f, 106, 103, 0), state(0x4639, 107, 104, 0), state(0x415e, 103, 99, 0),
    state(0x5627, 105, 106, 1), state(0x50e7, 108, 107, 0), state(0x4b85, 109, 103, 0),
    state(0x5597, 110, 109, 0), state(0x504f, 111, 107, 0), state(0x5a10, 110, 111, 1),
    state(0x5522, 112, 109, 0), state(0x59eb, 112, 111, 1), state(0x5a1d, 113, 113, 0),
};

// The bins of a DC table (Table F.4) and of an AC table (Table F.5).
constexpr int kDcMagnitudes = 20;       // X1
constexpr int kAcLowMagnitudes = 189;   // X2 for coefficients up to Kx
constexpr int kAcHighMagnitudes = 217;  // X2 for the others
constexpr int kMagnitudeBits = 14;      // from Xn to Mn

}  // namespace

void ArithmeticScanReader::startAt(std::size_t at) {
    pos_ = at;
    metMarker_ = false;
    c_ = 0;
    a_ = 0;
    ct_ = -16;  // two bytes are read before the first decision
}

void ArithmeticScanReader::resetDcStatistics(int table) {
    dcStats_[static_cast<std::size_t>(table)].fill(0);
}

void ArithmeticScanReader::resetAcStatistics(int table) {
    acStats_[static_cast<std::size_t>(table)].fill(0);
}

// A byte of data with its stuffed zero taken out; at a marker, and from
// there on, zero.
int ArithmeticScanReader::nextByte() {
    if (metMarker_) {
        return 0;
    }
    if (pos_ >= size_) {
        ranOut_ = metMarker_ = true;
        markerAt_ = size_;
        return 0;
    }
    const std::size_t at = pos_;
    int data = data_[pos_++];
    if (data != 0xFF) {
        return data;
    }
    do {
        if (pos_ >= size_) {
            ranOut_ = metMarker_ = true;
            markerAt_ = size_;
            return 0;
        }
        data = data_[pos_++];
    } while (data == 0xFF);
    if (data == 0) {
        return 0xFF;
    }
    metMarker_ = true;
    markerAt_ = at;
    return 0;
}

// One binary decision with the estimate in `bin` (arith_decode).
int ArithmeticScanReader::decode(unsigned char& bin) {
    while (a_ < 0x8000) {
        if (--ct_ < 0) {
            c_ = (c_ << 8) | nextByte();
            if ((ct_ += 8) < 0 && ++ct_ == 0) {
                a_ = 0x8000;  // the first two bytes are in: doubled to 0x10000 below
            }
        }
        a_ <<= 1;
    }
    int sv = bin;
    std::int64_t qe = kStates[static_cast<std::size_t>(sv & 0x7F)];
    const auto nextLps = static_cast<unsigned char>(qe & 0xFF);
    qe >>= 8;
    const auto nextMps = static_cast<unsigned char>(qe & 0xFF);
    qe >>= 8;
    std::int64_t temp = a_ - qe;
    a_ = temp;
    temp <<= ct_;
    if (c_ >= temp) {
        c_ -= temp;
        // The less probable symbol's interval, unless the two are exchanged.
        if (a_ < qe) {
            a_ = qe;
            bin = static_cast<unsigned char>((sv & 0x80) ^ nextMps);
        } else {
            a_ = qe;
            bin = static_cast<unsigned char>((sv & 0x80) ^ nextLps);
            sv ^= 0x80;
        }
    } else if (a_ < 0x8000) {
        // The more probable symbol's, renormalised, unless exchanged.
        if (a_ < qe) {
            bin = static_cast<unsigned char>((sv & 0x80) ^ nextLps);
            sv ^= 0x80;
        } else {
            bin = static_cast<unsigned char>((sv & 0x80) ^ nextMps);
        }
    }
    return sv >> 7;
}

bool ArithmeticScanReader::dcDifference(int table, int& context, int& difference) {
    auto& stats = dcStats_[static_cast<std::size_t>(table)];
    std::size_t st = static_cast<std::size_t>(context);
    difference = 0;
    if (decode(stats[st]) == 0) {
        context = 0;
        return true;
    }
    const int sign = decode(stats[st + 1]);
    st += 2 + static_cast<std::size_t>(sign);
    int m = decode(stats[st]);
    if (m != 0) {
        st = kDcMagnitudes;
        while (decode(stats[st]) != 0) {
            if ((m <<= 1) == 0x8000) {
                return false;  // magnitude overflow
            }
            ++st;
        }
    }
    const auto t = static_cast<std::size_t>(table);
    if (m < (1 << conditioning_.dcLower[t]) >> 1) {
        context = 0;  // a difference counted as zero
    } else if (m > (1 << conditioning_.dcUpper[t]) >> 1) {
        context = 12 + sign * 4;  // a large one
    } else {
        context = 4 + sign * 4;  // a small one
    }
    int v = m;
    st += kMagnitudeBits;
    while ((m >>= 1) != 0) {
        if (decode(stats[st]) != 0) {
            v |= m;
        }
    }
    v += 1;
    difference = sign != 0 ? -v : v;
    return true;
}

namespace {

// The magnitude and sign of a non-zero AC coefficient at zig-zag position
// `k`, its bins from `st` (Figures F.21 to F.24), as libjpeg reads them.
template <typename Decode>
bool acValue(Decode decode, std::array<unsigned char, 256>& stats, unsigned char& fixedBin,
             std::size_t st, int k, int split, int& value) {
    const int sign = decode(fixedBin);
    st += 2;
    int m = decode(stats[st]);
    if (m != 0 && decode(stats[st]) != 0) {
        m <<= 1;
        st = k <= split ? kAcLowMagnitudes : kAcHighMagnitudes;
        while (decode(stats[st]) != 0) {
            if ((m <<= 1) == 0x8000) {
                return false;  // magnitude overflow
            }
            ++st;
        }
    }
    int v = m;
    st += kMagnitudeBits;
    while ((m >>= 1) != 0) {
        if (decode(stats[st]) != 0) {
            v |= m;
        }
    }
    v += 1;
    value = sign != 0 ? -v : v;
    return true;
}

}  // namespace

bool ArithmeticScanReader::sequentialAc(int table) {
    std::uint64_t unused = 0;
    return acFirst(table, 1, 63, 0, unused);
}

bool ArithmeticScanReader::acFirst(int table, int ss, int se, int al, std::uint64_t& nonZero) {
    auto& stats = acStats_[static_cast<std::size_t>(table)];
    const int split = conditioning_.acSplit[static_cast<std::size_t>(table)];
    auto decoder = [this](unsigned char& bin) { return decode(bin); };
    for (int k = ss; k <= se; ++k) {
        auto st = static_cast<std::size_t>(3 * (k - 1));
        if (decode(stats[st]) != 0) {
            break;  // end of block
        }
        while (decode(stats[st + 1]) == 0) {
            st += 3;
            if (++k > se) {
                return false;  // zeros run past the band
            }
        }
        int value = 0;
        if (!acValue(decoder, stats, fixedBin_, st, k, split, value)) {
            return false;
        }
        // Stored shifted into 16 bits: a value that leaves none set is zero
        // to libjpeg, and to the refinement scans after it.
        if (static_cast<std::uint16_t>(static_cast<unsigned>(value) << al) != 0) {
            nonZero |= 1ull << k;
        }
    }
    return true;
}

void ArithmeticScanReader::dcRefinement() {
    decode(fixedBin_);
}

bool ArithmeticScanReader::acRefinement(int table, int ss, int se, std::uint64_t& nonZero) {
    auto& stats = acStats_[static_cast<std::size_t>(table)];
    // The last coefficient of the band already non-zero (EOBx): no end of
    // block can come before it.
    int lastNonZero = se;
    while (lastNonZero > 0 && ((nonZero >> lastNonZero) & 1u) == 0) {
        --lastNonZero;
    }
    for (int k = ss; k <= se; ++k) {
        auto st = static_cast<std::size_t>(3 * (k - 1));
        if (k > lastNonZero && decode(stats[st]) != 0) {
            break;  // end of block
        }
        for (;;) {
            if (((nonZero >> k) & 1u) != 0) {
                decode(stats[st + 2]);  // its correction bit
                break;
            }
            if (decode(stats[st + 1]) != 0) {
                decode(fixedBin_);  // the sign of a newly non-zero one
                nonZero |= 1ull << k;
                break;
            }
            st += 3;
            if (++k > se) {
                return false;  // zeros run past the band
            }
        }
    }
    return true;
}

}  // namespace fb
