// The smart render protocol as a host runs it: pre-render (the effect
// declares the input frames it needs under checkout ids), then render (the
// effect checks those frames out, and the output), several frames at once
// on different threads if asked, sharing one worker pool for band jobs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AE_EffectSuites.h"
#include "pelko/stage_clock.h"
#include "frame_source.h"
#include "host.h"
#include "image.h"

namespace pelko::host {

class WorkerPool;

struct RenderSettings {
    PixelDepth depth = PixelDepth::U8;  // of the input worlds and the output
    int downsampleX = 1;                // 1 full, 2 half, 4 quarter resolution
    int downsampleY = 1;
    int32_t outputPadBytes = 64;  // row padding of output worlds, as hosts do
    int32_t inputPadBytes = 0;    // row padding of input worlds
    float workingSpaceGamma = 2.2f;  // what the colour settings suite reports; 0 = no answer
    // in_data->time_step the effect is given; unset: the host's own step.
    // Hosts send 0 in some contexts (a still, the first render of a comp);
    // frames are still fetched by the host's own time base.
    std::optional<A_long> effectTimeStep;
    // Nonzero: the pixel format the world suite reports for input worlds
    // (the pixels stay at the render depth), as a host offering a format the
    // effect does not handle would.
    PF_PixelFormat inputFormat = 0;
};

// One checkout the effect made in pre-render.
struct LayerCheckout {
    A_long id;
    A_long time;
    A_long step;
    A_u_long scale;
    PF_RenderRequest request;
};

struct RenderRecord {
    PF_Err preRenderResult = 0;
    PF_Err renderResult = 0;
    std::vector<LayerCheckout> preRenderCheckouts;  // successful declarations, in call order
    PF_PreRenderOutput preRenderOutput{};
    std::vector<A_long> pixelCheckouts;  // ids in the order the render asked
    std::vector<A_long> checkins;
    // Both of the above interleaved as the render made them: "out 3", "in 3".
    std::vector<std::string> pixelEvents;
    std::vector<int32_t> bandJobs;  // index count of every iterate_generic call, in order
    std::vector<std::string> protocolErrors;  // ids never declared, double check-ins, ...
    // After measureStages(): the seconds the effect reported per stage
    // (PelkoStage_*), and the host's own seconds in the render's pixel
    // checkouts (fetching and converting frames), part of the effect's stages.
    std::array<double, PelkoStage_COUNT> stageSeconds{};
    double checkoutSeconds = 0;
    // Of checkoutSeconds, what was spent inside each stage; the rest was
    // outside every stage.
    std::array<double, PelkoStage_COUNT> stageCheckoutSeconds{};
};

class ConvertedBuffers;
class ScaledFrames;

class Renderer {
public:
    // workers: threads of the host's pool for band jobs (0: hardware threads).
    Renderer(Host &host, FrameSource &source, RenderSettings settings, int workers = 0);
    ~Renderer();

    // Renders frame index `frame` (time = frame * step of the host's time
    // base) into out (the output world, at the render depth and the
    // downsampled size). Thread-safe: several frames may render at once.
    // An out that holds an earlier output of the same layout lends its
    // memory to the output world, as hosts recycle theirs: no new buffer to
    // zero and fault in per frame. The effect writes every pixel of it.
    PF_Err render(int64_t frame, Image &out, RenderRecord *record = nullptr);
    // The same at any host time, also between frames.
    PF_Err renderAt(A_long time, Image &out, RenderRecord *record = nullptr);

    // Called on the rendering thread right before the pre-render and the
    // render command, e.g. to arm a fault for one of them only. Set it
    // before rendering; renders only read it.
    std::function<void(PF_Cmd)> beforeCommand;

    const RenderSettings &settings() const { return settings_; }
    // Not while frames render; drops the converted frames.
    void setSettings(const RenderSettings &s);
    WorkerPool &pool() { return *pool_; }
    // Bands run in a shuffled order chosen by this seed (0: pool order).
    void setBandShuffle(uint32_t seed);
    // Offers the effect the stage clock suite and times the host's pixel
    // checkouts, filling RenderRecord::stageSeconds, checkoutSeconds and
    // stageCheckoutSeconds.
    // Before rendering.
    void measureStages();

    // The layer's frame at an index, at the render depth and resolution;
    // frames outside the clip are transparent. Null when the source fails.
    // A frame the source keeps at the render depth is handed out as it is
    // (no copy). A downsampled frame is made once and shared by every
    // checkout while the source keeps the frame it was made from; a frame
    // at full resolution in another depth is converted for this caller
    // alone and freed when the last holder lets go.
    std::shared_ptr<const Image> frame(int64_t index);

private:
    // Buffers of the frames checkouts convert, for the next conversion.
    std::shared_ptr<ConvertedBuffers> converted_;
    std::unique_ptr<ScaledFrames> scaled_;

    std::mutex transparentMutex_;
    std::shared_ptr<const Image> transparent_;  // every time outside the clip

    Host &host_;
    FrameSource &source_;
    RenderSettings settings_;
    std::unique_ptr<WorkerPool> pool_;
    bool measuring_ = false;
};

}  // namespace pelko::host
