/*
 * Renders host frames one at a time from a history of earlier ones. update turns the time into a
 * frame number, remember stores that frame's pixels, thumbnail and trigger state in seen_, and
 * render replays the frame's window from seen_ and the current controls. The engine is built anew
 * for each render, so what carries over is the history, the clock and the parameters. mutex_ keeps
 * parameter calls and renders from overlapping.
 */
#include "frei0r/frei0r_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {  // the header declares the entry points without C linkage of its own
#include "frei0r.h"
}

#include "engine/crt_engine.h"
#include "engine/render_plan.h"
#include "frei0r/frei0r_params.h"
#include "pixels/world_reader.h"
#include "tube/render_window.h"

namespace pelko::frei0r {
namespace {

// How far back any window reaches (its trigger is read one frame before its
// first frame), and how far back its pixels are read, at the longest
// "Length (frames)".
struct Reach {
    int32_t frames;
    int32_t pixels;
};

// Measures the reach on a trial frame far above 0, with the longest length the catalogue allows.
// The + 1 makes frames a count: if the oldest frame read lies 100 back, frames is 101 and
// distances 0 to 100 are kept.
Reach WindowReach() {
    const int32_t frame = 1 << 20;
    const ReplayWindow w = ComputeReplayWindow(frame, 1, 1, 1.0, ControlCatalogue[row::gLen].max);
    return {static_cast<int32_t>(frame - OldestFrameRead(w) + 1), frame - w.firstPixels};
}

const Thumb &MissingThumb() {
    static const Thumb thumb = MakeThumb(FloatImage{});
    return thumb;
}

}  // namespace

// Checks the unsigned sizes before they are narrowed to int32_t, and turns a throwing constructor
// into null.
std::unique_ptr<Instance> Instance::Create(unsigned width, unsigned height, unsigned helpers) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
    try {
        return std::make_unique<Instance>(static_cast<int32_t>(width), static_cast<int32_t>(height), helpers);
    } catch (...) {
        return nullptr;
    }
}

Instance::Instance(int32_t width, int32_t height, unsigned helpers)
    : width_(width), height_(height), pool_(helpers), presetText_(PresetNames[1]), morphToText_(PresetNames[2]) {}

// Takes no lock: render calls it with mutex_ already held, and a std::mutex cannot be locked twice
// by one thread.
ParamBlock Instance::controls() const {
    const ParamBlock base = preset_ ? PresetBlock(preset_) : DefaultBlock();
    ParamBlock block;
    for (int r = 0; r < kControlCount; ++r) {
        // A control's own value beats the preset's, whichever was set first; the morph is then
        // applied to the winner.
        const double own = ownSet_[static_cast<size_t>(r)] ? own_[static_cast<size_t>(r)] : base[r];
        block[r] = MorphControl(r, own, morph_, morphTo_);
    }
    // Nothing ahead of the current frame is given, so no cut is seen coming.
    block[row::gPre] = 0;
    return block;
}

