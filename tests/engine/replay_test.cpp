/*
 * Replays windows of a synthetic clip through the engine and checks the glitch decisions frame by
 * frame. Clip turns its scene levels and trigger into a RenderPlan; Replay drives that plan
 * through RenderWindow while a Recorder collects the traces and a frame callback copies the line
 * records. The tests then hold these results against the clip's known cuts, or against a second
 * run that must match bit for bit. Others cover glitches switched off, a window without frames,
 * and heap use while stepping.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "pixels/world_reader.h"
#include "support/alloc_counter.h"
#include "support/band_runners.h"
#include "signal/replay.h"
#include "tube/render_window.h"
#include "engine_test_util.h"

namespace pelko {
namespace {

using test::GreyThumb;

// A synthetic clip of 310 frames: flat scenes with hard cuts, a run of
// black frames (150 .. 179) and "Trigger glitch" switched on at frame 90.
struct Clip {
    static constexpr int32_t kFrames = 310;
    static constexpr int32_t kTriggerOn = 90;
    // These must stay in step with LevelAt: an entry is the first frame of a new level, as 40 is
    // where 0.3 becomes 0.8. The smallest jump is about 0.4, well above the gSens of 0.12 that
    // ClipParams sets.
    const std::set<int32_t> cuts{40, 75, 120, 150, 180, 200, 260};

    static float LevelAt(int32_t j) {
        if (j < 40) return 0.3f;
        if (j < 75) return 0.8f;
        if (j < 120) return 0.2f;
        if (j < 150) return 0.6f;
        if (j < 180) return 0.0f;
        if (j < 200) return 0.5f;
        if (j < 260) return 0.9f;
        return 0.35f;
    }

    std::vector<Thumb> thumbs;
    std::vector<unsigned char> triggerOn;  // per clip frame

    Clip() {
        for (int32_t j = 0; j < kFrames; ++j) {
            thumbs.push_back(GreyThumb(LevelAt(j)));
            // The trigger stays on to the end of the clip, so there is just one off-to-on edge, at
            // frame 90.
            triggerOn.push_back(j >= kTriggerOn);
        }
    }

    // The window first .. last, planned as for a render of frame last: the
    // thumbnails and the trigger given as a shell gives them.
    static ReplayWindow Span(int32_t first, int32_t last, int32_t span, const ParamBlock &p) {
        ReplayWindow w;
        w.first = first;
        w.frame = last;
        w.span = span;
        // Both picture limits sit on the last frame, so a long window is replayed for its glitch
        // logic without wanting pixels along the way.
        w.firstPixels = w.rasterFrom = last;
        w.glitchesOn = p[row::gAmt] > 0;
        return w;
    }
    // The plan reads beyond the window on both sides: the trigger from the frame before first, and
    // thumbnails up to five frames after last. With a trigger, first must therefore be at least 1,
    // and with glitches on, last at most 304; outside that at() throws. The window 16 .. 290 reads
    // trigger frames from 15 and thumbnails up to 295.
    RenderPlan Window(int32_t first, int32_t last, int32_t span, const ParamBlock &p, bool withTrigger = true) const {
        TriggerSource trigger;
        // The offset counts from the last frame and is zero or negative: with last 115, offset -25
        // reads clip frame 90.
        if (withTrigger) trigger = [this, last](int64_t offset) { return triggerOn.at(static_cast<size_t>(last + offset)) != 0; };
        return RenderPlan(Span(first, last, span, p), p[row::gSens], trigger,
                          [this](const PlannedCheckout &c) { return thumbs.at(static_cast<size_t>(c.frame)); });
    }
    std::vector<Thumb> Thumbs(int32_t first, int32_t last) const {
        return {thumbs.begin() + first, thumbs.begin() + last + 1};
    }
};

// Starts from a preset but sets the rows that steer the glitches itself, so the tests do not hang
// on what the preset holds there. gAmt must be above 0, or Span plans the window with glitches
// off.
ParamBlock ClipParams() {
    ParamBlock p = PresetBlock(2);
    p[row::gAmt] = 1;
    p[row::gRate] = 0.5;
    p[row::gCuts] = 1;
    p[row::gPre] = 0.7;
    p[row::gEdge] = 0.6;
    p[row::fMulti] = 0.3;
    p[row::fDrop] = 1;
    p[row::gLen] = 22;
    p[row::gSens] = 0.12;
    p[row::slice] = 0.5;
    p[row::lines] = 120;
    return p;
}

struct Recorder final : GlitchObserver {
    std::vector<GlitchTrace> traces;
    void onGlitchStep(const GlitchTrace &t) override { traces.push_back(t); }
};

// Every frame's traces and line records, replayed into the given engine.
struct ReplayRun {
    std::vector<GlitchTrace> traces;
    std::vector<std::vector<LineRecord>> records;
};

ReplayRun Replay(CrtEngine &engine, const RenderPlan &plan) {
    Recorder rec;
    engine.glitchObserver = &rec;
    ReplayRun run;
    FrameSupply supply;
    supply.frameDone = [&](int32_t) {
        // The records are copied as they stand after this frame, because the engine holds one set
        // and the comparison needs the history.
        run.records.push_back(engine.lineRecords);
        return true;
    };
    EXPECT_TRUE(RenderWindow(engine, plan, supply, {}, {}));
    // The recorder is local to this function, so the engine must not keep pointing at it once the
    // function returns.
    engine.glitchObserver = nullptr;
    run.traces = std::move(rec.traces);
    return run;
}

// Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, and a NaN
// matches an identical NaN. The size check comes first so that memcmp stays inside both vectors.
bool SameBits(const std::vector<LineRecord> &a, const std::vector<LineRecord> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(LineRecord)) == 0;
}

// Stops at the first frame that differs, since later frames build on its state and would only
// repeat the failure. The failed assertion leaves this helper but not the calling test.
void ExpectSameRuns(const ReplayRun &a, const ReplayRun &b) {
    ASSERT_EQ(a.traces.size(), b.traces.size());
    ASSERT_EQ(a.records.size(), b.records.size());
    for (size_t k = 0; k < a.traces.size(); ++k) {
        ASSERT_TRUE(a.traces[k] == b.traces[k]) << "frame " << a.traces[k].frame;
        ASSERT_TRUE(SameBits(a.records[k], b.records[k])) << "frame " << a.traces[k].frame;
    }
}

TEST(GlitchSequence, LongClipDecisions) {
    const Clip clip;
    const ParamBlock p = ClipParams();
    const int32_t first = 16, last = 290;
    CrtEngine engine(p, 320, 240, 1, 1);
    const ReplayRun run = Replay(engine, clip.Window(first, last, 33, p));
    ASSERT_EQ(run.traces.size(), static_cast<size_t>(last - first + 1));

    struct Start {
        int32_t frame;
        GlitchKind kind;
        double length, tail;
    };
    std::vector<Start> starts;
    int darkBars = 0;
    for (const GlitchTrace &t : run.traces) {
        const int32_t j = t.frame;
        SCOPED_TRACE(testing::Message() << "frame " << j << " started " << GlitchKindName(t.started));
        // The trace's place in the vector gives the frame it must carry, which proves that no
        // frame was skipped, repeated or reordered.
        ASSERT_EQ(j, first + static_cast<int32_t>(&t - run.traces.data()));
        EXPECT_EQ(t.cut, clip.cuts.count(j) == 1);
        bool soon = false;
        // A cut is announced during the five frames before it: for the cut at 40 these are 35 ..
        // 39, and frame 40 itself no longer counts.
        for (int32_t c : clip.cuts) soon |= c - 5 <= j && j <= c - 1;
        EXPECT_EQ(t.cutSoon, soon);
        EXPECT_EQ(t.trigEdge, j == Clip::kTriggerOn);
        // The count starts at 1 on the first black frame: 150 gives 1, 179 gives 30, and 180 is
        // back to 0.
        EXPECT_EQ(t.darkFrames, (j >= 150 && j < 180) ? j - 149 : 0);
        EXPECT_TRUE(!t.darkBars || t.darkFrames > 0);
        darkBars += t.darkBars;
        EXPECT_GE(t.cutScore, 0.0);
        EXPECT_LE(t.cutScore, 1.5);

        const Start *previous = starts.empty() ? nullptr : &starts.back();
        // A glitch runs from its start through its length and then its tail, with the end
        // excluded. Started at 40 with length 6 and tail 4, it would still run at 49 but not at
        // 50. The start of the current frame is added only at the end of the loop body, so
        // previous is an earlier one.
        const bool running = previous && j < previous->frame + previous->length + previous->tail;
        switch (t.started) {
        case GlitchKind::Trigger:
            EXPECT_TRUE(t.trigEdge);
            break;
        case GlitchKind::Cut:
        case GlitchKind::Stacked:
            EXPECT_TRUE(t.cut);
            break;
        // Pre-cut and rate glitches may start only when nothing is running, tail included; trigger
        // and cut glitches carry no such condition.
        case GlitchKind::PreCut:
            EXPECT_TRUE(t.cutSoon);
            EXPECT_FALSE(running);
            break;
        case GlitchKind::Rate:
            EXPECT_FALSE(running);
            EXPECT_GE(t.rateChance, 0.0);
            break;
        case GlitchKind::None:
            // A cut that starts nothing found a cut glitch in its visible part.
            if (t.cut && !t.trigEdge) {
                ASSERT_NE(previous, nullptr);
                EXPECT_EQ(previous->kind, GlitchKind::Cut);
                EXPECT_LT(j, previous->frame + previous->length);
            }
            break;
        }
        if (t.started != GlitchKind::None) {
            EXPECT_GT(t.glitch.length, 0.0);
            EXPECT_EQ(t.held, t.started);
            EXPECT_EQ(t.glitch.startFrame, j);
            // Later frames judge against this entry, so it must be added after the checks above
            // have used the previous one.
            starts.push_back({j, t.started, t.glitch.length, t.glitch.tail});
        }
    }
    // The trigger edge and every cut start something of the right kind (a
    // cut may find its predecessor still visible), and the dark run shows bars.
    EXPECT_EQ(run.traces[static_cast<size_t>(Clip::kTriggerOn - first)].started, GlitchKind::Trigger);
    int cutStarts = 0;
    for (const Start &s : starts) cutStarts += s.kind == GlitchKind::Cut || s.kind == GlitchKind::Stacked;
    // All seven cuts lie inside the window; up to two may start nothing because an earlier cut
    // glitch is still visible.
    EXPECT_GE(cutStarts, 5);
    EXPECT_GT(darkBars, 0);
}

TEST(GlitchSequence, ReplayIsDeterministic) {
    const Clip clip;
    const ParamBlock p = ClipParams();
    const RenderPlan in = clip.Window(16, 290, 33, p);

    CrtEngine engine(p, 320, 240, 1, 1);
    const ReplayRun a = Replay(engine, in);
    // A match here shows that state left by the first replay does not leak into the second.
    const ReplayRun again = Replay(engine, in);  // the same engine, used once already
    CrtEngine fresh(p, 320, 240, 1, 1);
    const ReplayRun b = Replay(fresh, in);
    ExpectSameRuns(a, again);
    ExpectSameRuns(a, b);

    // The output size plays no part: the small engine of TraceGlitchWindow agrees.
    const std::vector<GlitchTrace> traced = TraceGlitchWindow(p, in);
    ASSERT_EQ(traced.size(), a.traces.size());
    for (size_t k = 0; k < traced.size(); ++k) ASSERT_TRUE(traced[k] == a.traces[k]) << k;
}

TEST(GlitchSequence, WindowsSharingAFirstFrameAgree) {
    // Renders of frames 100 .. 115 share first frame 64 (span 33): each
    // replays a prefix of the same history.
    const Clip clip;
    const ParamBlock p = ClipParams();
    CrtEngine longer(p, 320, 240, 1, 1);
    const ReplayRun all = Replay(longer, clip.Window(64, 115, 33, p));
    // The prefixes are 37 and 44 frames long. A difference would mean that a frame's result
    // depends on which frame is being rendered, and the glitches would change from one rendered
    // frame to the next.
    for (int32_t last : {100, 107}) {
        CrtEngine e(p, 320, 240, 1, 1);
        const ReplayRun part = Replay(e, clip.Window(64, last, 33, p));
        ASSERT_EQ(part.traces.size(), static_cast<size_t>(last - 64 + 1));
        for (size_t k = 0; k < part.traces.size(); ++k) {
            ASSERT_TRUE(part.traces[k] == all.traces[k]) << "frame " << part.traces[k].frame;
            ASSERT_TRUE(SameBits(part.records[k], all.records[k]));
        }
    }
}

TEST(GlitchSequence, GlitchesOffIgnoreThumbsAndTrigger) {
    const Clip clip;
    ParamBlock p = ClipParams();
    p[row::gAmt] = 0;
    // A plan with glitches off asks for no thumbnails and no trigger.
    int asked = 0;
    const RenderPlan in(
        Clip::Span(64, 130, 33, p), p[row::gSens],
        [&](int64_t) {
            ++asked;
            return true;
        },
        [&](const PlannedCheckout &) {
            ++asked;
            return Thumb{};
        });
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(in.thumbCheckouts().empty());
    const std::vector<GlitchTrace> without = TraceGlitchWindow(p, in);
    ParamBlock on = p;
    on[row::gAmt] = 1;
    // This is the control: with gAmt at 1 the same window does deliver thumbnails and the edge at
    // 90. It also holds the cuts at 75 and 120, so their absence from the traces below is down to
    // gAmt.
    RenderPlan withThumbsPlan = clip.Window(64, 130, 33, on);
    EXPECT_TRUE(withThumbsPlan.step(100).thumb);
    EXPECT_TRUE(withThumbsPlan.step(90).trigEdge);
    EXPECT_FALSE(in.step(100).thumb);
    ASSERT_EQ(without.size(), 67u);
    for (size_t k = 0; k < without.size(); ++k) {
        EXPECT_FALSE(without[k].hadThumb);
        EXPECT_FALSE(without[k].trigEdge);
        EXPECT_FALSE(without[k].cut);
        EXPECT_EQ(without[k].glitchDrive, 0.0);
    }
}

TEST(GlitchSequence, AWindowWithoutFramesRunsNothing) {
    const Clip clip;
    const ParamBlock p = ClipParams();
    int asked = 0;
    // The last frame lies before the first, so the window covers 19 - 20 + 1 = 0 frames.
    const RenderPlan backwards(
        Clip::Span(20, 19, 33, p), p[row::gSens],
        [&](int64_t) {
            ++asked;
            return false;
        },
        [&](const PlannedCheckout &) {
            ++asked;
            return Thumb{};
        });
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(backwards.frames(), 0);
    EXPECT_TRUE(backwards.pixelCheckouts().empty());
    EXPECT_TRUE(backwards.thumbCheckouts().empty());
    CrtEngine e(p, 32, 24, 1, 1);
    // The buffer is filled with -1 so that a write by the renderer would show. A row is 32 pixels
    // of four floats, 32 * 16 = 512 bytes.
    std::vector<float> out(32 * 24 * 4, -1.0f);
    int frames = 0;
    FrameSupply supply;
    supply.frameDone = [&](int32_t) { return ++frames > 0; };
    EXPECT_FALSE(RenderWindow(e, backwards, supply, test::SerialRunner(), {}));
    EXPECT_FALSE(RenderWindow(e, backwards, supply, test::SerialRunner(),
                              {out.data(), 32 * 16, kPixelFormatArgb128, false}));
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(e.frameIndex, 0);
    EXPECT_EQ(out[0], -1.0f);  // no tube ran
    EXPECT_TRUE(TraceGlitchWindow(p, backwards).empty());

    // Without a trigger source the trigger is never on.
    const RenderPlan noTrigger = clip.Window(20, 60, 33, p, false);
    const std::vector<GlitchTrace> traces = TraceGlitchWindow(p, noTrigger);
    EXPECT_EQ(traces.size(), 41u);
    for (const GlitchTrace &t : traces) EXPECT_FALSE(t.trigEdge) << t.frame;
}

TEST(GlitchSequence, StepsAllocateNothing) {
    const Clip clip;
    ParamBlock p = ClipParams();
    p[row::barsOn] = 0.3;
    p[row::lines] = 720;
    const RenderPlan plan = clip.Window(16, 290, 33, p);
    CrtEngine engine(p, 1920, 1080, 1, 1);
    // This loop calls ReplayFrame directly instead of going through RenderWindow, so the test
    // hands the engine the plan's span itself.
    engine.replaySpan = plan.window().span;

    int started = 0;
    // The baseline is taken after the clip, plan and engine are built, so their setup does not
    // count. No expectation sits inside the loop, where its own allocations could spoil the
    // result.
    const int64_t before = test::ThreadAllocationCount();
    for (int32_t j = plan.window().first; j <= plan.window().frame; ++j) {
        ReplayFrame(engine, plan.step(j), true, [](int) {});
        // Counts a glitch only in the frame where it began, not again while it goes on running.
        started += engine.activeGlitch.startFrame == j && engine.activeGlitch.active;
    }
    EXPECT_EQ(test::ThreadAllocationCount() - before, 0);
    EXPECT_GT(started, 5);  // the path with glitch starts and recipes was taken
}

// Without this check, a counter that never moved would let the test above pass for nothing.
TEST(GlitchSequence, AllocationCounterSeesAllocations) {
    const int64_t before = test::ThreadAllocationCount();
    auto p = std::make_unique<int>(3);
    EXPECT_EQ(*p, 3);
    EXPECT_GT(test::ThreadAllocationCount(), before);
}

}  // namespace
}  // namespace pelko
