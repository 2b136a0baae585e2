// What the pixel passes share beyond the vector level: the screen-space
// hash and the clamp of a sample position.
#pragma once

#include "base/fmath.h"
#include "engine/simd.h"

namespace pelko {

// The screen-space hash fract(sin(phase) * 43758.547) of every noise, band
// split and bar pattern. It magnifies the last bit of the sine and of the
// phase, so it keeps SinF (no approximation) and each caller keeps its own
// phase expression, operation for operation.
template <SimdLevel kLevel = SimdLevel::Plain>
inline __attribute__((always_inline)) float SineHash(float phase) {
    const float x = SinF(phase) * 43758.547f;
    return x - FloorAt<kLevel>(x);
}

// v held to [0, hi] for a sample position; NaN gives 0. In selects, so
// that the loops calling it vectorise.
inline __attribute__((always_inline)) float ClampIndex(float v, float hi) {
    return SelectF(v > 0.0f, SelectF(hi < v, hi, v), 0.0f);
}

}  // namespace pelko
