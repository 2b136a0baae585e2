/*
 * Steps the glitch scheduler frame by frame and checks its decisions: which glitch starts, how it
 * is driven, and what the scan band, collapse kick and noise bars do. An observer collects one
 * trace per step, and the tests compare it with values rebuilt from the frame's seed, seed * 7919
 * + j. Since the draws of a frame form one stream, expectations are written by position: start
 * draws first, then the effect recipe, then the band. Tests of held glitches first step a window
 * start, which clears the state, and then write the active slot directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/crt_engine.h"
#include "engine/glitch_scheduler.h"
#include "engine/glitch_trace.h"
#include "engine_test_util.h"

namespace pelko {
namespace {

using test::Draws;
using test::GreyThumb;

// Keeps a copy of each trace in step order. A reference from last() points into the vector, so the
// next step may invalidate it, and last() needs at least one recorded step.
struct Recorder final : GlitchObserver {
    std::vector<GlitchTrace> traces;
    void onGlitchStep(const GlitchTrace &t) override { traces.push_back(t); }
    const GlitchTrace &last() const { return traces.back(); }
};

// An engine with an observer attached.
struct Rig {
    // The observer is attached in the constructor body, when both members exist. It points at this
    // object's own recorder, so a Rig has to stay where it was built.
    explicit Rig(const ParamBlock &p) : engine(p, 64, 48, 1.0f, 1.0f) { engine.glitchObserver = &rec; }
    // Passing afterFirst as false marks the start of a window, which drops the history and the
    // held glitch. A null thumbnail means there is no picture to compare. Read the returned trace
    // before stepping again.
    const GlitchTrace &step(int32_t j, const Thumb *thumb, bool afterFirst, bool trigEdge = false,
                            bool cutSoon = false) {
        engine.stepGlitch(j, thumb, afterFirst, trigEdge, cutSoon);
        return rec.last();
    }
    CrtEngine engine;
    Recorder rec;
};

ParamBlock Params(std::initializer_list<std::pair<int, double>> values) {
    ParamBlock p = test::QuietParams();
    // Set before the loop so that a test can still override the strength, as those with 0.9 or 0
    // do.
    p[row::gAmt] = 1;
    for (auto [r, v] : values) p[r] = v;
    return p;
}

// Index of the first draw after a recipe that starts at draw k.
int RecipeEnd(const std::vector<double> &q, int k, const ParamBlock &p) {
    // The order has to match the breakdown numbering, because the position found in the walk is
    // compared with those constants.
    const int walk[breakdown::count] = {row::fSync, row::fRoll,  row::fAc,   row::fChroma, row::fAgc,   row::fTear,
                                        row::fMulti, row::fDrop, row::fComb, row::fWarp,   row::fColor, row::fBend};
    // The 18 shape draws come first, whatever the weights are. For a recipe starting at draw 2
    // with tear as its single weight, the pick is draw 20, the amount draw 21 and the second-pick
    // test draw 22. The result is 23, or 24 when a second pick was made and landed on tear again.
    k += 18;
    auto pick = [&](int excluded) {
        double total = 0;
        for (int r : walk) total += p[r];
        double u = q[static_cast<size_t>(k++)] * total;
        int chosen = -1;
        for (int b = 0; b < breakdown::count && chosen < 0; ++b) {
            // Subtracting first and testing for below 0 is the same as asking whether the draw
            // lies inside this weight. With all weights at 0 the value stays 0, nothing is chosen,
            // and the pick has used one draw.
            u -= p[walk[b]];
            if (u < 0) chosen = b;
        }
        // Nothing chosen, or the excluded breakdown chosen again, takes no amount draw. Counting
        // one here would shift the band draws that follow.
        if (chosen >= 0 && chosen != excluded) {
            ++k;  // the amount
            if (chosen == breakdown::sync || chosen == breakdown::agc || chosen == breakdown::outline) ++k;
        }
        return chosen;
    };
    // The value -1 matches no breakdown, so the first pick excludes nothing.
    const int first = pick(-1);
    if (q[static_cast<size_t>(k++)] < 0.5) pick(first);
    return k;
}

// The scan band from draws k, k + 1, k + 2 with "slice" 1.
void ExpectBandFrom(const GlitchTrace &t, int32_t j, const std::vector<double> &q, int k) {
    // The position moves by 0.413 of a cycle per frame, plus a jitter of up to 0.12, and is then
    // squeezed into 0.12 to 0.88 for frames from 0 on. Frame 500 with a draw of 0.5 gives 206.56,
    // a fraction of 0.56 and a position of 0.5456.
    const double P = std::fmod(j * 0.413 + 0.12 * q[static_cast<size_t>(k)], 1.0) * 0.76 + 0.12;
    // The second draw is compared with "slice". At 1 it passes with any draw, so the band is on,
    // but the draw still takes its place in the stream.
    ASSERT_LT(q[static_cast<size_t>(k + 1)], 1.0);
    // The third draw chooses the side: from the position to just past the bottom, or from the top
    // down to the position. The trace holds floats, so the expected values are narrowed before the
    // exact comparison.
    if (q[static_cast<size_t>(k + 2)] < 0.5) {
        EXPECT_EQ(t.bandStart, static_cast<float>(P));
        EXPECT_EQ(t.bandSpan, static_cast<float>(1.001 - P));
    } else {
        EXPECT_EQ(t.bandStart, 0.0f);
        EXPECT_EQ(t.bandSpan, static_cast<float>(P));
    }
}

// The expected values fit gRate * (0.016 * (1 - gEdge) + 0.2 * cutScore * (1 + 3 * gEdge)). For
// 0.6, 0.4 and 0.5 that is 0.4 * (0.0064 + 0.28) = 0.11456. A higher gEdge moves the chance from
// quiet frames towards cuts, and gRate 0 switches it off.
TEST(GlitchRateChance, WorkedExamples) {
    const struct {
        double gEdge, gRate, cutScore, p;
    } cases[] = {
        {0.6, 0.4, 0.0, 0.00256}, {0.6, 0.4, 0.5, 0.11456}, {0.6, 0.4, 1.5, 0.33856},
        {0.0, 1.0, 0.0, 0.016},   {0.0, 1.0, 0.5, 0.116},   {0.0, 1.0, 1.5, 0.316},
        {1.0, 1.0, 0.0, 0.0},     {0.3, 0.0, 1.5, 0.0},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(GlitchRateChance(c.gEdge, c.gRate, c.cutScore), c.p, 1e-12)
            << c.gEdge << " " << c.gRate << " " << c.cutScore;
}

TEST(StepGlitch, RateTestIsTheFirstDrawWhenNothingElseApplies) {
    const double seed = 3;
    Rig rig(Params({{row::seed, seed}, {row::gRate, 1.0}, {row::gEdge, 0.0}}));
    int starts = 0;
    for (int32_t j = 0; j < 3000; ++j) {
        // Each frame is stepped as a window start, so a glitch begun on an earlier frame is
        // dropped and cannot suppress the rate test.
        const GlitchTrace &t = rig.step(j, nullptr, false);
        ASSERT_NEAR(t.rateChance, 0.016, 1e-15);
        // Frame 10 with seed 3 is seeded with 3 * 7919 + 10 = 23767, independently of the frames
        // before it.
        const bool expected = Draws(seed * 7919 + j, 1)[0] < t.rateChance;
        ASSERT_EQ(t.started == GlitchKind::Rate, expected) << "frame " << j;
        starts += expected;
    }
    // At a chance of 0.016, 3000 frames give about 48 starts. The low limit just shows that the
    // comparison above also saw real starts.
    EXPECT_GT(starts, 20);
}

// A trigger start takes draw 0 for the length and draw 1 for the flicker, and the recipe begins at
// draw 2. That puts the shape draws at 2 to 19, the pick at 20 and its amount at 21.
TEST(StepGlitch, TriggerStartDrawsAndScanBand) {
    const double seed = 11;
    const ParamBlock p = Params({{row::seed, seed}, {row::gLen, 20}, {row::fTear, 1}, {row::slice, 1}});
    for (int32_t j : {500, 501, 502, -7}) {
        Rig rig(p);
        const GlitchTrace &t = rig.step(j, nullptr, false, true);
        const auto q = Draws(seed * 7919 + j, 60);
        SCOPED_TRACE(j);
        ASSERT_EQ(t.started, GlitchKind::Trigger);
        // The length varies by 40 percent around the control: 12 up to 28 frames for a setting of
        // 20.
        EXPECT_EQ(t.glitch.length, (0.6 + 0.8 * q[0]) * 20);
        EXPECT_EQ(t.glitch.flicker, 0.1 + 0.2 * q[1]);
        EXPECT_EQ(t.glitch.tail, 0.0);
        EXPECT_EQ(t.glitch.strength, 1.0);
        EXPECT_EQ(t.glitch.effect.rollStep, (q[3] < 0.5 ? -1.0 : 1.0) * (0.03 + 0.2 * q[2]));
        EXPECT_EQ(t.glitch.effect.lineTear, 0.5 + 0.5 * q[21]);
        // A chance of -1 means the rate test was not reached. A chance of 0 would mean it ran and
        // could not succeed.
        EXPECT_EQ(t.rateChance, -1.0);
        // A trigger glitch has no drive on its start frame (4 D = 0).
        EXPECT_EQ(t.glitchDrive, 0.0);
        EXPECT_TRUE(t.heldVisible);
        ExpectBandFrom(t, j, q, RecipeEnd(q, 2, p));
    }
}

// Here draw 0 is spent on the rate test itself, so the start values use draws 1 to 4 and the
// recipe begins at draw 5.
TEST(StepGlitch, RateStartDraws) {
    const double seed = 11;
    const ParamBlock p =
        Params({{row::seed, seed}, {row::gLen, 30}, {row::gRate, 1}, {row::fDrop, 1}, {row::fBend, 0.5},
                {row::slice, 1}});
    int checked = 0;
    for (int32_t j = 0; checked < 5 && j < 5000; ++j) {
        const auto q = Draws(seed * 7919 + j, 60);
        // With gEdge at 0 and no thumbnails the chance is 0.016, so this keeps just the frames on
        // which a glitch must start, roughly one in 62.
        if (q[0] >= 0.016) continue;
        Rig rig(p);
        const GlitchTrace &t = rig.step(j, nullptr, false);
        SCOPED_TRACE(j);
        ASSERT_EQ(t.started, GlitchKind::Rate);
        EXPECT_EQ(t.glitch.length, (0.6 + 0.8 * q[1]) * 30);
        EXPECT_EQ(t.glitch.tail, (0.4 + q[2]) * 30);
        EXPECT_EQ(t.glitch.flicker, 0.1 + 0.2 * q[3]);
        EXPECT_EQ(t.glitch.strength, 0.5 + 0.5 * q[4]);
        // The bias is the third shape draw, and 5 + 2 = 7.
        EXPECT_EQ(t.glitch.effect.agcBias, q[7] - 0.5);
        EXPECT_EQ(t.glitchDrive, 0.0);
        ExpectBandFrom(t, j, q, RecipeEnd(q, 5, p));
        ++checked;
    }
    EXPECT_EQ(checked, 5);
}

// Frame j - 1 (window start) shows `before`, frame j shows `at`.
const GlitchTrace &TwoFrames(Rig &rig, int32_t j, const Thumb &before, const Thumb &at, bool cutSoon = false,
                             bool trigEdge = false) {
    // The first step clears the history and stores its thumbnail without comparing it. The second
    // can then see a change.
    rig.step(j - 1, &before, false);
    // The step function takes trigEdge before cutSoon, the reverse of this helper's own parameter
    // order.
    return rig.step(j, &at, true, trigEdge, cutSoon);
}

// A cut start uses draws 1 to 4 for length, tail and strength, and the recipe begins at draw 5.
// After it come a bars test, a length draw if that test passes, the kick draw and the band. Draw 0
// decides between a stacked and a plain cut glitch, and with fMulti at 0 it stays plain.
TEST(StepGlitch, CutStartDraws) {
    const double seed = 5;
    const Thumb black = GreyThumb(0.0f), white = GreyThumb(1.0f);
    int withBars = 0, without = 0;
    for (double fDrop : {0.0, 0.9}) {
        const ParamBlock p = Params({{row::seed, seed}, {row::gCuts, 1}, {row::fTear, 1}, {row::fDrop, fDrop},
                                     {row::slice, 1}, {row::gAmt, 0.9}});
        for (int32_t j = 100; j < 120; ++j) {
            Rig rig(p);
            const GlitchTrace &t = TwoFrames(rig, j, black, white);
            const auto q = Draws(seed * 7919 + j, 60);
            SCOPED_TRACE(testing::Message() << "fDrop " << fDrop << " frame " << j);
            ASSERT_TRUE(t.cut);
            EXPECT_EQ(t.cutDistance, 0.75);
            EXPECT_EQ(t.cutScore, 1.5);
            ASSERT_EQ(t.started, GlitchKind::Cut);
            double length = 2 + 3 * q[1];
            const double s = (0.3 + 0.7 * q[3]) * 1.0;  // min(0.4 * 0.75 / 0.12, 1) = 1
            // About a third of cuts are cut down to 15 percent. Draws of 0.5 and 0.2 give 0.65 *
            // 0.15 = 0.0975.
            double strength = s * (q[4] < 0.35 ? 0.15 : 1.0);
            EXPECT_EQ(t.glitch.tail, 2 + 6 * q[2]);
            EXPECT_EQ(t.glitch.flicker, 0.0);
            int k = RecipeEnd(q, 5, p);
            // The draw is taken even when fDrop is 0 and cannot pass. At 0.9 the limit is 0.54.
            if (q[static_cast<size_t>(k++)] < 0.6 * fDrop) {
                // A cut with bars gets a new length of 6 up to 14 frames in place of 2 up to 5,
                // and its strength is raised to at least 0.7, so the weakening above no longer
                // applies.
                length = 6 + 8 * q[static_cast<size_t>(k++)];
                strength = std::max(0.7, strength);
                EXPECT_GE(t.glitch.effect.rewindBars, fDrop);
                ++withBars;
            } else {
                ++without;
            }
            EXPECT_EQ(t.glitch.length, length);
            EXPECT_EQ(t.glitch.strength, strength);
            ++k;  // the collapse-kick draw ("fAc" 0: never a kick)
            EXPECT_EQ(t.collapseAmount, 0.0);
            ExpectBandFrom(t, j, q, k);
            // Cut glitches drive their start frame fully, and flash.
            EXPECT_EQ(t.glitchDrive, 0.9 * strength);
            EXPECT_EQ(t.glitchDriveFlick, t.glitchDrive);
            EXPECT_TRUE(t.fullDrive);
            EXPECT_EQ(t.cutFlash, 0.9 * strength);
        }
    }
    EXPECT_GT(withBars, 0);
    EXPECT_GT(without, 0);
}

// On a cut, draw 0 below 0.1 gives a stacked-copies glitch when fMulti is 1. Draw 1 sets the
// length and the recipe runs from draw 2.
TEST(StepGlitch, StackedCopiesStartDraws) {
    const double seed = 2;
    const ParamBlock p = Params({{row::seed, seed}, {row::gCuts, 1}, {row::fMulti, 1}, {row::fTear, 0.5},
                                 {row::fAc, 1}, {row::slice, 1}});
    int checked = 0;
    for (int32_t j = 1; checked < 4 && j < 3000; ++j) {
        const auto q = Draws(seed * 7919 + j, 60);
        if (q[0] >= 0.1) continue;
        Rig rig(p);
        const GlitchTrace &t = TwoFrames(rig, j, GreyThumb(0.9f), GreyThumb(0.1f));
        SCOPED_TRACE(j);
        ASSERT_EQ(t.started, GlitchKind::Stacked);
        EXPECT_EQ(t.glitch.length, 10 + 12 * q[1]);
        EXPECT_EQ(t.glitch.tail, 4.0);
        EXPECT_EQ(t.glitch.flicker, 0.12);
        // The recipe still runs and uses its draws, but its result is largely overridden: full
        // copies, a count of 3, a fixed tear of 0.35, and no bars, outline collapse or inversion,
        // even though fAc is set and could have been picked.
        EXPECT_EQ(t.glitch.effect.stackedCopies, 1.0);
        EXPECT_EQ(t.glitch.effect.copyCount, 3.0);
        EXPECT_EQ(t.glitch.effect.lineTear, 0.35);
        EXPECT_EQ(t.glitch.effect.rewindBars, 0.0);
        EXPECT_EQ(t.glitch.effect.outlineCollapse, 0.0);
        EXPECT_EQ(t.glitch.effect.agcInvert, 0.0);
        // No kick on a stacked-copies cut, so no draw for it either ("fAc" 1
        // would otherwise always kick); then the two skipped draws.
        EXPECT_EQ(t.collapseAmount, 0.0);
        ExpectBandFrom(t, j, q, RecipeEnd(q, 2, p) + 2);
        ++checked;
    }
    EXPECT_EQ(checked, 4);
}

// A pre-cut glitch takes no draws of its own, so the recipe starts at draw 0. The two thumbnails
// are equal; the glitch comes from the cutSoon flag alone.
TEST(StepGlitch, PreCutStartDraws) {
    const double seed = 8;
    const ParamBlock p =
        Params({{row::seed, seed}, {row::gCuts, 1}, {row::gPre, 0.7}, {row::fDrop, 1}, {row::slice, 1}});
    for (int32_t j : {40, 41, 42}) {
        Rig rig(p);
        const GlitchTrace &t = TwoFrames(rig, j, GreyThumb(0.5f), GreyThumb(0.5f), true);
        const auto q = Draws(seed * 7919 + j, 60);
        SCOPED_TRACE(j);
        ASSERT_EQ(t.started, GlitchKind::PreCut);
        EXPECT_EQ(t.glitch.length, 5.0);
        EXPECT_EQ(t.glitch.tail, 0.0);
        EXPECT_EQ(t.glitch.flicker, 0.5);
        EXPECT_EQ(t.glitch.strength, 0.7);
        // Bars are the single weight here, so the recipe does pick them; the start then clears
        // them.
        EXPECT_EQ(t.glitch.effect.rewindBars, 0.0);
        EXPECT_EQ(t.glitch.effect.stackedCopies, 0.0);
        EXPECT_EQ(t.glitch.effect.rollStep, (q[1] < 0.5 ? -1.0 : 1.0) * (0.03 + 0.2 * q[0]));
        // The pre-cut envelope begins at 0.3 instead of 0, and gPre is its strength: 0.3 * 0.7 =
        // 0.21.
        EXPECT_NEAR(t.glitchDrive, 0.3 * 0.7, 1e-15);
        ExpectBandFrom(t, j, q, RecipeEnd(q, 0, p));
    }
}

// The trigger takes the start, but the cut is still detected, scored and allowed to kick the
// collapse.
TEST(StepGlitch, TriggerOnACutFrameWins) {
    Rig rig(Params({{row::gCuts, 1}, {row::fAc, 1}, {row::fMulti, 1}}));
    const GlitchTrace &t = TwoFrames(rig, 30, GreyThumb(0.0f), GreyThumb(1.0f), false, true);
    EXPECT_EQ(t.started, GlitchKind::Trigger);
    EXPECT_TRUE(t.cut);
    EXPECT_EQ(t.cutScore, 1.5);
    EXPECT_EQ(rig.engine.collapseFrame, 30);
    EXPECT_GE(t.collapseAmount, 0.4);  // "fAc" 1 always kicks, 0.4 .. 0.65
    EXPECT_LT(t.collapseAmount, 0.65);
}

TEST(StepGlitch, WindowStartResetsHistory) {
    Rig rig(Params({{row::gCuts, 1}, {row::gRate, 0}}));
    CrtEngine &e = rig.engine;
    const Thumb white = GreyThumb(1.0f);
    rig.step(9, &white, true);
    // Every field from here to the collapse amount gets a value it should not keep, so a field the
    // reset forgets shows up below.
    e.signalState.hPhase = 3;
    e.signalState.syncLocked = false;
    e.activeGlitch.active = true;
    e.activeGlitch.fromCut = true;
    e.activeGlitch.length = 50;
    e.cutScore = 1;
    e.darkFrames = 5;
    e.cutFlash = 0.5;
    e.collapseAmount = 0.6;
    const Thumb black = GreyThumb(0.0f);
    const GlitchTrace &t = rig.step(10, &black, false);  // a change against the stored thumbnail
    EXPECT_EQ(t.cutDistance, 0.0);
    EXPECT_FALSE(t.cut);
    EXPECT_EQ(t.cutScore, 0.0);
    EXPECT_EQ(t.darkFrames, 0);  // dark, but the first frame
    EXPECT_EQ(t.started, GlitchKind::None);
    EXPECT_EQ(t.held, GlitchKind::None);
    EXPECT_FALSE(e.activeGlitch.active);
    EXPECT_EQ(e.activeGlitch.strength, 1.0);
    EXPECT_EQ(e.signalState.hPhase, 0.0);
    EXPECT_TRUE(e.signalState.syncLocked);
    EXPECT_EQ(e.signalState.lumaGain, 1.0);
    EXPECT_EQ(e.cutFlash, 0.0);
    EXPECT_EQ(e.collapseLevel, 0.0);
    // The next frame compares against this one.
    EXPECT_EQ(rig.step(11, &black, true).darkFrames, 1);
}

TEST(StepGlitch, NoStrengthMeansNoDrive) {
    // "gAmt" 0: no thumbnails; the rate test still starts glitches, but
    // nothing drives the picture, except "barsOn".
    for (double barsOn : {0.0, 0.3}) {
        Rig rig(Params({{row::gAmt, 0}, {row::gRate, 1}, {row::barsOn, barsOn}, {row::fDrop, 1}}));
        int starts = 0;
        for (int32_t j = 0; j < 400; ++j) {
            // The null thumbnail goes with a strength of 0. Frames after the first continue the
            // window, so started glitches are held here.
            const GlitchTrace &t = rig.step(j, nullptr, j > 0);
            starts += t.started == GlitchKind::Rate;
            // The bars need a drive above 0 to show up in the trace as active, and 0.001 is all
            // they get.
            ASSERT_EQ(t.glitchDrive, barsOn > 0 ? 0.001 : 0.0) << j;
            ASSERT_EQ(t.glitchDriveFlick, 0.0);
            // A held glitch would carry bars, as fDrop is its single weight, but with no strength
            // the trace shows just the steady amount.
            ASSERT_EQ(t.rewindBars, barsOn);
        }
        EXPECT_GT(starts, 0);
    }
}

// Switching gCuts off stops both kinds of cut glitch, not the analysis behind them: the score and
// the collapse kick still happen. The chance is 0 and not -1 because the rate test did run.
TEST(StepGlitch, CutsOffStillScoreAndKick) {
    Rig rig(Params({{row::gCuts, 0}, {row::gPre, 1}, {row::fAc, 1}, {row::gRate, 0}}));
    const GlitchTrace &t = TwoFrames(rig, 20, GreyThumb(0.0f), GreyThumb(1.0f), true);
    EXPECT_EQ(t.started, GlitchKind::None);  // neither a cut nor a pre-cut glitch
    EXPECT_EQ(t.cutScore, 1.5);
    EXPECT_EQ(t.rateChance, 0.0);
    EXPECT_GE(t.collapseAmount, 0.4);
    EXPECT_EQ(rig.engine.collapseFrame, 20);
}

TEST(StepGlitch, CutDuringAVisibleCutGlitch) {
    // Held cut glitch started 3 frames ago: with length 4.5 it is still
    // visible (nothing starts, not even by rate); with 2.9 it is not.
    const struct {
        double length;
        GlitchKind started;
    } cases[] = {{4.5, GlitchKind::None}, {2.9, GlitchKind::Cut}};
    for (const auto &c : cases) {
        // With a score of 1.5 these settings would make the rate chance 0.2 * 1.5 * 4 = 1.2, a
        // certain start. No start in the first case therefore proves that the rate test was
        // skipped.
        Rig rig(Params({{row::gCuts, 1}, {row::gRate, 1}, {row::gEdge, 1}, {row::fMulti, 0}}));
        CrtEngine &e = rig.engine;
        const Thumb black = GreyThumb(0.0f), white = GreyThumb(1.0f);
        rig.step(49, &black, false);
        // The slot is filled after the window start, which would have cleared it. Its tail of 6
        // does not keep it visible: the case with length 2.9 counts as over after 3 frames.
        e.activeGlitch = GlitchSlot{};
        e.activeGlitch.active = true;
        e.activeGlitch.fromCut = true;
        e.activeGlitch.startFrame = 47;
        e.activeGlitch.length = c.length;
        e.activeGlitch.tail = 6;
        e.activeKind = GlitchKind::Cut;
        const GlitchTrace &t = rig.step(50, &white, true);
        EXPECT_EQ(t.started, c.started) << c.length;
        EXPECT_EQ(t.rateChance, -1.0);
    }
}

// Drive of a held glitch, frame by frame.
struct EnvelopeCase {
    const char *name;
    GlitchKind kind;
    double length, flicker;
    // May hold one more entry than the list below, for the frame after the glitch has ended.
    std::vector<double> G;     // envelope per frame from the start, in units of A
    // Its size is also the number of visible frames.
    std::vector<bool> full;    // full drive per frame
};

// The values follow one curve per kind, with t the frame and L the length. A trigger rises as 4 t
// / L and falls as 3 (1 - t / L), capped at 1: frame 14 of 20 gives 0.9. A pre-cut climbs as 0.3 +
// 0.7 t / L, so frame 1 of 5 gives 0.44. Stacked copies stay at 1 and drop to 0.5 on the last of
// 12 frames.
TEST(StepGlitch, Envelopes) {
    // A cut follows 2 (1 - t / L), capped at 1. For 3.7 frames, frame 1 would be 1.46 and is
    // capped, frame 2 gives about 0.92, frame 3 about 0.38, and frame 4 is past the end.
    const double d37 = 1 - 2 / 3.7, d37b = 1 - 3 / 3.7;
    const EnvelopeCase cases[] = {
        {"cut 3.7", GlitchKind::Cut, 3.7, 0, {1, 1, 2 * d37, 2 * d37b, 0}, {true, false, false, false}},
        {"trigger 20, always full",
         GlitchKind::Trigger,
         20,
         1,
         {0, 0.2, 0.4, 0.6, 0.8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.9, 0.75, 0.6, 0.45, 0.3, 0.15, 0},
         std::vector<bool>(20, true)},
        {"rate 20, never full", GlitchKind::Rate, 20, 0, {0, 0.2, 0.4}, {false, false, false}},
        {"pre-cut 5", GlitchKind::PreCut, 5, 1, {0.3, 0.44, 0.58, 0.72, 0.86, 0}, std::vector<bool>(5, true)},
        {"stacked 12",
         GlitchKind::Stacked,
         12,
         1,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5, 0},
         std::vector<bool>(12, true)},
        {"length below 1 shows one frame", GlitchKind::Trigger, 0.4, 1, {0, 0}, {true}},
    };
    const double gAmt = 0.8, strength = 0.5, A = gAmt * strength;
    for (const EnvelopeCase &c : cases) {
        Rig rig(Params({{row::gAmt, gAmt}, {row::gRate, 0}}));
        CrtEngine &e = rig.engine;
        rig.step(9, nullptr, false);
        GlitchSlot g;
        g.active = true;
        g.fromCut = c.kind == GlitchKind::Cut;
        g.stacked = c.kind == GlitchKind::Stacked;
        g.beforeCut = c.kind == GlitchKind::PreCut;
        g.startFrame = 10;
        g.length = c.length;
        // Far longer than any length in the table, so a tail that wrongly kept the glitch visible
        // would be noticed.
        g.tail = 30;
        // The flicker is the chance of a full-drive frame: 1 makes each frame full and 0 none,
        // except the start frame of a cut, which is full regardless.
        g.flicker = c.flicker;
        g.strength = strength;
        // A marker that shows whether the slot's effect reached the frame, which should happen
        // while the glitch is visible and stop afterwards.
        g.effect.roll = 0.25;
        e.activeGlitch = g;
        for (size_t t = 0; t < c.G.size(); ++t) {
            const GlitchTrace &tr = rig.step(10 + static_cast<int32_t>(t), nullptr, true);
            SCOPED_TRACE(testing::Message() << c.name << " time " << t);
            EXPECT_NEAR(tr.glitchDrive, c.G[t] * A, 1e-12);
            const bool visible = t < c.full.size();
            EXPECT_EQ(tr.heldVisible, visible);
            if (visible) {
                EXPECT_EQ(tr.fullDrive, static_cast<bool>(c.full[t]));
                // A frame without full drive keeps 12 percent: a drive of 0.4 becomes 0.048.
                EXPECT_EQ(tr.glitchDriveFlick, c.full[t] ? tr.glitchDrive : 0.12 * tr.glitchDrive);
                EXPECT_EQ(e.frameEffect.roll, 0.25);
            } else {
                EXPECT_EQ(tr.glitchDriveFlick, 0.0);
                EXPECT_EQ(e.frameEffect.roll, 0.0);
            }
        }
    }
}

TEST(StepGlitch, CollapseFade) {
    // A kick of 0.5 decided at frame 30, span 33: held to frame 46, faded
    // with a smoothstep, gone from frame 62 (t >= 32).
    Rig rig(Params({{row::gRate, 0}}));
    CrtEngine &e = rig.engine;
    e.replaySpan = 33;
    rig.step(29, nullptr, false);
    // Written after the window start, since that step drops an earlier kick.
    e.collapseAmount = 0.5;
    e.collapseFrame = 30;
    double previous = 0.5;
    for (int32_t j = 30; j <= 70; ++j) {
        const double level = rig.step(j, nullptr, true).collapseLevel;
        if (j <= 46) {
            EXPECT_EQ(level, 0.5) << j;
        } else if (j < 62) {
            EXPECT_LT(level, previous) << j;
            EXPECT_GT(level, 0.0) << j;
        } else {
            EXPECT_EQ(level, 0.0) << j;
        }
        previous = level;
    }
    // Inside the fade: t = 24 gives H = 7.5 / 15.5.
    e.collapseFrame = 0;
    e.collapseAmount = 0.5;
    // Half of the span, 16.5, is where the fade begins, and it lasts 15.5 frames: (24 - 16.5) /
    // 15.5 = 0.484. The smoothstep leaves about 0.262 of the 0.5 kick. The tolerance allows for
    // rounding in float arithmetic.
    const double H = 7.5f / 15.5f;
    EXPECT_NEAR(rig.step(24, nullptr, true).collapseLevel, 0.5 * (1 - (3 - 2 * H) * H * H), 1e-6);
    // Without a span, or with one too short to fade over, the kick holds.
    for (double span : {0.0, -3.0, 1.0, 2.0}) {
        e.replaySpan = span;
        e.collapseFrame = 0;
        e.collapseAmount = 0.5;
        EXPECT_EQ(rig.step(1, nullptr, true).collapseLevel, 0.5) << span;
        EXPECT_EQ(rig.step(500, nullptr, true).collapseLevel, 0.5) << span;
    }
}

TEST(StepGlitch, DarkFrameBars) {
    const double seed = 6;
    for (double fDrop : {1.0, 0.5}) {
        Rig rig(Params({{row::seed, seed}, {row::fDrop, fDrop}, {row::gRate, 0}}));
        const Thumb dark = GreyThumb(0.02f), bright = GreyThumb(0.5f);
        int fired = 0;
        for (int32_t j = 0; j <= 40; ++j) {
            const bool isDark = j < 35;
            const GlitchTrace &t = rig.step(j, isDark ? &dark : &bright, j > 0);
            // The window's first frame counts 0, so the count equals the frame number while it is
            // dark. One bright frame brings it straight back to 0.
            const int32_t expectedCount = isDark ? j : 0;
            ASSERT_EQ(t.darkFrames, expectedCount) << j;
            // Bars are likely for the first 13 dark frames and rare after that, so a long black
            // passage is not filled with them.
            const double E = expectedCount <= 13 ? 0.85 : 0.15;
            // This test has its own seed, apart from the frame generator: seed 6 and frame 10 give
            // 6 * 613 + 10 * 29 = 3968. The chance is scaled by fDrop, so 0.5 halves it.
            const bool expected = expectedCount > 0 && hashUnit(seed * 613 + j * 29) < E * fDrop;
            ASSERT_EQ(t.darkBars, expected) << "frame " << j;
            if (expected) {
                ++fired;
                // Dark-frame bars run at full drive although no glitch is held.
                EXPECT_EQ(t.glitchDrive, 1.0);
                EXPECT_EQ(t.glitchDriveFlick, 1.0);
                EXPECT_EQ(rig.engine.frameEffect.rewindBars, 0.7 * fDrop);
                EXPECT_EQ(rig.engine.frameEffect.barCount, 3.0);
                EXPECT_EQ(rig.engine.frameEffect.barsIntermittent, 1.0);
            }
        }
        EXPECT_GT(fired, 3);
    }
}

// A held glitch spends the first hash value on its flicker test, so the bars test moves on to the
// second. Without a held glitch it reads the first.
TEST(StepGlitch, DarkFrameBarsUseTheSecondHashDrawAfterAFlickerDraw) {
    const double seed = 6;
    Rig rig(Params({{row::seed, seed}, {row::fDrop, 1}, {row::gRate, 0}}));
    CrtEngine &e = rig.engine;
    const Thumb dark = GreyThumb(0.0f);
    rig.step(0, &dark, false);
    GlitchSlot g;
    g.active = true;
    // Long enough to stay visible through all 40 frames, so each step takes the flicker draw.
    g.length = 100;
    g.flicker = 0.5;
    e.activeGlitch = g;
    int differs = 0;
    for (int32_t j = 1; j <= 40; ++j) {
        const GlitchTrace &t = rig.step(j, &dark, true);
        const auto u = Draws(seed * 613 + j * 29, 2);
        const double E = j <= 13 ? 0.85 : 0.15;
        ASSERT_EQ(t.fullDrive, u[0] < 0.5);
        ASSERT_EQ(t.darkBars, u[1] < E) << j;
        differs += (u[0] < E) != (u[1] < E);
    }
    EXPECT_GT(differs, 0);  // the two draws disagree somewhere, so the test can tell them apart
}

TEST(StepGlitch, NoiseBarsAlwaysOn) {
    // No glitch: the bars defaults, steady, at 0.001 drive.
    {
        Rig rig(Params({{row::barsOn, 0.2}, {row::gRate, 0}}));
        const GlitchTrace &t = rig.step(3, nullptr, false);
        const GlitchEffect &fx = rig.engine.frameEffect;
        EXPECT_EQ(t.glitchDrive, 0.001);
        EXPECT_EQ(t.glitchDriveFlick, 0.0);
        EXPECT_EQ(fx.rewindBars, 0.2);
        EXPECT_EQ(fx.barsIntermittent, 0.0);
        EXPECT_EQ(fx.barCount, 3.0);
        EXPECT_EQ(fx.barSpeed, -0.003);
    }
    // During a glitch: bars are added only when the glitch has none.
    for (double glitchBars : {0.0, 0.6}) {
        Rig rig(Params({{row::barsOn, 0.2}, {row::gRate, 0}}));
        rig.step(0, nullptr, false);
        GlitchSlot g;
        g.active = true;
        g.length = 20;
        g.flicker = 1;
        g.effect.roll = 0.3;
        g.effect.rewindBars = glitchBars;
        rig.engine.activeGlitch = g;
        // Frame 5 of 20 is where the rise reaches its cap, 4 * 5 / 20 = 1, so the drive comes from
        // the glitch and not from the 0.001 of the steady bars.
        const GlitchTrace &t = rig.step(5, nullptr, true);
        EXPECT_NEAR(t.glitchDrive, 1.0, 1e-12);
        EXPECT_EQ(rig.engine.frameEffect.roll, 0.3);
        // The glitch's own amount is kept as it is; the two are not added.
        EXPECT_EQ(rig.engine.frameEffect.rewindBars, glitchBars > 0 ? glitchBars : 0.2);
        EXPECT_EQ(rig.engine.frameEffect.barsIntermittent, 0.0);
    }
}

// The kick lasts one frame, the one after the start, and needs a glitch that has bars and is
// neither a cut nor stacked copies.
TEST(StepGlitch, BarsKickOnTheFrameAfterTheStart) {
    const struct {
        const char *name;
        bool fromCut, stacked;
        double bars;
        int32_t at;  // frame stepped; the glitch started at 10
        bool kick;
    } cases[] = {
        {"trigger with bars", false, false, 0.5, 11, true},
        {"trigger with bars, start frame", false, false, 0.5, 10, false},
        {"trigger with bars, two frames on", false, false, 0.5, 12, false},
        {"trigger without bars", false, false, 0.0, 11, false},
        {"cut with bars", true, false, 0.5, 11, false},
        {"stacked with bars", false, true, 0.5, 11, false},
    };
    for (const auto &c : cases) {
        Rig rig(Params({{row::gRate, 0}}));
        rig.step(9, nullptr, false);
        GlitchSlot g;
        g.active = true;
        g.fromCut = c.fromCut;
        g.stacked = c.stacked;
        g.startFrame = 10;
        g.length = 8;
        g.tail = 10;
        g.effect.rewindBars = c.bars;
        rig.engine.activeGlitch = g;
        EXPECT_EQ(rig.step(c.at, nullptr, true).barsKick, c.kick) << c.name;
    }
}

TEST(StepGlitch, ScanBand) {
    const double seed = 1;
    for (double slice : {0.0, 1.0}) {
        Rig rig(Params({{row::seed, seed}, {row::slice, slice}, {row::gRate, 0}}));
        for (int32_t j = 0; j < 100; ++j) {
            const GlitchTrace &t = rig.step(j, nullptr, false);
            if (slice == 0) {
                // With "slice" at 0 the band starts at the top and is twice the picture height, so
                // it covers everything.
                ASSERT_EQ(t.bandSpan, 2.0f);
                ASSERT_EQ(t.bandStart, 0.0f);
            } else {
                // For frames from 0 on the position lies between 0.12 and 0.88, so either side
                // leaves part of the picture outside the band.
                ASSERT_LT(t.bandSpan, 1.0f);
            }
        }
    }
    // Negative frames keep fmod's sign: P may fall below 0.12 and below 0.
    Rig rig(Params({{row::seed, seed}, {row::slice, 1}, {row::gRate, 0}}));
    int below = 0, negative = 0;
    for (int32_t j = -60; j < 0; ++j) {
        const GlitchTrace &t = rig.step(j, nullptr, false);
        // The rate test takes its draw even with gRate at 0, so the band starts at draw 1.
        const auto q = Draws(seed * 7919 + j, 4);  // q[0] is the rate draw
        // A remainder of -0.5 gives -0.38 + 0.12 = -0.26. A span measured from such a position is
        // longer than 1, which is why the limit above is checked on non-negative frames.
        const double P = std::fmod(j * 0.413 + 0.12 * q[1], 1.0) * 0.76 + 0.12;
        ExpectBandFrom(t, j, q, 1);
        below += P < 0.12;
        negative += P < 0;
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(negative, 0);
}

TEST(StepGlitch, PerFrameValues) {
    Rig rig(Params({{row::seed, 4}}));
    rig.step(-1, nullptr, false);
    EXPECT_NEAR(rig.engine.humPos, -0.163, 1e-12);
    // The remainder keeps the sign of the frame, so frame -1 gives -0.37 and does not wrap to the
    // far end of the 997-frame cycle.
    EXPECT_EQ(rig.engine.grainTime, static_cast<float>(std::fmod(-1.0, 997.0) * 0.37));
    rig.step(20, nullptr, true);
    EXPECT_EQ(rig.engine.drift, 0.0);
    EXPECT_EQ(rig.engine.frameIndex, 20);
    EXPECT_EQ(rig.engine.grainTime, static_cast<float>(20 * 0.37));
}

TEST(StepGlitch, ObserverChangesNothing) {
    // The same steps with and without an observer leave identical engines.
    const ParamBlock p = PresetBlock(2);
    CrtEngine a(p, 64, 48, 1, 1), b(p, 64, 48, 1, 1);
    Recorder rec;
    b.glitchObserver = &rec;
    a.replaySpan = b.replaySpan = 33;
    for (int32_t j = 0; j < 200; ++j) {
        // The picture flips between dark and light every 17 frames, so there are cuts at 17, 34
        // and so on. The last flag below is set on the four frames before each flip, and the
        // trigger comes at frame 50.
        const Thumb t = GreyThumb((j / 17) % 2 ? 0.9f : 0.1f);
        a.stepGlitch(j, &t, j > 0, j == 50, j % 17 > 12);
        b.stepGlitch(j, &t, j > 0, j == 50, j % 17 > 12);
        // Comparing the generator state catches an extra draw made for the trace even when the
        // visible values still agree.
        ASSERT_EQ(a.frameRng.state, b.frameRng.state) << j;
        ASSERT_EQ(a.glitchDrive, b.glitchDrive);
        ASSERT_EQ(a.bandSpan, b.bandSpan);
        ASSERT_EQ(a.collapseLevel, b.collapseLevel);
    }
    // One trace per step, including the steps on which nothing started.
    EXPECT_EQ(rec.traces.size(), 200u);
}

}  // namespace
}  // namespace pelko
