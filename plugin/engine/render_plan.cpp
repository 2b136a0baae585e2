/*
 * Turns the time base and two controls into a replay window, then into the lists of input frames
 * to fetch and the inputs of each replayed frame. ComputeReplayWindow comes first, and the
 * checkout and trigger lists follow from its result alone. With glitches on, the RenderPlan
 * constructor queries its sources and stores the answers, so step() only looks them up by distance
 * from the window's first frame.
 */
#include "engine/render_plan.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pelko {

// Division truncates toward zero, so an inexact negative quotient is lowered by one: -1 / 16 gives
// 0, then -1. b must not be 0.
int32_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<int32_t>(q);
}

int32_t FramesFrom(int32_t time, int64_t frames, int32_t step) {
    const int64_t t = int64_t{time} + frames * int64_t{step};
    return static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
}

ReplayWindow ComputeReplayWindow(int32_t currentTime, int32_t timeStep, uint32_t timeScale, double gAmt,
                                 double gLen) {
    ReplayWindow w;
    // Widened before negating, because -INT32_MIN does not fit in 32 bits.
    int64_t step = timeStep < 0 ? -static_cast<int64_t>(timeStep) : timeStep;
    // A scale below 30 would give 0 here; the floor of 1 keeps FloorDiv from dividing by zero.
    if (step == 0) step = std::max<int64_t>(1, timeScale / 30);
    w.step = static_cast<int32_t>(std::min<int64_t>(step, INT32_MAX));
    w.frame = FloorDiv(currentTime, step);
    // A broken keyframe (NaN) counts as the shortest length.
    const double L = std::isnan(gLen) ? 1.0 : std::min(std::max(gLen, 1.0), 48.0);
    // L = 24 gives 33.6, rounded up to 34, so a span of 36.
    w.span = std::max(24, static_cast<int32_t>(std::ceil(L * 1.4)) + 2);
    // Snapping to 16 lets up to sixteen consecutive frames share a first
    // frame, and so the state of the frames their replays have in common.
    // In 64 bits: near the earliest time a host can name, the window's start
    // would fall before it; it starts there instead.
    const int64_t first = std::max<int64_t>(int64_t{FloorDiv(int64_t{w.frame} - w.span, 16)} * 16, INT32_MIN);
    w.first = static_cast<int32_t>(first);
    // Snapping can reach before time 0: frame 10 with span 24 gives -16, held to 0. Negative
    // frames keep their negative window.
    if (w.frame >= 0 && w.first < 0) w.first = 0;
    // Frame 100 with first 64 gives rasterFrom 96 and firstPixels 95.
    w.rasterFrom = static_cast<int32_t>(std::max<int64_t>(w.first, int64_t{w.frame} - 4));
    w.firstPixels = static_cast<int32_t>(std::max<int64_t>(w.first, int64_t{w.rasterFrom} - 1));
    w.glitchesOn = gAmt > 0;
    return w;
}

std::vector<PlannedCheckout> PixelCheckouts(const ReplayWindow &w) {
    std::vector<PlannedCheckout> list;
    if (w.frame < w.first) return list;
    // k in 64 bits: the window may start at the earliest frame number and its
    // look-ahead run past the latest.
    for (int64_t k = w.frame; k >= w.firstPixels; --k)
        list.push_back({static_cast<int32_t>(w.frame - k), k, k - w.frame});
    return list;
}

std::vector<PlannedCheckout> ThumbCheckouts(const ReplayWindow &w) {
    std::vector<PlannedCheckout> list;
    if (!w.glitchesOn || w.frame < w.first) return list;
    for (int64_t k = w.first; k <= int64_t{w.frame} + kThumbsAhead; ++k)
        list.push_back({k == w.frame ? 0 : static_cast<int32_t>(kThumbCheckoutBase + (k - w.first)), k, k - w.frame});
    return list;
}

std::vector<int64_t> TriggerOffsets(const ReplayWindow &w) {
    std::vector<int64_t> offsets;
    if (w.frame < w.first) return offsets;
    for (int64_t k = int64_t{w.first} - 1; k <= w.frame; ++k) offsets.push_back(k - w.frame);
    return offsets;
}

int64_t OldestFrameRead(const ReplayWindow &w) { return w.glitchesOn ? w.first : w.firstPixels; }

RenderPlan::RenderPlan(const ReplayWindow &window, double gSens, const TriggerSource &trigger,
                       const ThumbSource &thumb)
    : w_(window), pixels_(PixelCheckouts(window)), thumbFrames_(ThumbCheckouts(window)) {
    if (w_.frame < w_.first) return;
    frames_ = w_.frame - w_.first + 1;
    trigEdge_.assign(static_cast<size_t>(frames_), 0);
    cutAhead_.assign(static_cast<size_t>(frames_), 0);
    if (!w_.glitchesOn) return;
    if (trigger) {
        // Read one frame early, so a trigger already on before the window is no edge at its first
        // frame.
        bool before = trigger(int64_t{w_.first} - 1 - w_.frame);
        for (size_t d = 0; d < trigEdge_.size(); ++d) {
            const bool on = trigger(static_cast<int64_t>(d) + w_.first - w_.frame);
            trigEdge_[d] = on && !before;
            before = on;
        }
    }
    thumbs_.reserve(thumbFrames_.size());
    for (const PlannedCheckout &c : thumbFrames_) thumbs_.push_back(thumb(c));
    // Five more thumbnails than frames go in, so one flag per frame comes back, indexed like
    // trigEdge_.
    cutAhead_ = LookAheadCuts(thumbs_, gSens);
}

ReplayStep RenderPlan::step(int32_t j) const {
    const size_t d = static_cast<size_t>(j - w_.first);
    ReplayStep s;
    s.frame = j;
    // Points into this plan's own vector, so the step must not outlive the plan.
    s.thumb = w_.glitchesOn ? &thumbs_[d] : nullptr;
    s.afterFirst = j > w_.first;
    s.trigEdge = trigEdge_[d] != 0;
    s.cutSoon = w_.glitchesOn && cutAhead_[d] != 0;
    s.pixels = j >= w_.firstPixels;
    s.pixelId = s.pixels ? w_.frame - j : -1;
    s.raster = j >= w_.rasterFrom;
    return s;
}

}  // namespace pelko
