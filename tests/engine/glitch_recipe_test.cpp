/*
 * Pins down how the engine composes a glitch effect by replaying the random numbers it consumed.
 * Each test reseeds the engine's frame generator, runs the whole recipe or one breakdown pick, and
 * works out the expected fields from the same seed drawn separately through Draws. Several tests
 * then compare the generator's next number, which shows how many draws were used; that count
 * matters because whatever follows reads from the same stream. Single results are compared
 * exactly, while shares over thousands of seeds are checked within a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/crt_engine.h"
#include "engine_test_util.h"

namespace pelko {
namespace {

using test::Draws;

// Weights in the order the recipe walks them.
constexpr int kWalk[breakdown::count] = {row::fSync, row::fRoll,  row::fAc,   row::fChroma, row::fAgc,   row::fTear,
                                         row::fMulti, row::fDrop, row::fComb, row::fWarp,   row::fColor, row::fBend};

// Starts from the quiet block, so a weight left out of the list stays 0 and its breakdown cannot
// be picked. Pairs are applied in order: a later pair for the same row replaces an earlier one.
ParamBlock Weights(std::initializer_list<std::pair<int, double>> w) {
    ParamBlock p = test::QuietParams();
    for (auto [r, v] : w) p[r] = v;
    return p;
}

TEST(RollGlitchEffect, ShapesComeFromTheFirstEighteenDraws) {
    // No weights: the recipe is its 18 shape draws, one pick draw and the
    // second-pick draw (a pick with all weights 0 draws once and stops).
    CrtEngine e(test::QuietParams(), 64, 48, 1, 1);
    for (double seed : {0.0, 7.0, 31776.0, 123456.0}) {
        e.frameRng.reseed(seed);
        const GlitchEffect fx = e.rollGlitchEffect();
        // The longest case here uses 21 draws, so 24 are enough; the highest index read below is
        // 19.
        const auto r = Draws(seed, 24);
        SCOPED_TRACE(seed);
        // Draw 0 gives the size, from 0.03 up to 0.23, and draw 1 the sign: draws of 0.5 and 0.2
        // give -0.13. The size cannot reach 0.
        EXPECT_EQ(fx.rollStep, (r[1] < 0.5 ? -1.0 : 1.0) * (0.03 + 0.2 * r[0]));
        EXPECT_EQ(fx.agcBias, r[2] - 0.5);
        // Cubing the draw favours narrow flashes: 0.5 gives (0.6 + 0.5) * 0.014 = 0.0154, while
        // the upper limit is near 0.064.
        EXPECT_EQ(fx.flashWidth, (0.6 + 4 * std::pow(r[3], 3.0)) * 0.014);
        EXPECT_EQ(fx.chromaPhase, (r[4] - 0.5) * 6.283);
        EXPECT_EQ(fx.chromaDrift, (r[5] - 0.5) * 0.1);
        EXPECT_EQ(fx.waveCycles, 1 + 4 * r[6]);
        // The draw is below 1, so the floor is 0 or 1 and the count is 2 or 3.
        EXPECT_EQ(fx.copyCount, 2 + std::floor(2 * r[7]));
        // r[8] and r[9] are skipped.
        EXPECT_EQ(fx.barsBlank, r[10] < 0.45 ? 1.0 : 0.0);
        EXPECT_EQ(fx.barCount, 1 + std::floor(3 * r[11]));
        EXPECT_EQ(fx.barHeight, 0.015 + 0.03 * r[12]);
        EXPECT_EQ(fx.barPhase, r[13]);
        EXPECT_EQ(fx.barSpeed, -(0.002 + 0.006 * r[14]));
        EXPECT_EQ(fx.bendCount, 1 + std::floor(2 * r[15]));
        EXPECT_EQ(fx.bendSign, r[16] < 0.5 ? -1.0 : 1.0);
        EXPECT_EQ(fx.bendPos, 0.2 + 0.6 * r[17]);
        // Nothing chosen; the amounts stay 0 and barsIntermittent at its base.
        EXPECT_EQ(fx.syncLoss + fx.roll + fx.agcPump + fx.chromaUnlock + fx.outlineCollapse + fx.lineTear +
                      fx.stackedCopies + fx.rewindBars + fx.fieldComb + fx.lumaWobble + fx.colorizer + fx.bend +
                      fx.agcInvert,
                  0.0);
        EXPECT_EQ(fx.barsIntermittent, 0.0);
        // 18 shapes + first pick + the second-pick test + (second pick when r < 0.5).
        Mulberry32 ref;
        ref.reseed(seed);
        const int used = 20 + (r[19] < 0.5 ? 1 : 0);
        for (int k = 0; k < used; ++k) ref.next();
        EXPECT_EQ(e.frameRng.next(), ref.next());
    }
}

TEST(PickBreakdown, WalkOrderWithPresetPelkoWeights) {
    // "2 Pelko": total 5.42; intervals in walk order.
    const ParamBlock p = PresetBlock(2);
    CrtEngine e(p, 64, 48, 1, 1);
    const double w[breakdown::count] = {0.35, 0.12, 0.3, 0.25, 0.3, 1, 0.3, 1, 0.5, 0.1, 0.4, 0.8};
    // The intervals below rest on these preset values. If the preset changes, the test stops here
    // instead of reporting thousands of wrong picks.
    for (int b = 0; b < breakdown::count; ++b) ASSERT_EQ(e.control(kWalk[b]), w[b]) << b;
    int seen[breakdown::count] = {};
    for (int s = 0; s < 4000; ++s) {
        e.frameRng.reseed(s);
        GlitchEffect fx;
        const int got = e.pickBreakdown(fx, 1.0, breakdown::none);
        // The scaled draw is reduced by one weight after another until it falls inside one. A draw
        // of 0.3 gives 1.626; the first five weights take away 1.32, and the remaining 0.306 is
        // below the sixth weight, 1, so tear is picked.
        double u = Draws(s, 1)[0] * 5.42;
        int expected = -1;
        for (int b = 0; b < breakdown::count && expected < 0; ++b) {
            if (u < w[b]) expected = b;
            u -= w[b];
        }
        ASSERT_EQ(got, expected) << "seed " << s;
        ++seen[got];
    }
    // "fTear" covers [1.32, 2.32): about 18 %; "fBend" [4.62, 5.42): about 15 %.
    EXPECT_NEAR(seen[breakdown::tear] / 4000.0, 0.1845, 0.02);
    EXPECT_NEAR(seen[breakdown::bend] / 4000.0, 0.1476, 0.02);
}

TEST(PickBreakdown, AmountsAndMembersPerBreakdown) {
    // One weight at a time: the choice is certain, the amount is
    // x * w * (0.5 + 0.5 r') with r' the second draw, extra draws after it.
    struct Case {
        int b;
        // Draws taken after the pick and the amount, such as a sign or a yes/no test.
        int extraDraws;
    };
    const Case cases[] = {
        {breakdown::sync, 1}, {breakdown::roll, 0}, {breakdown::outline, 1}, {breakdown::chroma, 0},
        {breakdown::agc, 1},  {breakdown::tear, 0}, {breakdown::multi, 0},   {breakdown::drop, 0},
        {breakdown::comb, 0}, {breakdown::warp, 0}, {breakdown::colour, 0},  {breakdown::bend, 0},
    };
    // With these two values the amount is 0.4 * (0.5 + 0.5 r'), so it runs from 0.2 up to 0.4.
    const double w = 0.8, x = 0.5;
    for (const Case &c : cases) {
        // The multi case also needs a tear weight, because the tear that comes with it is scaled
        // by that weight. Tear then takes 0.6 of the 1.4 total, so some seeds pick it instead.
        ParamBlock p = Weights({{kWalk[c.b], w}, {row::fTear, c.b == breakdown::multi ? 0.6 : 0.0}});
        // In the tear case the list above names the tear row twice and its second pair sets it to
        // 0, so the weight has to be put back here.
        if (c.b == breakdown::tear) p[row::fTear] = w;
        CrtEngine e(p, 64, 48, 1, 1);
        int checked = 0;
        for (double seed = 1; seed <= 12; ++seed) {
            e.frameRng.reseed(seed);
            GlitchEffect fx;
            fx.lineTear = 0.01;  // "fMulti" only ever raises it
            const int got = e.pickBreakdown(fx, x, breakdown::none);
            if (c.b == breakdown::multi && got == breakdown::tear) continue;  // the tear weight is live there
            ASSERT_EQ(got, c.b);
            ++checked;
            const auto r = Draws(seed, 4);
            const double amount = x * w * (0.5 + 0.5 * r[1]);
            SCOPED_TRACE(testing::Message() << "breakdown " << c.b << " seed " << seed);
            switch (c.b) {
            case breakdown::sync:
                EXPECT_EQ(fx.syncLoss, amount);
                // One draw decides the drift direction and the other sync fields follow the
                // amount. An amount of 0.3 gives a drift of 0.18 either way, a jitter of 0.15 and
                // a wander of 0.18.
                EXPECT_EQ(fx.syncDrift, (r[2] < 0.5 ? -1 : 1) * 0.6 * amount);
                EXPECT_EQ(fx.syncJitter, 0.5 * amount);
                EXPECT_EQ(fx.syncWander, 0.6 * amount);
                break;
            case breakdown::roll:
                EXPECT_EQ(fx.roll, amount);
                EXPECT_EQ(fx.syncWander, 0.6 * amount);
                break;
            case breakdown::outline:
                // The factor runs from 0.7 up to 1.6, so the collapse can exceed the picked
                // amount.
                EXPECT_EQ(fx.outlineCollapse, (0.7 + 0.9 * r[2]) * amount);
                break;
            case breakdown::chroma: EXPECT_EQ(fx.chromaUnlock, amount); break;
            case breakdown::agc:
                EXPECT_EQ(fx.agcPump, amount);
                EXPECT_EQ(fx.agcInvert, r[2] < 0.15 ? amount : 0.0);
                break;
            case breakdown::tear: EXPECT_EQ(fx.lineTear, amount); break;
            case breakdown::multi:
                EXPECT_EQ(fx.stackedCopies, amount);
                // The amount is at least 0.2, so the second term is at least 0.048 and wins over
                // the 0.01 set beforehand.
                EXPECT_EQ(fx.lineTear, std::max(0.01, 0.4 * amount * 0.6));
                break;
            case breakdown::drop: EXPECT_EQ(fx.rewindBars, amount); break;
            case breakdown::comb: EXPECT_EQ(fx.fieldComb, amount); break;
            case breakdown::warp: EXPECT_EQ(fx.lumaWobble, amount); break;
            case breakdown::colour: EXPECT_EQ(fx.colorizer, amount); break;
            case breakdown::bend: EXPECT_EQ(fx.bend, amount); break;
            }
            EXPECT_GE(amount, 0.5 * x * w);
            EXPECT_LT(amount, x * w);
            // Two draws go to the pick and the amount. For sync, with one more, the next number
            // must be r[3].
            EXPECT_EQ(e.frameRng.next(), r[2 + c.extraDraws]) << "draws used";
        }
        // The other cases check all 12 seeds; this limit is for multi, where the seeds that picked
        // tear were skipped.
        EXPECT_GE(checked, 4);
    }
}

TEST(PickBreakdown, NoWeightsChoosesNothing) {
    CrtEngine e(test::QuietParams(), 64, 48, 1, 1);
    e.frameRng.reseed(9);
    GlitchEffect fx;
    EXPECT_EQ(e.pickBreakdown(fx, 1.0, breakdown::none), breakdown::none);
    EXPECT_EQ(e.frameRng.next(), Draws(9, 2)[1]);  // one draw, nothing more
}

// An excluded pick still returns the breakdown it landed on, not none, but it leaves the effect
// alone and takes no amount draw. The 0.3 set beforehand would reveal a write.
TEST(PickBreakdown, ExcludedChoiceChangesNothingAndDrawsOnce) {
    CrtEngine e(Weights({{row::fTear, 1.0}}), 64, 48, 1, 1);
    e.frameRng.reseed(5);
    GlitchEffect fx;
    fx.lineTear = 0.3;
    EXPECT_EQ(e.pickBreakdown(fx, 0.5, breakdown::tear), breakdown::tear);
    EXPECT_EQ(fx.lineTear, 0.3);
    EXPECT_EQ(e.frameRng.next(), Draws(5, 2)[1]);
}

// The tear that comes with multi is multiplied by the tear weight, so a weight of 0 gives nothing
// to raise lineTear with.
TEST(PickBreakdown, MultiWithoutTearWeightLeavesLineTear) {
    CrtEngine e(Weights({{row::fMulti, 1.0}}), 64, 48, 1, 1);
    for (int s = 0; s < 20; ++s) {
        e.frameRng.reseed(s);
        GlitchEffect fx;
        ASSERT_EQ(e.pickBreakdown(fx, 1.0, breakdown::none), breakdown::multi);
        EXPECT_EQ(fx.lineTear, 0.0);
        EXPECT_GT(fx.stackedCopies, 0.0);
    }
}

TEST(RollGlitchEffect, RecipeStatistics) {
    // A single weight w: always that breakdown, amount in [0.5 w, w), the
    // second pick never adds.
    {
        // The second pick can land only on the same breakdown, which is excluded by then, so the
        // range of the first pick stays intact.
        CrtEngine e(Weights({{row::fComb, 0.6}}), 64, 48, 1, 1);
        for (int s = 0; s < 500; ++s) {
            e.frameRng.reseed(s);
            const GlitchEffect fx = e.rollGlitchEffect();
            ASSERT_GE(fx.fieldComb, 0.3);
            ASSERT_LT(fx.fieldComb, 0.6);
        }
    }
    // "fAgc": about 15 % invert, and then agcInvert equals agcPump.
    {
        CrtEngine e(Weights({{row::fAgc, 1.0}}), 64, 48, 1, 1);
        int inverted = 0;
        const int n = 4000;
        for (int s = 0; s < n; ++s) {
            e.frameRng.reseed(s);
            const GlitchEffect fx = e.rollGlitchEffect();
            ASSERT_GT(fx.agcPump, 0.0);
            if (fx.agcInvert != 0) {
                ASSERT_EQ(fx.agcInvert, fx.agcPump);
                ++inverted;
            }
        }
        EXPECT_NEAR(static_cast<double>(inverted) / n, 0.15, 0.02);
    }
    // "fTear" 1 and "fDrop" 1: after a first pick of tear, bars are either
    // absent or a half-scale pick in [0.25, 0.5).
    {
        CrtEngine e(Weights({{row::fTear, 1.0}, {row::fDrop, 1.0}}), 64, 48, 1, 1);
        int withBars = 0, tearFirst = 0;
        for (int s = 0; s < 2000; ++s) {
            e.frameRng.reseed(s);
            const GlitchEffect fx = e.rollGlitchEffect();
            // A full-scale tear is at least 0.5, while a tear from the half-scale second pick
            // stays below 0.5, so this threshold tells which pick came first.
            if (fx.lineTear >= 0.5) {  // tear was the full-scale first pick
                ++tearFirst;
                if (fx.rewindBars != 0) {
                    ++withBars;
                    EXPECT_GE(fx.rewindBars, 0.25);
                    EXPECT_LT(fx.rewindBars, 0.5);
                }
            }
        }
        // The weights are equal, so about 1000 of the 2000 seeds should start with tear. The lower
        // limit keeps the ratio below from resting on a small sample.
        EXPECT_GT(tearFirst, 800);
        EXPECT_NEAR(static_cast<double>(withBars) / tearFirst, 0.25, 0.05);  // half try again, half of those pick bars
    }
}

}  // namespace
}  // namespace pelko
