// The window of frames every render re-simulates. It depends only on the
// current time, the step (or the scale when the step is 0) and two controls,
// so pre-render and render compute the same window independently. Plain
// arithmetic, no host types: tools use it too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pelko {

struct ReplayWindow {
    int32_t step = 1;         // one frame in host time units
    int32_t frame = 0;        // the frame being rendered, in steps from time 0
    int32_t first = 0;        // first frame of the window, a multiple of 16
    int32_t firstPixels = 0;  // first frame whose input pixels are needed
    int32_t rasterFrom = 0;   // first frame whose fields are rasterised
    int32_t span = 24;        // frames of history the window must cover
    bool glitchesOn = false;  // "Glitch strength" > 0
};

// Checkout ids shared by pre-render and render: k frames back, and the
// thumbnails of window frames.
inline constexpr int32_t kThumbCheckoutBase = 1000;

inline int32_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<int32_t>(q);
}

// The host time `frames` frames from `time`, worked out in 64 bits and held
// to the range a host can name: a frame before the earliest time (or after
// the latest) is asked for at that end, never wrapped round to the other.
inline int32_t FramesFrom(int32_t time, int64_t frames, int32_t step) {
    const int64_t t = int64_t{time} + frames * int64_t{step};
    return static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}

inline ReplayWindow ComputeReplayWindow(int32_t currentTime, int32_t timeStep, uint32_t timeScale, double gAmt,
                                        double gLen) {
    ReplayWindow w;
    int64_t step = timeStep < 0 ? -static_cast<int64_t>(timeStep) : timeStep;
    if (step == 0) step = std::max<int64_t>(1, timeScale / 30);
    w.step = static_cast<int32_t>(std::min<int64_t>(step, INT32_MAX));
    w.frame = FloorDiv(currentTime, step);
    // A broken keyframe (NaN) counts as the shortest length.
    const double L = std::isnan(gLen) ? 1.0 : std::min(std::max(gLen, 1.0), 48.0);
    w.span = std::max(24, static_cast<int32_t>(std::ceil(L * 1.4)) + 2);
    // In 64 bits: near the earliest time a host can name, the window's
    // start would fall before it; it starts there instead.
    const int64_t first = std::max<int64_t>(int64_t{FloorDiv(int64_t{w.frame} - w.span, 16)} * 16, INT32_MIN);
    w.first = static_cast<int32_t>(first);
    if (w.frame >= 0 && w.first < 0) w.first = 0;
    w.rasterFrom = static_cast<int32_t>(std::max<int64_t>(w.first, int64_t{w.frame} - 4));
    w.firstPixels = static_cast<int32_t>(std::max<int64_t>(w.first, int64_t{w.rasterFrom} - 1));
    w.glitchesOn = gAmt > 0;
    return w;
}

}  // namespace pelko
