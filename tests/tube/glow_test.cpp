#include "tube/glow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/band_runners.h"

namespace pelko {
namespace {

// 160 x 120 output at 90 lines: a 90 x 138 phosphor and a 69 x 45 glow grid.
CrtEngine GlowEngine(double bloom, double bloomW, double gain, double lift) {
    ParamBlock p = PresetBlock(2);
    p[row::lines] = 90;
    p[row::bloom] = bloom;
    p[row::bloomW] = bloomW;
    p[row::gain] = gain;
    p[row::lift] = lift;
    CrtEngine e(p, 160, 120, 1.0f, 1.0f);
    EXPECT_EQ(e.glowWidth, 69);
    EXPECT_EQ(e.glowHeight, 45);
    return e;
}

struct UniformCase {
    const char *name;
    float phosphor;
    double gain, lift;
    float glow;  // every cell: the square root of the light
};

class UniformGlow : public testing::TestWithParam<UniformCase> {};

// Edge taps clamp to the border and still count, so a uniform phosphor gives
// a uniform glow of the same light.
TEST_P(UniformGlow, GivesTheSameLightEverywhere) {
    const UniformCase &c = GetParam();
    CrtEngine e = GlowEngine(1.0, 2.0, c.gain, c.lift);
    std::fill(e.phosphor[0].begin(), e.phosphor[0].end(), c.phosphor);
    buildGlow(e.glowImage, e.glowScratch, e, e.phosphorLatest(), test::SerialRunner());
    ASSERT_EQ(e.glowImage.size(), 69u * 45u * 3u);
    for (size_t i = 0; i < e.glowImage.size(); ++i) ASSERT_NEAR(e.glowImage[i], c.glow, 1e-6f) << "value " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UniformGlow,
    testing::Values(UniformCase{"White", 1.0f, 1.0, 0.0, 1.0f}, UniformCase{"Black", 0.0f, 1.0, 0.0, 0.0f},
                    UniformCase{"MidGreyIsSquareRootOfLight", 0.5f, 1.0, 0.0, std::sqrt(std::pow(0.5f, 2.4f))},
                    UniformCase{"ContrastSaturates", 0.5f, 2.5, 0.0, 1.0f},
                    UniformCase{"BelowBlackGivesNothing", 0.2f, 0.5, -0.3, 0.0f}),
    [](const testing::TestParamInfo<UniformCase> &info) { return info.param.name; });

TEST(Glow, OffLeavesTheGlowImageEmpty) {
    CrtEngine e = GlowEngine(1.0, 2.0, 1.0, 0.0);
    std::fill(e.phosphor[0].begin(), e.phosphor[0].end(), 1.0f);
    buildGlow(e.glowImage, e.glowScratch, e, e.phosphorLatest(), test::SerialRunner());
    ASSERT_FALSE(e.glowImage.empty());
    e.controls[row::bloom] = 0.0;
    int calls = 0;
    buildGlow(e.glowImage, e.glowScratch, e, e.phosphorLatest(), [&calls](int32_t, const BandJob &) { ++calls; });
    EXPECT_TRUE(e.glowImage.empty());
    EXPECT_EQ(calls, 0);
}

struct ReachCase {
    double bloomW;
    int reach;  // glow rows lit on each side of the lit one
};

// One lit phosphor line (row 45) reaches glow row 22 only in the horizontal
// pass; the vertical taps, bloomW glow rows apart, spread it about 6 * bloomW
// rows each way (plus the blend between rows) and no further.
TEST(Glow, VerticalReachFollowsTheTapSpacing) {
    for (const ReachCase c : {ReachCase{0.5, 3}, ReachCase{1.0, 6}, ReachCase{0.75, 5}}) {
        CrtEngine e = GlowEngine(1.0, c.bloomW, 1.0, 0.0);
        const size_t rowFloats = static_cast<size_t>(e.samplesPerLine) * 3;
        std::fill(e.phosphor[0].begin() + 45 * rowFloats, e.phosphor[0].begin() + 46 * rowFloats, 1.0f);
        buildGlow(e.glowImage, e.glowScratch, e, e.phosphorLatest(), test::SerialRunner());
        for (int a = 0; a < e.glowHeight; ++a) {
            const float v = e.glowImage[(static_cast<size_t>(a) * e.glowWidth + 30) * 3 + 1];
            if (std::abs(a - 22) <= c.reach)
                EXPECT_GT(v, 0.0f) << "bloomW " << c.bloomW << " glow row " << a;
            else
                EXPECT_EQ(v, 0.0f) << "bloomW " << c.bloomW << " glow row " << a;
        }
        // The spread is symmetric about the lit row.
        for (int d = 1; d <= c.reach; ++d) {
            const float above = e.glowImage[(static_cast<size_t>(22 - d) * e.glowWidth + 30) * 3 + 1];
            const float below = e.glowImage[(static_cast<size_t>(22 + d) * e.glowWidth + 30) * 3 + 1];
            EXPECT_NEAR(above, below, 1e-6f) << "bloomW " << c.bloomW << " distance " << d;
        }
    }
}

TEST(Glow, BandOrderGivesIdenticalBits) {
    CrtEngine base = GlowEngine(1.2, 1.7, 1.3, -0.1);
    for (size_t i = 0; i < base.phosphor[0].size(); ++i)
        base.phosphor[0][i] = 0.5f + 0.5f * std::sin(0.37f * static_cast<float>(i % 977) + static_cast<float>(i / 4001));
    CrtEngine serial = base;
    buildGlow(serial.glowImage, serial.glowScratch, serial, serial.phosphorLatest(), test::SerialRunner());
    for (uint32_t seed : {1u, 2u, 3u}) {
        CrtEngine threaded = base;
        buildGlow(threaded.glowImage, threaded.glowScratch, threaded, threaded.phosphorLatest(),
                  test::ShuffledRunner(4, seed));
        ASSERT_EQ(threaded.glowImage.size(), serial.glowImage.size());
        EXPECT_EQ(std::memcmp(threaded.glowImage.data(), serial.glowImage.data(), serial.glowImage.size() * sizeof(float)), 0)
            << "seed " << seed;
    }
}

}  // namespace
}  // namespace pelko
