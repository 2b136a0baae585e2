#include "render/smart_render.h"

#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "AE_EffectCB.h"
#include "AE_EffectSuites.h"
#include "base/log.h"
#include "controls/params_host.h"
#include "engine/crt_engine.h"
#include "engine/render_plan.h"
#include "engine/thumb.h"
#include "pelko/stage_clock.h"
#include "pixels/frame_adapter_host.h"
#include "pixels/suite_lease.h"
#include "render/band_runner.h"
#include "render/render_stage.h"
#include "tube/render_window.h"

namespace pelko {

thread_local const char *RenderStage = "";

namespace {

ReplayWindow WindowFor(const PF_InData *in_data, double gAmt, double gLen) {
    return ComputeReplayWindow(in_data->current_time, in_data->time_step, in_data->time_scale, gAmt, gLen);
}

[[noreturn]] void MissingSuite(PF_InData *in_data, PF_OutData *out_data) {
    if (out_data) {
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        PF_SPRINTF(out_data->return_msg, "Not able to acquire AEFX Suite.");
    }
    throw static_cast<int>(A_Err_MISSING_SUITE);
}

// A pixel checkout of ours, checked back in when we are done with it and on
// every way out, exceptions included. Id 0 is the host's current frame and
// is never checked in; -1 holds nothing.
struct HeldFrame {
    PF_InData *in_data;
    PF_SmartRenderExtra *extra;
    A_long id = -1;
    HeldFrame(PF_InData *in, PF_SmartRenderExtra *x) : in_data(in), extra(x) {}
    HeldFrame(const HeldFrame &) = delete;
    HeldFrame &operator=(const HeldFrame &) = delete;
    void release() {
        const A_long give = id;
        id = -1;  // a check-in that throws is not tried again
        if (give > 0) extra->cb->checkin_layer_pixels(in_data->effect_ref, give);
    }
    // Hands the checkout on to `to`, which must hold nothing.
    void passTo(HeldFrame &to) {
        to.id = id;
        id = -1;
    }
    ~HeldFrame() {
        try {
            release();
        } catch (...) {
        }
    }
};

// The time of each stage, reported to a host that offers the stage clock
// suite (a benchmark). Without it no clock is read.
class StageClock {
public:
    using Clock = std::chrono::steady_clock;
    explicit StageClock(PF_InData *in_data)
        : lease_(in_data->pica_basicP, kPelkoStageClockSuite, kPelkoStageClockSuiteVersion1),
          ref_(in_data->effect_ref) {}
    Clock::time_point now() const { return lease_ ? Clock::now() : Clock::time_point{}; }
    // Reports the time since `since`; returns the time now.
    Clock::time_point lap(A_long stage, Clock::time_point since) {
        if (!lease_) return since;
        const Clock::time_point t = Clock::now();
        lease_->stage_time(ref_, stage, std::chrono::duration<double>(t - since).count());
        return t;
    }

private:
    SuiteLease<PelkoStageClockSuite1> lease_;
    PF_ProgPtr ref_;
};

// The clock and the stage name of each stage of a window render: the
// checkouts are timed with the replay they serve.
A_long StageClockId(WindowStage stage) {
    switch (stage) {
    case WindowStage::Raster: return PelkoStage_RASTER;
    case WindowStage::Glow: return PelkoStage_GLOW;
    case WindowStage::Tube: return PelkoStage_TUBE;
    default: return PelkoStage_REPLAY;
    }
}

const char *StageName(WindowStage stage) {
    switch (stage) {
    case WindowStage::Checkout: return "checkout";
    case WindowStage::Glow: return "bloom";
    case WindowStage::Tube: return "tube";
    default: return "replay";  // a field's raster runs inside the replay
    }
}

}  // namespace

PF_Err SmartPreRender(PF_InData *in_data, PF_OutData * /*out_data*/, PF_PreRenderExtra *extra) {
    double gAmt = 0, gLen = 0;
    if (PF_Err err = SampleControl(in_data, row::gAmt, in_data->current_time, in_data->time_step, &gAmt)) return err;
    if (PF_Err err = SampleControl(in_data, row::gLen, in_data->current_time, in_data->time_step, &gLen)) return err;
    const ReplayWindow w = WindowFor(in_data, gAmt, gLen);
    const A_long step = w.step;

    PF_RenderRequest request = extra->input->output_request;
    request.rect = {-30000, -30000, 30000, 30000};  // the whole layer, whatever region was asked for
    request.preserve_rgb_of_zero_alpha = 0;
    auto checkout = [&](const PlannedCheckout &c, PF_CheckoutResult &result) {
        return extra->cb->checkout_layer(in_data->effect_ref, 0, c.id, &request,
                                         FramesFrom(in_data->current_time, c.offset, step), step, in_data->time_scale, &result);
    };

    PF_Err remembered = PF_Err_NONE;
    for (const PlannedCheckout &c : PixelCheckouts(w)) {
        PF_CheckoutResult result{};
        const PF_Err err = checkout(c, result);
        if (err == PF_Err_NONE) {
            if (c.id == 0) {
                extra->output->result_rect = result.result_rect;
                extra->output->max_result_rect = result.max_result_rect;
            }
            continue;
        }
        LogMessage("prerender: checkout of frame %ld (id %ld) failed, err %d", static_cast<long>(c.frame),
                   static_cast<long>(c.id), static_cast<int>(err));
        if (err == PF_Interrupt_CANCEL) return err;
        if (c.id == 0) {
            remembered = err;
            break;
        }
    }
    for (const PlannedCheckout &c : ThumbCheckouts(w)) {
        if (c.id == 0) continue;  // the current frame is already checked out
        PF_CheckoutResult result{};
        if (checkout(c, result) == PF_Interrupt_CANCEL) return PF_Interrupt_CANCEL;
    }
    extra->output->flags |= PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS;
    return remembered;
}

static PF_Err RenderFrame(PF_InData *in_data, PF_OutData *out_data, PF_SmartRenderExtra *extra,
                          PF_EffectWorld *output, PF_EffectWorld *input) {
    const ControlLayout &layout = GetControlLayout();
    auto *cb = extra->cb;

    RenderStage = "params";
    ParamBlock params;
    for (int r = 0; r < kControlCount; ++r)
        if (PF_Err err = SampleControl(in_data, r, in_data->current_time, in_data->time_step, &params[r])) return err;
    const ReplayWindow w = WindowFor(in_data, params[row::gAmt], params[row::gLen]);

    // "Trigger glitch" is read per frame of the window; every other control
    // once, at the current time: keyframes of ordinary controls do not
    // replay into the history.
    const std::vector<int64_t> triggerOffsets = TriggerOffsets(w);
    std::vector<unsigned char> trigger(triggerOffsets.size(), 0);
    for (size_t k = 0; k < triggerOffsets.size(); ++k) {
        double v = 0;
        if (PF_Err err = ReadParamAt(in_data, layout.hostIndex[kLayoutTrigger],
                                     FramesFrom(in_data->current_time, triggerOffsets[k], w.step), w.step, &v))
            return err;
        trigger[k] = v > 0.5;
    }
    const bool linear = ResolveWorkingSpace(in_data);

    RenderStage = "suites";
    SuiteLease<PF_WorldSuite2> worlds(in_data->pica_basicP, kPFWorldSuite, kPFWorldSuiteVersion2);
    if (!worlds) MissingSuite(in_data, out_data);
    SuiteLease<PF_Iterate8Suite1> iterate(in_data->pica_basicP, kPFIterate8Suite, kPFIterate8SuiteVersion1);
    if (!iterate) MissingSuite(in_data, out_data);
    PF_PixelFormat outputFormat = 0;
    if (PF_Err err = worlds->PF_GetPixelFormat(output, &outputFormat)) return err;
    PF_Err bandError = PF_Err_NONE;
    const BandRunner runner = MakeBandRunner(*iterate.get(), bandError);
    StageClock clock(in_data);

    RenderStage = "engine";
    auto divisor = [](const PF_RationalScale &s) {
        return static_cast<float>(s.den) / static_cast<float>(s.num > 1 ? s.num : 1);
    };
    CrtEngine engine(params, output->width, output->height, divisor(in_data->downsample_x),
                     divisor(in_data->downsample_y));

    // A frame the host cannot give (or whose format it cannot say) reads as
    // black; a cancel stops the render.
    PF_Err stop = PF_Err_NONE;
    auto imageOf = [&](PF_EffectWorld *frame, A_long id) {
        PF_PixelFormat format = 0;
        if (frame && frame->data) {
            if (const PF_Err err = worlds->PF_GetPixelFormat(frame, &format)) {
                if (err == PF_Interrupt_CANCEL) stop = err;
                else if (id == 0) LogMessage("render: this frame's pixels not available, err %d", static_cast<int>(err));
                frame = nullptr;
            }
        }
        return MakeFloatImage(frame, format, linear);
    };
    // Checks out frame id (0 is the host's own), held by `holder`; null when
    // the host cannot give it.
    auto checkout = [&](A_long id, HeldFrame &holder) -> PF_EffectWorld * {
        if (id == 0) return input;
        PF_EffectWorld *frame = nullptr;
        const PF_Err err = cb->checkout_layer_pixels(in_data->effect_ref, id, &frame);
        if (err == PF_Interrupt_CANCEL) stop = err;
        if (err != PF_Err_NONE) return nullptr;
        holder.id = id;
        return frame;
    };

    auto start = clock.now();
    if (w.glitchesOn) RenderStage = "thumbs";
    const RenderPlan plan(
        w, params[row::gSens], [&](int64_t offset) { return trigger[static_cast<size_t>(offset - triggerOffsets[0])] != 0; },
        [&](const PlannedCheckout &c) {
            if (stop != PF_Err_NONE) return Thumb{};  // the plan is not used
            HeldFrame thumbFrame(in_data, extra);  // only what was checked out goes back
            PF_EffectWorld *frame = checkout(c.id, thumbFrame);
            if (stop != PF_Err_NONE) return Thumb{};
            const FloatImage image = imageOf(frame, -1);
            if (stop != PF_Err_NONE) return Thumb{};  // a cancel always goes straight up
            Thumb thumb = MakeThumb(image);
            thumbFrame.release();
            stop = PF_ABORT(in_data);
            return thumb;
        });
    if (stop != PF_Err_NONE) return stop;
    if (w.glitchesOn) start = clock.lap(PelkoStage_THUMBS, start);

    HeldFrame held(in_data, extra);      // the previous frame, still read as the second image
    HeldFrame incoming(in_data, extra);  // this frame's checkout until it is handed to `held`
    A_long timing = PelkoStage_REPLAY;
    FrameSupply supply;
    supply.pixels = [&](const ReplayStep &s, FloatImage &image) {
        PF_EffectWorld *frame = checkout(s.pixelId, incoming);
        if (stop == PF_Err_NONE) image = imageOf(frame, s.pixelId);
        return stop == PF_Err_NONE;
    };
    supply.frameDone = [&](int32_t j) {
        // The previous frame's pixels were read by this frame's fields; now
        // they can go back, and this frame's are held for the next one.
        held.release();
        incoming.passTo(held);
        if (bandError != PF_Err_NONE) return false;
        if (j < w.frame) stop = PF_ABORT(in_data);
        return stop == PF_Err_NONE;
    };
    supply.enter = [&](WindowStage stage) {
        if ((stage == WindowStage::Glow || stage == WindowStage::Tube) && bandError != PF_Err_NONE) return false;
        const A_long id = StageClockId(stage);
        if (id != timing) {
            start = clock.lap(timing, start);
            timing = id;
        }
        if (stage != WindowStage::Raster) RenderStage = StageName(stage);
        return true;
    };
    const bool done = RenderWindow(engine, plan, supply, runner,
                                   {output->data, output->rowbytes, static_cast<int32_t>(outputFormat), linear});
    if (!done && stop != PF_Err_NONE) return stop;
    held.release();
    clock.lap(timing, start);
    return bandError;
}

PF_Err SmartRender(PF_InData *in_data, PF_OutData *out_data, PF_SmartRenderExtra *extra) {
    PF_EffectWorld *input = nullptr;
    if (PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input)) {
        if (err != PF_Interrupt_CANCEL) LogMessage("render: this frame's layer not available, err %d", static_cast<int>(err));
        return err;
    }
    PF_EffectWorld *output = nullptr;
    if (PF_Err err = extra->cb->checkout_output(in_data->effect_ref, &output)) {
        if (err != PF_Interrupt_CANCEL) LogMessage("render: no output world, err %d", static_cast<int>(err));
        return err;
    }
    if (!output || !output->data || output->width < 1 || output->height < 1) return PF_Err_NONE;

    const char *cause = nullptr;
    PF_Err err = PF_Err_NONE;
    try {
        err = RenderFrame(in_data, out_data, extra, output, input);
        if (err == PF_Err_NONE || err == PF_Interrupt_CANCEL) return err;
        cause = "error";
    } catch (const std::bad_alloc &) {
        cause = "out of memory";
        err = PF_Err_NONE;
    } catch (...) {
        cause = "crash";
        err = PF_Err_NONE;
    }
    LogMessage("render failed (%s) at stage '%s', err %d, output %dx%d, time %ld step %ld scale %lu", cause,
               RenderStage, static_cast<int>(err), static_cast<int>(output->width), static_cast<int>(output->height),
               static_cast<long>(in_data->current_time), static_cast<long>(in_data->time_step),
               static_cast<unsigned long>(in_data->time_scale));
    if (!input || !input->data) return PF_Err_NONE;
    try {
        return PF_COPY(input, output, nullptr, nullptr);
    } catch (...) {
        LogMessage("pass-through failed too");
        return PF_Err_NONE;
    }
}

}  // namespace pelko