void Instance::setParam(int index, const void *value) {
    const std::vector<ParamInfo> &params = Params();
    if (!value || index < 0 || static_cast<size_t>(index) >= params.size()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const ParamInfo &p = params[static_cast<size_t>(index)];
    if (p.type == F0R_PARAM_STRING) {
        const char *text = *static_cast<const char *const *>(value);
        if (!text) return;
        const int preset = FindPreset(text);
        if (preset == 0) return;
        if (p.kind == ParamKind::Preset) {
            preset_ = preset;
            // Keeps the catalogue's name, not the text given: after "3" the host reads back
            // PresetNames[2].
            presetText_ = PresetNames[preset - 1];
        } else {
            morphTo_ = preset;
            morphToText_ = PresetNames[preset - 1];
        }
        return;
    }
    const double x = *static_cast<const double *>(value);
    // Tested first because clamp lets NaN through; an infinity is held to 0 or 1.
    if (std::isnan(x)) return;
    const double unit = std::clamp(x, 0.0, 1.0);
    switch (p.kind) {
    case ParamKind::Control: {
        const size_t r = static_cast<size_t>(p.row);
        own_[r] = p.type == F0R_PARAM_BOOL ? (unit >= 0.5 ? 1.0 : 0.0) : ControlFromUnit(p.row, unit);
        ownSet_[r] = true;
        break;
    }
    case ParamKind::Trigger: trigger_ = unit >= 0.5; break;
    case ParamKind::Morph: morph_ = unit * kMorphScale; break;
    case ParamKind::FrameRate: frameRate_ = unit * kFrameRateScale; break;
    default: break;
    }
}

void Instance::getParam(int index, void *value) {
    const std::vector<ParamInfo> &params = Params();
    if (!value || index < 0 || static_cast<size_t>(index) >= params.size()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const ParamInfo &p = params[static_cast<size_t>(index)];
    double x = 0;
    switch (p.kind) {
    // The host gets a pointer into the instance's own string, which it must not free and which may
    // go stale when a later setParam assigns the text.
    case ParamKind::Preset: *static_cast<char **>(value) = presetText_.data(); return;
    case ParamKind::MorphTo: *static_cast<char **>(value) = morphToText_.data(); return;
    case ParamKind::Control: {
        const size_t r = static_cast<size_t>(p.row);
        // Reads the value before the morph, so the host does not get the blended result back as if
        // it had set it.
        const double v = ownSet_[r] ? own_[r] : preset_ ? PresetBlock(preset_)[p.row] : ControlDefault(p.row);
        x = p.type == F0R_PARAM_BOOL ? (v > 0.5 ? 1.0 : 0.0) : UnitFromControl(p.row, v);
        break;
    }
    case ParamKind::Trigger: x = trigger_ ? 1.0 : 0.0; break;
    case ParamKind::Morph: x = morph_ / kMorphScale; break;
    case ParamKind::FrameRate: x = frameRate_ / kFrameRateScale; break;
    }
    *static_cast<double *>(value) = x;
}

void Instance::remember(int32_t frame, const uint32_t *in) {
    static const Reach reach = WindowReach();
    // Only frames a window of this frame can reach stay; later ones belong
    // to a time the host has left.
    for (auto it = seen_.begin(); it != seen_.end();) {
        const int64_t back = int64_t{frame} - it->first;
        // Going back from frame 20 to 10 gives back = -10, so frame 20 is dropped.
        if (back < 0 || back >= reach.frames) {
            if (!it->second.pixels.empty()) spare_.push_back(std::move(it->second.pixels));
            it = seen_.erase(it);
            continue;
        }
        // Beyond the pixel reach only the thumbnail and trigger are still needed. Moving the
        // vector out leaves it empty, so the same buffer is not handed over twice.
        if (back > reach.pixels && !it->second.pixels.empty()) spare_.push_back(std::move(it->second.pixels));
        ++it;
    }
    Seen &s = seen_[frame];
    s.trigger = trigger_;
    const size_t count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    if (!in) {
        // A frame the host could not give reads as black, as a missing one.
        if (!s.pixels.empty()) spare_.push_back(std::move(s.pixels));
        s.pixels.clear();
        s.thumb = MissingThumb();
        return;
    }
    if (s.pixels.empty()) {
        if (!spare_.empty()) {
            s.pixels = std::move(spare_.back());
            spare_.pop_back();
        }
        s.pixels.resize(count);
    }
    // A copy, since later frames replay these pixels after this call has returned the host's
    // buffer.
    std::memcpy(s.pixels.data(), in, count * sizeof(uint32_t));
    s.thumb = MakeThumb(MakeRgba8Image(s.pixels.data(), width_ * 4, width_, height_, false));
    // Frames at distances 0 to reach.pixels can hold pixels, so spares beyond that count are
    // freed.
    if (spare_.size() > static_cast<size_t>(reach.pixels) + 1) spare_.resize(static_cast<size_t>(reach.pixels) + 1);
}

void Instance::render(int32_t frame, uint32_t *out) {
    const ParamBlock params = controls();
    // One frame is one step of host time here: the plan counts in frames.
    auto seen = [&](int64_t j) -> const Seen * {
        // Checked in 64 bits first: narrowing an outlying number could land on a frame that was
        // seen.
        const auto it = j >= INT32_MIN && j <= INT32_MAX ? seen_.find(static_cast<int32_t>(j)) : seen_.end();
        return it == seen_.end() ? nullptr : &it->second;
    };
    const RenderPlan plan(
        ComputeReplayWindow(frame, 1, 1, params[row::gAmt], params[row::gLen]), params[row::gSens],
        [&](int64_t offset) {
            const Seen *s = seen(int64_t{frame} + offset);
            return s && s->trigger;
        },
        [&](const PlannedCheckout &c) {
            // Frames ahead are never given: they count as missing. Only the
            // look-ahead test reads them, and it is switched off above.
            const Seen *s = c.frame <= frame ? seen(c.frame) : nullptr;
            return s ? s->thumb : MissingThumb();
        });

    CrtEngine engine(params, width_, height_, 1.0f, 1.0f);
    FrameSupply supply;
    supply.pixels = [&](const ReplayStep &step, FloatImage &image) {
        const Seen *s = seen(step.frame);
        // seen_ does not change during a render, so the pointers handed out here stay good.
        if (s && !s->pixels.empty()) image = MakeRgba8Image(s->pixels.data(), width_ * 4, width_, height_, false);
        return true;
    };
    RenderWindow(engine, plan, supply, pool_.runner(), {out, width_ * 4, kPixelFormatRgba32, false});
}

void Instance::update(double time, const uint32_t *in, uint32_t *out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t bytes = static_cast<size_t>(width_) * static_cast<size_t>(height_) * sizeof(uint32_t);
    try {
        const int32_t frame = clock_.frameAt(time, frameRate_);
        // Has to come before render, which looks up the current frame's pixels and trigger in
        // seen_ too.
        remember(frame, in);
        render(frame, out);
    } catch (...) {
        // As any failed render: the input unchanged (black when there is none).
        if (in)
            std::memmove(out, in, bytes);
        else
            std::memset(out, 0, bytes);
    }
}

}  // namespace pelko::frei0r
