// Per-frame values computed from seeds rather than drawn from a running
// stream, so any frame can be evaluated on its own.
#pragma once

#include <cstdint>

namespace pelko {

// Slow value noise over time, >= 0: knots every 20 frames at
// hashUnit(seed * 53 + knot), linear between them, scaled by 2.6, lowered by
// 0.8 and clipped at 0 (about 31 % of the knots clip). Continuous across 0.
double DriftAt(double seed, int32_t frame);

// Vertical position of the hum bar in picture heights (0 top): one 100-frame
// cycle from -0.15 to 1.15. Negative frames keep fmod's sign, so the bar sits
// above the picture there.
double HumPosAt(int32_t frame);

// Time value for grain and noise patterns, repeating every 997 frames.
float GrainTimeAt(int32_t frame);

}  // namespace pelko
