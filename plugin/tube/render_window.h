// One render of one frame, as every shell renders it: the plan's window
// replayed oldest first (the glitch step and both fields of every frame, the
// last frames' fields rasterised from their pictures), then the glow and the
// tube into the output. A shell keeps only what its host asks of it: where
// the pictures come from, where the output goes, its cancel and its errors.
// Host-free, so the shells beside the host API's render driver use it too.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/float_image.h"
#include "engine/band_job.h"
#include "engine/crt_engine.h"
#include "engine/glitch_trace.h"
#include "engine/render_plan.h"

namespace pelko {

// Where a window render is, for a shell that names or times its stages.
// Checkout: a frame's pixels are being fetched; Replay: the glitch step and
// the field signal; Raster: a field's raster bands; Glow, Tube: the two
// passes after the replay.
enum class WindowStage { Checkout, Replay, Raster, Glow, Tube };

// What a shell hands a window render. Every member may be empty.
struct FrameSupply {
    // Fills image with the pixels of window frame step.frame (step.pixelId
    // is its checkout id); a frame it cannot give stays the 1x1 black
    // default. Asked for every frame whose step.pixels is set, oldest first.
    // false stops the render.
    std::function<bool(const ReplayStep &step, FloatImage &image)> pixels;
    // Frame j's fields are done: the picture of frame j - 1 is no longer
    // read and may be given back. false stops the render.
    std::function<bool(int32_t j)> frameDone;
    // The render enters a stage (Replay again after each Raster). false
    // stops the render before the stage runs.
    std::function<bool(WindowStage stage)> enter;
};

// The host's output buffer, which the tube fills over the engine's output
// size. base null: the window's glitches are replayed and nothing else (no
// pixels asked for, no raster, glow or tube), for tools that want the
// scheduler's decisions.
struct WindowOutput {
    void *base = nullptr;            // first byte of the top row
    int32_t rowBytes = 0;            // bytes from one row to the next
    int32_t pixelFormat = 0;         // as TubeJob::pixelFormat
    bool linearWorkingSpace = false; // encode the output with the power 2.4
};

// Renders the plan's window into engine and output. engine must be fresh,
// built from the ParamBlock the plan was made from (state the scheduler does
// not reset at a window start, such as the cut flash, would leak in
// otherwise); it sets replaySpan. Band failures are the runner's to keep.
// Returns false when the supply stopped the render or the window holds no
// frames (then nothing is rendered).
bool RenderWindow(CrtEngine &engine, const RenderPlan &plan, const FrameSupply &supply, const BandRunner &runner,
                  const WindowOutput &output);

// The scheduler's decisions for every frame of one window, from a fresh
// engine whose output geometry is the smallest the constructor allows (the
// scheduler and the field signal read only "lines", never the output size).
// Empty when the window holds no frames.
std::vector<GlitchTrace> TraceGlitchWindow(const ParamBlock &params, const RenderPlan &plan);

}  // namespace pelko
