/*
 * Holds the seeded generator, and the noise computed from a seed or a frame number, to fixed
 * expected values. The tests go up in layers: the raw draws and the integer state behind them,
 * then the drift curve fed by hashUnit, then hum position and grain time, which take a frame
 * number alone. The last test steps a small CrtEngine once and checks that it arrives at matching
 * seeds and noise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/crt_engine.h"
#include "engine/noise.h"
#include "engine/random.h"
#include "engine_test_util.h"

namespace pelko {
namespace {

using test::Draws;

TEST(Mulberry32, KnownDrawsAfterReseed) {
    struct Case {
        double seed;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {0, {0.26642920868471265, 0.0003297457005828619}},
        // "seed" 4 at frame 100: the per-frame stream and the flicker hash.
        {31776, {0.9241128461435437, 0.3978591663762927, 0.4750522223766893}},
        {5352, {0.21966101066209376, 0.8058353886008263}},
    };
    for (const Case &c : cases) {
        const auto got = Draws(c.seed, static_cast<int>(c.expected.size()));
        for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], c.expected[k]) << "seed " << c.seed << " draw " << k;
    }
}

// A draw adds 1831565813 to the state: seed 0 gives that number itself, and the second draw gives
// twice it, 3663131626, still below 2^32.
TEST(Mulberry32, StateStepsAfterTheFirstDraw) {
    Mulberry32 g;
    g.reseed(0);
    g.next();
    EXPECT_EQ(g.state, 1831565813u);
    g.next();
    EXPECT_EQ(g.state, 3663131626u);
}

// The step is added in floating point before the conversion: -0.7 gives 1831565812.3 and so
// 1831565812, where truncating the seed first would give 1831565813. A NaN or infinite seed turns
// the whole sum into 0, not just the seed.
TEST(Mulberry32, SeedConversion) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seed;
        uint32_t state;  // after the first draw
    };
    const Case cases[] = {
        {-1831565814.0, 4294967295u},   // t = -1 wraps to the top
        {0.7, 1831565813u},             // seed plus step is truncated
        {0.2, 1831565813u},
        {-0.7, 1831565812u},            // toward zero, not down
        {std::nan(""), 0u},
        {inf, 0u},
        {-inf, 0u},
        {4294967296.0 * 3 + 5, 1831565818u},  // reduced modulo 2^32
        {-4294967296.0 * 1e6, 1831565813u},    // huge negative multiple of 2^32
    };
    for (const Case &c : cases) {
        Mulberry32 g;
        g.reseed(c.seed);
        g.next();
        EXPECT_EQ(g.state, c.state) << "seed " << c.seed;
    }
}

TEST(Mulberry32, NonFiniteSeedStepsOnFromZero) {
    Mulberry32 g;
    g.reseed(std::nan(""));
    g.next();
    g.next();
    EXPECT_EQ(g.state, 1831565813u);
}

TEST(Mulberry32, ReseedRestartsTheSequence) {
    Mulberry32 a, b;
    a.reseed(123.0);
    b.reseed(123.0);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(a.next(), b.next());
    a.reseed(123.0);
    EXPECT_EQ(a.next(), hashUnit(123.0));
}

// Frame 10 shows that clipping comes after interpolation: the knot at frame 20 is 0.2605 * 2.6 -
// 0.8 = -0.1227, and halfway to it from 0.4064 lies 0.1419. Clipping the knot first would give
// 0.2032.
TEST(Noise, DriftWorkedExamples) {
    EXPECT_EQ(DriftAt(4, 0), 0.40636432776227593);
    EXPECT_EQ(DriftAt(4, 10), 0.1418549669906497);
    EXPECT_EQ(DriftAt(4, 20), 0.0);
    EXPECT_EQ(hashUnit(4 * 53 + 1), 0.26051754085347056);  // the knot at frame 20, below 0.8 / 2.6
}

TEST(Noise, DriftAtKnotsIsTheClippedKnotValue) {
    for (double seed : {0.0, 4.0, 17.5, 999.0}) {
        for (int32_t j : {-60, -40, -20, 0, 20, 40, 200}) {
            // The frames listed are multiples of 20, so this integer division is exact for the
            // negative ones too.
            const double knot = std::max(0.0, hashUnit(seed * 53 + j / 20) * 2.6 - 0.8);
            EXPECT_EQ(DriftAt(seed, j), knot) << "seed " << seed << " frame " << j;
        }
    }
}

TEST(Noise, DriftIsContinuousAcrossZeroAndNegativeFrames) {
    // Between knots the value is linear, so neighbouring frames differ by at
    // most 2.6 / 20; negative frames use knot -1 for -20 .. -1.
    for (double seed : {0.0, 4.0, 3.25}) {
        for (int32_t j = -100; j < 100; ++j) {
            const double a = DriftAt(seed, j), b = DriftAt(seed, j + 1);
            EXPECT_GE(a, 0.0);
            EXPECT_LE(std::fabs(a - b), 2.6 / 20 + 1e-12) << "seed " << seed << " frame " << j;
        }
        const double mid = (std::max(0.0, hashUnit(seed * 53 - 1) * 2.6 - 0.8));
        EXPECT_EQ(DriftAt(seed, -20), mid);
    }
}

// The position climbs 0.013 a frame from -0.15 and starts again after 100 frames. Frame -1 gives
// -0.163 and not 1.137: negative frames run below the start instead of wrapping to the end.
TEST(Noise, HumPos) {
    const struct {
        int32_t frame;
        double pos;
    } cases[] = {{0, -0.15}, {50, 0.5}, {99, 1.137}, {100, -0.15}, {-1, -0.163}, {-100, -0.15}};
    for (const auto &c : cases) EXPECT_NEAR(HumPosAt(c.frame), c.pos, 1e-12) << "frame " << c.frame;
}

TEST(Noise, GrainTimeRepeatsEvery997Frames) {
    EXPECT_EQ(GrainTimeAt(0), 0.0f);
    EXPECT_EQ(GrainTimeAt(10), static_cast<float>(10 * 0.37));
    EXPECT_EQ(GrainTimeAt(997 + 10), GrainTimeAt(10));
    EXPECT_LT(GrainTimeAt(-10), 0.0f);  // fmod keeps the sign
}

// 31776 also heads a row of the draws table above, which ties the engine's stream for this frame
// to known numbers.
TEST(FrameSeeds, SeedFourAtFrameHundred) {
    ParamBlock p = test::QuietParams();
    p[row::seed] = 4;
    CrtEngine e(p, 64, 48, 1, 1);
    e.stepGlitch(100, nullptr, false, false, false);
    EXPECT_EQ(e.frameRng.seedValue, 31776.0);
    EXPECT_EQ(e.lineSeed, 422021.0);
    EXPECT_EQ(e.frameIndex, 100);
    EXPECT_NEAR(e.humPos, -0.15, 1e-12);
    EXPECT_EQ(e.drift, DriftAt(4, 100));
}

}  // namespace
}  // namespace pelko
