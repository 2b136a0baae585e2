// Replays a window of frames through the glitch scheduler and the field
// signal exactly as the render driver does, without pixels: for tools that
// need the scheduler's decisions (a timeline of a clip) and for tests.
//
// Per frame: stepGlitch, then for field 0 and field 1 one frameRng draw r for
// the field gain and stepFieldSignal(glitchDrive, glitchDriveFlick *
// (r * 0.4 + 0.6)). The driver runs its raster job after each field; here a
// caller may hook in at the same point.
//
// Header-only so that the engine library itself does not depend on the
// signal library; users link the whole core anyway.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "../signal/field_signal.h"
#include "crt_engine.h"
#include "glitch_trace.h"
#include "thumb.h"

namespace pelko {

// One window, as the driver sees it.
struct GlitchReplayInput {
    int32_t first = 0;       // first window frame (afterFirst is false there)
    int32_t last = 0;        // the rendered frame, inclusive
    double replaySpan = 24;  // the window's span, stored in the engine's replaySpan
    // Frames first .. last + 5 (the five after last feed the look-ahead cut
    // test). Read only when glitches are on ("gAmt" > 0 in the ParamBlock).
    std::span<const Thumb> thumbs;
    // "Trigger glitch" at frames first - 1 .. last (last - first + 2 entries,
    // non-zero = on), or empty for a trigger that is never on.
    std::span<const unsigned char> trigger;
};

// Whether the input fits: last >= first, enough thumbnails when glitches are
// on, and a trigger list that is empty or long enough.
inline bool ReplayInputFits(const ParamBlock &params, const GlitchReplayInput &in) {
    if (in.last < in.first) return false;
    const size_t frames = static_cast<size_t>(static_cast<int64_t>(in.last) - in.first + 1);
    if (params[row::gAmt] > 0 && in.thumbs.size() < frames + 5) return false;
    if (!in.trigger.empty() && in.trigger.size() < frames + 1) return false;
    return true;
}

// One window frame: the glitch step, then both fields' signal steps;
// afterField(f) runs after field f's signal step, where the driver rasters.
template <class AfterField>
void ReplayFrame(CrtEngine &engine, int32_t j, const Thumb *thumb, bool afterFirst, bool trigEdge, bool cutSoon,
                 AfterField &&afterField) {
    engine.stepGlitch(j, thumb, afterFirst, trigEdge, cutSoon);
    for (int f = 0; f < 2; ++f) {
        const double r = engine.frameRng.next();
        stepFieldSignal(engine, engine.glitchDrive, engine.glitchDriveFlick * (r * 0.4 + 0.6));
        afterField(f);
    }
}

// Replays the window into engine, which must be freshly built from params
// (state the scheduler does not reset at a window start, such as the cut
// flash or the collapse kick, would otherwise leak in). Sets replaySpan.
// afterFrame(j) runs after both fields of frame j. The ParamBlock, not the
// engine's clamped controls, decides whether glitches are on and feeds the
// look-ahead cut test, as in the driver. Returns false, and runs nothing,
// when the input does not fit.
template <class AfterFrame>
bool ReplayGlitchWindow(CrtEngine &engine, const ParamBlock &params, const GlitchReplayInput &in,
                        AfterFrame &&afterFrame) {
    if (!ReplayInputFits(params, in)) return false;
    const bool glitchesOn = params[row::gAmt] > 0;
    std::vector<unsigned char> cutAhead;
    if (glitchesOn) {
        const size_t frames = static_cast<size_t>(static_cast<int64_t>(in.last) - in.first + 1);
        cutAhead = LookAheadCuts(std::vector<Thumb>(in.thumbs.begin(), in.thumbs.begin() + frames + 5),
                                 params[row::gSens]);
    }
    engine.replaySpan = in.replaySpan;
    for (int32_t j = in.first;; ++j) {
        const size_t k = static_cast<size_t>(static_cast<int64_t>(j) - in.first);
        const Thumb *thumb = glitchesOn ? &in.thumbs[k] : nullptr;
        const bool on = !in.trigger.empty() && in.trigger[k + 1] != 0;
        const bool wasOn = !in.trigger.empty() && in.trigger[k] != 0;
        const bool trigEdge = glitchesOn && on && !wasOn;
        const bool cutSoon = glitchesOn && cutAhead[k] != 0;
        ReplayFrame(engine, j, thumb, j > in.first, trigEdge, cutSoon, [](int) {});
        afterFrame(j);
        if (j == in.last) break;
    }
    return true;
}

inline bool ReplayGlitchWindow(CrtEngine &engine, const ParamBlock &params, const GlitchReplayInput &in) {
    return ReplayGlitchWindow(engine, params, in, [](int32_t) {});
}

// The scheduler's decisions for every frame of one window, from a fresh
// engine whose output geometry is the smallest the constructor allows (the
// scheduler and the field signal read only "lines", never the output size).
// Empty when the input does not fit.
inline std::vector<GlitchTrace> TraceGlitchWindow(const ParamBlock &params, const GlitchReplayInput &in) {
    struct Collect final : GlitchObserver {
        std::vector<GlitchTrace> traces;
        void onGlitchStep(const GlitchTrace &t) override { traces.push_back(t); }
    };
    if (!ReplayInputFits(params, in)) return {};
    // 1 x 2^30 output: C falls to its floor of 2 samples per line.
    CrtEngine engine(params, 1, 1 << 30, 1.0f, 1.0f);
    Collect collect;
    collect.traces.reserve(static_cast<size_t>(static_cast<int64_t>(in.last) - in.first + 1));
    engine.glitchObserver = &collect;
    ReplayGlitchWindow(engine, params, in);
    return std::move(collect.traces);
}

}  // namespace pelko
