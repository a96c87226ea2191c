// libvips' templates.h and vector.c (8.14), step by step.
#include "ReductionMask.h"

#include <cmath>
#include <cstdlib>

namespace fb {
namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

int lanczos3Taps(double shrink) {
    return static_cast<int>(2 * std::rint(3 * shrink) + 1);
}

void lanczos3Mask(double* weights, int taps, double shrink, double x) {
    constexpr int a = 3;
    const double half = x + taps / 2.0 - 1;
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
        const double xp = (i - half) / shrink;
        double l = 0;
        if (xp == 0.0) {
            l = 1.0;
        } else if (xp < -a || xp > a) {
            l = 0.0;
        } else {
            l = static_cast<double>(a) * std::sin(kPi * xp) * std::sin(kPi * xp / a) /
                (kPi * kPi * xp * xp);
        }
        weights[i] = l;
        sum += l;
    }
    for (int i = 0; i < taps; ++i) {
        weights[i] /= sum;
    }
}

void toFixedPoint(const double* weights, int* out, int taps, int scale) {
    double total = 0.0;
    for (int i = 0; i < taps; ++i) {
        total += weights[i];
    }
    const int target = static_cast<int>(std::rint(total * scale));
    // Each weight rounded may be off by a half, so the best scale lies
    // within taps / 2 of `scale`: halve the range until the sum is right.
    double high = scale + (taps + 1) / 2;
    double low = scale - (taps + 1) / 2;
    int sum = 0;
    do {
        const double guess = (high + low) / 2.0;
        for (int i = 0; i < taps; ++i) {
            out[i] = static_cast<int>(std::rint(weights[i] * guess));
        }
        sum = 0;
        for (int i = 0; i < taps; ++i) {
            sum += out[i];
        }
        if (sum == target) {
            break;
        }
        if (sum < target) {
            low = guess;
        }
        if (sum > target) {
            high = guess;
        }
    } while (high - low > 0.01);
    if (sum != target) {
        // What is still missing is spread thinly: the same to every weight,
        // and one more to the first few.
        const int each = (target - sum) / taps;
        const int extra = (target - sum) % taps;
        const int direction = extra > 0 ? 1 : -1;
        for (int i = 0; i < taps; ++i) {
            out[i] += each;
        }
        for (int i = 0; i < std::abs(extra); ++i) {
            out[i] += direction;
        }
    }
}

}  // namespace fb
