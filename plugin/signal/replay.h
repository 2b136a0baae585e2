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
#include <utility>
#include <vector>

#include "engine/crt_engine.h"
#include "engine/glitch_trace.h"
#include "engine/render_plan.h"
#include "signal/field_raster.h"
#include "signal/field_signal.h"

namespace pelko {

// One window frame: the glitch step, then both fields' signal steps;
// afterField(f) runs after field f's signal step, where the driver rasters.
// records: whether afterField reads the fields' line records.
template <class AfterField>
void ReplayFrame(CrtEngine &engine, const ReplayStep &s, bool records, AfterField &&afterField) {
    engine.stepGlitch(s.frame, s.thumb, s.afterFirst, s.trigEdge, s.cutSoon);
    for (int f = 0; f < 2; ++f) {
        const double r = engine.frameRng.next();
        stepFieldSignal(engine, engine.glitchDrive, engine.glitchDriveFlick * (r * 0.4 + 0.6), records);
        afterField(f);
    }
}

// Replays the plan's window into engine, which must be freshly built from
// the ParamBlock the plan was made from (state the scheduler does not reset
// at a window start, such as the cut flash or the collapse kick, would
// otherwise leak in). Sets replaySpan. afterFrame(j) runs after both fields
// of frame j. Returns false, and runs nothing, when the plan is not ready.
template <class AfterFrame>
bool ReplayGlitchWindow(CrtEngine &engine, const RenderPlan &plan, AfterFrame &&afterFrame) {
    if (!plan.ready()) return false;
    const ReplayWindow &w = plan.window();
    engine.replaySpan = static_cast<double>(w.span);
    for (int64_t frame = w.first; frame <= w.frame; ++frame) {  // may end at the latest frame number
        const int32_t j = static_cast<int32_t>(frame);
        ReplayFrame(engine, plan.step(j), false, [](int) {});
        afterFrame(j);
    }
    return true;
}

// Replays the plan's window with pictures, as every shell renders a frame:
// for each frame, oldest first, the frame's image when its pixels are read
// (pixelsFor(step, image) fills it; a frame it cannot give stays the 1x1
// black default; returning false stops the replay), then the glitch step and
// both fields, each field rasterised from the frame's image and the one
// before it (the camera's scan band still shows that one) when the step
// asks for it. afterFrame(j) runs once frame j's fields are done: the image
// of frame j - 1 is no longer read and may be given back; returning false
// stops. aroundRaster(raster) runs each field's raster job by calling
// raster() (a shell that times its stages wraps it). Returns false when
// stopped or when the plan is not ready. engine must be fresh (see
// ReplayGlitchWindow); sets replaySpan.
template <class PixelsFor, class AfterFrame, class AroundRaster>
bool ReplayPictureWindow(CrtEngine &engine, const RenderPlan &plan, const BandRunner &runner, PixelsFor &&pixelsFor,
                         AfterFrame &&afterFrame, AroundRaster &&aroundRaster) {
    if (!plan.ready()) return false;
    const ReplayWindow &w = plan.window();
    engine.replaySpan = static_cast<double>(w.span);
    FloatImage previous;
    bool holding = false;  // previous holds the frame before, read or missing
    for (int64_t frame = w.first; frame <= w.frame; ++frame) {  // may end at the latest frame number
        const ReplayStep s = plan.step(static_cast<int32_t>(frame));
        FloatImage current;
        if (s.pixels && !pixelsFor(s, current)) return false;
        const FloatImage &second = (s.afterFirst && holding) ? previous : current;
        ReplayFrame(engine, s, s.raster, [&](int field) {
            if (!s.raster) return;
            engine.phosphorIndex ^= 1;
            aroundRaster([&] { RunRasterField(engine, runner, current, second, field); });
        });
        previous = std::move(current);
        // A frame from firstPixels on counts as held even when it could not
        // be given (it then reads as black).
        holding = s.pixels;
        if (!afterFrame(s.frame)) return false;
    }
    return true;
}

template <class PixelsFor, class AfterFrame>
bool ReplayPictureWindow(CrtEngine &engine, const RenderPlan &plan, const BandRunner &runner, PixelsFor &&pixelsFor,
                         AfterFrame &&afterFrame) {
    return ReplayPictureWindow(engine, plan, runner, pixelsFor, afterFrame, [](auto &&raster) { raster(); });
}

inline bool ReplayGlitchWindow(CrtEngine &engine, const RenderPlan &plan) {
    return ReplayGlitchWindow(engine, plan, [](int32_t) {});
}

// The scheduler's decisions for every frame of one window, from a fresh
// engine whose output geometry is the smallest the constructor allows (the
// scheduler and the field signal read only "lines", never the output size).
// Empty when the plan is not ready.
inline std::vector<GlitchTrace> TraceGlitchWindow(const ParamBlock &params, const RenderPlan &plan) {
    struct Collect final : GlitchObserver {
        std::vector<GlitchTrace> traces;
        void onGlitchStep(const GlitchTrace &t) override { traces.push_back(t); }
    };
    if (!plan.ready()) return {};
    // 1 x 2^30 output: C falls to its floor of 2 samples per line.
    CrtEngine engine(params, 1, 1 << 30, 1.0f, 1.0f);
    Collect collect;
    collect.traces.reserve(static_cast<size_t>(plan.frames()));
    engine.glitchObserver = &collect;
    ReplayGlitchWindow(engine, plan);
    return std::move(collect.traces);
}

}  // namespace pelko
