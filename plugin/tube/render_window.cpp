/*
 * Replays a plan's frames oldest first through the engine, then builds the glow and fills the
 * output. With a null output base only the glitch replay runs; otherwise pictures are fetched and
 * rasterised field by field on the way. The stages hand over their results inside the engine:
 * fields alternate between two phosphor buffers, the glow is built from the latest one, and the
 * tube comes last because it needs both. A supply callback that returns false makes the whole
 * render return false.
 */
#include "tube/render_window.h"

#include <utility>

#include "signal/field_raster.h"
#include "signal/replay.h"
#include "tube/compositor.h"
#include "tube/glow.h"

namespace pelko {
namespace {

bool Enter(const FrameSupply &supply, WindowStage stage) { return !supply.enter || supply.enter(stage); }

bool FrameDone(const FrameSupply &supply, int32_t j) { return !supply.frameDone || supply.frameDone(j); }

bool ReplayGlitches(CrtEngine &engine, const RenderPlan &plan, const FrameSupply &supply) {
    const ReplayWindow &w = plan.window();
    // The 64-bit counter lets the loop end when w.frame is 2147483647, where ++ on an int32_t
    // would overflow.
    for (int64_t frame = w.first; frame <= w.frame; ++frame) {  // may end at the latest frame number
        const int32_t j = static_cast<int32_t>(frame);
        ReplayFrame(engine, plan.step(j), false, [](int) {});
        if (!FrameDone(supply, j)) return false;
    }
    return true;
}

bool ReplayPictures(CrtEngine &engine, const RenderPlan &plan, const FrameSupply &supply, const BandRunner &runner) {
    const ReplayWindow &w = plan.window();
    FloatImage previous;
    bool holding = false;  // previous holds the frame before, read or missing
    for (int64_t frame = w.first; frame <= w.frame; ++frame) {  // may end at the latest frame number
        const ReplayStep s = plan.step(static_cast<int32_t>(frame));
        FloatImage current;
        if (s.pixels) {
            if (!Enter(supply, WindowStage::Checkout)) return false;
            if (supply.pixels && !supply.pixels(s, current)) return false;
            if (!Enter(supply, WindowStage::Replay)) return false;
        }
        // The camera's scan band still shows the frame before.
        const FloatImage &second = (s.afterFirst && holding) ? previous : current;
        // The field callback returns nothing and so cannot end ReplayFrame; this flag makes the
        // remaining fields do nothing, and the frame loop returns once ReplayFrame is back.
        bool stopped = false;
        ReplayFrame(engine, s, s.raster, [&](int field) {
            if (!s.raster || stopped) return;
            // Flip before picking buffers: if the index was 0 it becomes 1, and persist reads
            // buffer 0, the field before.
            engine.phosphorIndex ^= 1;
            if (!Enter(supply, WindowStage::Raster)) {
                stopped = true;
                return;
            }
            const float *persist = engine.phosphor[engine.phosphorIndex ^ 1].data();
            RunRasterField(engine.phosphorWrite(), persist, engine, current, second, field, runner);
            stopped = !Enter(supply, WindowStage::Replay);
        });
        if (stopped) return false;
        // Must follow ReplayFrame, since second may refer to previous while fields are rasterised.
        previous = std::move(current);
        // A frame from firstPixels on counts as held even when it could not
        // be given (it then reads as black).
        holding = s.pixels;
        if (!FrameDone(supply, s.frame)) return false;
    }
    return true;
}

}  // namespace

// The output is touched only by the last step, so a false return leaves its pixels unwritten.
bool RenderWindow(CrtEngine &engine, const RenderPlan &plan, const FrameSupply &supply, const BandRunner &runner,
                  const WindowOutput &output) {
    if (plan.frames() == 0) return false;
    engine.replaySpan = static_cast<double>(plan.window().span);
    if (!output.base) return ReplayGlitches(engine, plan, supply);
    if (!ReplayPictures(engine, plan, supply, runner)) return false;
    if (!Enter(supply, WindowStage::Glow)) return false;
    buildGlow(engine.glowImage, engine.glowScratch, engine, engine.phosphorLatest(), runner);
    if (!Enter(supply, WindowStage::Tube)) return false;
    RunTube(MakeTubeJob(engine, output.base, output.rowBytes, output.pixelFormat, output.linearWorkingSpace), runner);
    return true;
}

// The empty output has a null base, which selects the glitch-only replay; the empty supply never
// stops it and the empty runner is never called.
std::vector<GlitchTrace> TraceGlitchWindow(const ParamBlock &params, const RenderPlan &plan) {
    struct Collect final : GlitchObserver {
        std::vector<GlitchTrace> traces;
        void onGlitchStep(const GlitchTrace &t) override { traces.push_back(t); }
    };
    if (plan.frames() == 0) return {};
    // 1 x 2^30 output: C falls to its floor of 2 samples per line.
    CrtEngine engine(params, 1, 1 << 30, 1.0f, 1.0f);
    Collect collect;
    collect.traces.reserve(static_cast<size_t>(plan.frames()));
    engine.glitchObserver = &collect;
    RenderWindow(engine, plan, {}, {}, {});
    // A member of a local is not moved implicitly on return, so without std::move the traces would
    // be copied.
    return std::move(collect.traces);
}

}  // namespace pelko
