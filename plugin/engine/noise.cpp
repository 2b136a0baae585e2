/*
 * Maps frame numbers to slowly varying or repeating values, keeping no state between calls.
 */
#include "engine/noise.h"

#include <algorithm>
#include <cmath>

#include "engine/random.h"

namespace pelko {

double DriftAt(double seed, int32_t frame) {
    const double m = frame / 20.0;
    // Floor, not truncation, keeps x in range before time 0: frame -5 gives knot -1 and x 0.75.
    const double knot = std::floor(m);
    const double x = m - knot;  // 0 <= x < 1
    const double a = hashUnit(seed * 53 + knot);
    const double b = hashUnit(seed * 53 + knot + 1);
    return std::max(0.0, (a * (1 - x) + b * x) * 2.6 - 0.8);
}

double HumPosAt(int32_t frame) { return std::fmod(frame * 0.013, 1.3) - 0.15; }

float GrainTimeAt(int32_t frame) { return static_cast<float>(std::fmod(static_cast<double>(frame), 997.0) * 0.37); }

}  // namespace pelko
