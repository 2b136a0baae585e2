// What a render shows, through the real module: glitches where the
// scheduler puts them, the trigger, rewind bars over dark footage, pixel
// depths and reduced resolution.
#include <set>

#include "engine/glitch_trace.h"
#include "engine/render_plan.h"
#include "tube/render_window.h"
#include "render_fixture.h"

namespace pelko::test {
namespace {

// The scheduler's decisions for the window of frame j, replayed without the
// host on thumbnails of the frames the module gets. trigger: "Trigger
// glitch" at frames first - 1 .. j, empty for never on.
std::vector<GlitchTrace> TraceOf(RenderRig &rig, int32_t j, const std::function<bool(int32_t)> &triggerOn = {}) {
    const ParamBlock p = rig.params(j);
    const ReplayWindow w = ComputeReplayWindow(j, 1, 25, p[row::gAmt], p[row::gLen]);
    const std::vector<Thumb> thumbs = w.glitchesOn ? rig.thumbs(w.first, j + kThumbsAhead) : std::vector<Thumb>{};
    TriggerSource trigger;
    if (triggerOn) trigger = [&](int64_t offset) { return triggerOn(static_cast<int32_t>(j + offset)); };
    const RenderPlan plan(w, p[row::gSens], trigger, [&](const PlannedCheckout &c) {
        return thumbs.at(static_cast<size_t>(c.frame - w.first));
    });
    return TraceGlitchWindow(p, plan);
}

std::set<int32_t> StartsIn(const std::vector<GlitchTrace> &traces) {
    std::set<int32_t> starts;
    for (const GlitchTrace &t : traces)
        if (t.started != GlitchKind::None) starts.insert(t.frame);
    return starts;
}

// Only cuts start glitches: no rate or pre-cut glitches.
void CutsOnly(RenderRig &rig, bool cutGlitches) {
    rig.set(row::gRate, 0);
    rig.set(row::gPre, 0);
    rig.set(row::gCuts, cutGlitches ? 1 : 0);
}

TEST(RenderBehaviour, GlitchesStartAtTheCutsTheSchedulerPredicts) {
    // Scenes change at 60 and 120; each window below holds one cut. The
    // reference has cut glitches off: until a glitch starts both renders
    // make the same decisions and draws, so they agree to the bit, and from
    // the start frame on they differ.
    RenderRig rig(64, 48, 200, CutClip(60)), reference(64, 48, 200, CutClip(60));
    CutsOnly(rig, true);
    CutsOnly(reference, false);

    for (int32_t cut : {60, 120}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::vector<GlitchTrace> traces = TraceOf(rig, cut + 2);
        EXPECT_EQ(StartsIn(traces), std::set<int32_t>{cut});
        EXPECT_TRUE(StartsIn(TraceOf(rig, cut - 1)).empty());

        EXPECT_TRUE(SameBits(rig.render(cut - 1), reference.render(cut - 1)));
        for (int32_t j = cut; j <= cut + 2; ++j)
            EXPECT_FALSE(SameBits(rig.render(j), reference.render(j))) << "frame " << j;
    }
    rig.plugin.expectClean();
}

TEST(RenderBehaviour, TriggerKeyedOnAtFrame40StartsOneGlitchThere) {
    auto makeRig = [] {
        auto rig = std::make_unique<RenderRig>(64, 48, 200, SmoothClip());
        CutsOnly(*rig, false);
        rig->set(row::gLen, 22);
        return rig;
    };
    auto rig = makeRig(), reference = makeRig();
    // A checkbox holds its last key: off until 1.6 s (frame 40 at 25 fps), then on.
    rig->plugin.host().params().setKeys(GetControlLayout().hostIndex[kLayoutTrigger], {{0.0, 0.0}, {1.6, 1.0}});
    const auto on = [](int32_t k) { return k >= 40; };

    const std::vector<GlitchTrace> traces = TraceOf(*rig, 50, on);
    ASSERT_FALSE(traces.empty());
    for (const GlitchTrace &t : traces) EXPECT_EQ(t.trigEdge, t.frame == 40) << "frame " << t.frame;
    EXPECT_EQ(StartsIn(traces), std::set<int32_t>{40});
    // Frame 90's window starts at 48: the trigger is on all through it.
    for (const GlitchTrace &t : TraceOf(*rig, 90, on)) EXPECT_FALSE(t.trigEdge);

    EXPECT_TRUE(SameBits(rig->render(39), reference->render(39)));
    for (int32_t j : {40, 41, 50}) EXPECT_FALSE(SameBits(rig->render(j), reference->render(j))) << "frame " << j;
    for (int32_t j : {81, 90, 96}) EXPECT_TRUE(SameBits(rig->render(j), reference->render(j))) << "frame " << j;

    // With "Glitch strength" 0 the trigger starts nothing.
    rig->set(row::gAmt, 0);
    reference->set(row::gAmt, 0);
    EXPECT_TRUE(SameBits(rig->render(45), reference->render(45)));
    rig->plugin.expectClean();
}

TEST(RenderBehaviour, DarkRunBringsRewindBars) {
    // Frames 40..69 are black. "Rewind bars" 0 in the reference keeps them
    // dark; at 1 the scheduler shows bars on most of the first dark frames.
    RenderRig rig(64, 48, 200, SmoothClip(40, 70)), reference(64, 48, 200, SmoothClip(40, 70));
    CutsOnly(rig, false);
    CutsOnly(reference, false);
    rig.set(row::fDrop, 1);
    reference.set(row::fDrop, 0);

    int withBars = 0;
    double lift = 0;
    for (int32_t j = 41; j <= 50; ++j) {
        const std::vector<GlitchTrace> traces = TraceOf(rig, j);
        ASSERT_GT(traces.back().darkFrames, 0) << "frame " << j;
        if (!traces.back().darkBars) continue;
        ++withBars;
        // The bars come and go with their own rhythm: some frames show little.
        const double bars = MeanLevel(rig.render(j)), dark = MeanLevel(reference.render(j));
        EXPECT_GT(bars - dark, 0.005) << "frame " << j << ": " << bars << " against " << dark;
        lift += bars - dark;
    }
    EXPECT_GT(lift / withBars, 0.05);
    EXPECT_GE(withBars, 3);
    rig.plugin.expectClean();
}

TEST(RenderBehaviour, DepthsAgreeWithinTheirQuantisation) {
    // Frame 41 of a clip with a cut at 40 shows a running glitch.
    host::Image out[3];
    const host::PixelDepth depths[3] = {host::PixelDepth::U8, host::PixelDepth::U16, host::PixelDepth::F32};
    for (int i = 0; i < 3; ++i) {
        host::RenderSettings settings;
        settings.depth = depths[i];
        RenderRig rig(64, 48, 200, SceneClip(40), settings);
        out[i] = rig.render(41);
        ASSERT_EQ(out[i].depth, depths[i]);
        rig.plugin.expectClean();
    }
    // 8-bit: half a step of 1/255. 16-bit: half a step of 1/32768, plus the
    // 16-bit input's own rounding (the clip is 8-bit: v/255 is not a whole
    // number of 32768ths) carried through contrast and exposure; within two
    // steps.
    const PixelDiff d8 = Compare(out[0], out[2]), d16 = Compare(out[1], out[2]);
    EXPECT_LE(d8.max, 0.5 / 255 + 1e-5);
    EXPECT_LE(d16.max, 2.0 / 32768);
    EXPECT_GT(MeanLevel(out[2]), 0.05);
}

TEST(RenderBehaviour, HalfResolutionKeepsTheRaster) {
    // Scan lines and glow rows come from "Quality (lines)" alone: the glow
    // runs one band per glow row (lines / 2), twice, at either resolution.
    for (double lines : {91.0, 220.0}) {
        std::vector<int32_t> jobs[2];
        for (int half = 0; half < 2; ++half) {
            host::RenderSettings settings;
            settings.downsampleX = settings.downsampleY = half ? 2 : 1;
            RenderRig rig(64, 48, 200, SmoothClip(), settings);
            rig.set(row::lines, lines);
            host::RenderRecord rec;
            const host::Image out = rig.render(30, PF_Err_NONE, &rec);
            EXPECT_EQ(out.width, half ? 32 : 64);
            EXPECT_EQ(out.height, half ? 24 : 48);
            jobs[half] = rec.bandJobs;
        }
        const int32_t glowRows = static_cast<int32_t>(lines) / 2;
        // Ten rastered fields of 64 bands, two glow passes, the tube's rows.
        std::vector<int32_t> expected(10, 64);
        expected.insert(expected.end(), {glowRows, glowRows, 48});
        EXPECT_EQ(jobs[0], expected) << "lines " << lines;
        expected.back() = 24;
        EXPECT_EQ(jobs[1], expected) << "lines " << lines;
    }
}

TEST(RenderBehaviour, PreviewLooksLikeTheFinalRender) {
    // A half-resolution render against the full-resolution render box-filtered
    // by 2, with grain off and the phosphor stripes on (a pattern laid out in
    // full-resolution pixels). 640 x 480 keeps the 90 scan lines above two
    // rendered rows each at half resolution; below that, the scan lines alias
    // and no preview can match. Measured at frames 30 and 40: mean 0.016 and
    // 0.014, 99th percentile 0.067 for both; with the downsample ignored
    // (patterns laid out in rendered pixels) mean 0.048 and 0.042, 99th
    // percentile 0.18 and 0.17.
    host::RenderSettings half;
    half.downsampleX = half.downsampleY = 2;
    RenderRig full(640, 480, 100, SmoothClip()), preview(640, 480, 100, SmoothClip(), half);
    for (RenderRig *r : {&full, &preview}) {
        r->set(row::grain, 0);
        r->set(row::mask, 0.5);
        // Glitch timing follows thumbnails of the frames the host hands
        // over, which differ a little at half size; the look is the point
        // here (and without thumbnails each render reads 6 frames, not 46).
        r->set(row::gAmt, 0);
    }
    for (int32_t frame : {30, 40}) {
        const host::Image small = host::Downsample(full.render(frame), 2, 2);
        const PixelDiff d = Compare(small, preview.render(frame));
        RecordProperty("frame" + std::to_string(frame) + "_mean", std::to_string(d.mean));
        RecordProperty("frame" + std::to_string(frame) + "_p99", std::to_string(d.p99));
        EXPECT_LT(d.mean, 0.025) << "frame " << frame;
        EXPECT_LT(d.p99, 0.1) << "frame " << frame;
    }
}

}  // namespace
}  // namespace pelko::test
