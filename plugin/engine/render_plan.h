// The plan of one render: the window of frames it re-simulates, the input
// frames it checks out and what each frame of the replay hands to the glitch
// step. Pre-render, every shell's render, the command line's timeline and
// the tests all take these from here, so they cannot disagree. Plain
// arithmetic on the time base and two controls; no host types.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/thumb.h"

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

// Checkout ids: k frames back is id k (0 is the current frame, the host's
// own); thumbnail frame k of the window is id kThumbCheckoutBase + (k - first).
inline constexpr int32_t kThumbCheckoutBase = 1000;
// Thumbnails reach this many frames past the current one: the look-ahead cut
// test needs them.
inline constexpr int32_t kThumbsAhead = 5;

int32_t FloorDiv(int64_t a, int64_t b);

// The host time `frames` frames from `time`, worked out in 64 bits and held
// to the range a host can name: a frame before the earliest time (or after
// the latest) is asked for at that end, never wrapped round to the other.
int32_t FramesFrom(int32_t time, int64_t frames, int32_t step);

// The window depends only on the current time, the step (or the scale when
// the step is 0), "Glitch strength" and "Length (frames)".
ReplayWindow ComputeReplayWindow(int32_t currentTime, int32_t timeStep, uint32_t timeScale, double gAmt, double gLen);

// One input frame to check out: window frame `frame`, `offset` frames from
// the current one (its time: FramesFrom(current time, offset, step)). In 64
// bits: the look-ahead may run past the latest frame number.
struct PlannedCheckout {
    int32_t id = 0;
    int64_t frame = 0;
    int64_t offset = 0;
};

// The frames a window's render reads, known from the window alone (before
// pre-render asks for them, and before a shell keeps or drops frames):
// pixel frames, newest first: frame .. firstPixels, id = frames back;
std::vector<PlannedCheckout> PixelCheckouts(const ReplayWindow &w);
// thumbnail frames first .. frame + 5 in order, only when glitches are on;
// the current frame among them has id 0 (it is the host's own);
std::vector<PlannedCheckout> ThumbCheckouts(const ReplayWindow &w);
// "Trigger glitch", read at frames first - 1 .. frame: their offsets from the
// current frame, oldest first (none for a window without frames);
std::vector<int64_t> TriggerOffsets(const ReplayWindow &w);
// and the oldest frame whose picture is read: the first frame's thumbnail
// when glitches are on, else the first pixel frame.
int64_t OldestFrameRead(const ReplayWindow &w);

// What frame j of the replay needs.
struct ReplayStep {
    int32_t frame = 0;
    const Thumb *thumb = nullptr;  // none when glitches are off
    bool afterFirst = false;
    bool trigEdge = false;  // "Trigger glitch" switched on at this frame
    bool cutSoon = false;   // a cut within the next five frame changes
    bool pixels = false;    // its input pixels are read
    int32_t pixelId = -1;   // their checkout id when pixels
    bool raster = false;    // its fields are rasterised
};

// Whether "Trigger glitch" is on at the frame `offset` frames from the
// current one. Asked once per entry of TriggerOffsets, oldest first, and only
// when glitches are on (with glitches off the trigger starts nothing).
using TriggerSource = std::function<bool(int64_t offset)>;
// The thumbnail of one window frame (MakeThumb of what a render would read;
// a frame that cannot be given is MakeThumb of the 1x1 black image). Asked
// once per entry of ThumbCheckouts, in order, only when glitches are on.
using ThumbSource = std::function<Thumb(const PlannedCheckout &frame)>;

// Whole from construction: the steps are fixed once the sources have
// answered. Throws what the sources throw, and std::bad_alloc.
class RenderPlan {
public:
    // gSens: "Cut sensitivity", which marks the frames a cut lies ahead of.
    // An empty source answers "off" for the trigger; a thumbnail source is
    // needed when glitches are on.
    RenderPlan(const ReplayWindow &window, double gSens, const TriggerSource &trigger, const ThumbSource &thumb);

    const ReplayWindow &window() const { return w_; }
    // Frames first .. frame, or 0 for a window that ends before it starts.
    int32_t frames() const { return frames_; }
    const std::vector<PlannedCheckout> &pixelCheckouts() const { return pixels_; }
    const std::vector<PlannedCheckout> &thumbCheckouts() const { return thumbFrames_; }
    int64_t oldestFrameRead() const { return OldestFrameRead(w_); }

    // Frame j of first .. frame.
    ReplayStep step(int32_t j) const;
    const std::vector<Thumb> &thumbs() const { return thumbs_; }

private:
    ReplayWindow w_;
    int32_t frames_ = 0;
    std::vector<PlannedCheckout> pixels_;
    std::vector<PlannedCheckout> thumbFrames_;
    std::vector<Thumb> thumbs_;
    std::vector<unsigned char> trigEdge_;
    std::vector<unsigned char> cutAhead_;
};

}  // namespace pelko
