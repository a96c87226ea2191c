// Conversions shared by the platform services.
#include "WinTypes.h"

#include <cstdint>
#include <limits>

namespace fb {

// Translates the key bits of mouse messages to shift-state bits, which are numbered differently,
// and scales integers by a fraction.
TShiftState KeysToShiftState(std::uint32_t keys) {
    TShiftState shift = 0;
    if ((keys & MK_SHIFT) != 0) {
        shift |= ssShift;
    }
    if ((keys & MK_CONTROL) != 0) {
        shift |= ssCtrl;
    }
    if ((keys & MK_LBUTTON) != 0) {
        shift |= ssLeft;
    }
    if ((keys & MK_RBUTTON) != 0) {
        shift |= ssRight;
    }
    if ((keys & MK_MBUTTON) != 0) {
        shift |= ssMiddle;
    }
    return shift;
}

int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t divisor = c;
    std::int64_t magnitude = (product < 0 ? -product : product);
    const std::int64_t absDivisor = divisor < 0 ? -divisor : divisor;
    // Half the divisor is added to the magnitude before truncating: for -5 * 1 / 2 it is (5 + 2 /
    // 2) / 2 = 3, so the result is -3.
    magnitude = (magnitude + absDivisor / 2) / absDivisor;
    const bool negative = (product < 0) != (divisor < 0);
    const std::int64_t result = negative ? -magnitude : magnitude;
    // A quotient too large for int also gives -1, the same value as a real result of -1.
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) {
        return -1;
    }
    return static_cast<int>(result);
}

}  // namespace fb
