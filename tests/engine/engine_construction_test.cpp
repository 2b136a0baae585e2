/*
 * Builds CrtEngine from a parameter block and an output size and checks what the constructor
 * leaves behind, without rendering a frame. The block's control values are limited first to finite
 * numbers inside their catalogue ranges, and the line count, together with the width and height,
 * then fixes the raster, the glow size and the buffer lengths. Further tests pin the neutral
 * starting state of the engine and the two sets of glitch effect defaults.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/crt_engine.h"
#include "engine_test_util.h"

namespace pelko {
namespace {

TEST(EngineGeometry, LinesAndSamplesPerLine) {
    struct Case {
        int32_t width, height;
        double lines;
        int32_t L, C, glowW, glowH;
    };
    // Samples per line are lines * 1.15 * width / height, rounded and held between 2 and 4096. For
    // 1920x1080 and 150 lines that is 306.67, so 307. The glow size is half of each count, rounded
    // down: 153 by 75.
    const Case cases[] = {
        {1920, 1080, 150, 150, 307, 153, 75},
        {1920, 1080, 720, 720, 1472, 736, 360},
        {1280, 720, 90, 90, 184, 92, 45},
        {3840, 2160, 400, 400, 818, 409, 200},
        {960, 540, 150, 150, 307, 153, 75},  // half resolution: same raster
        {100, 100, 90, 90, 103, 51, 45},     // only in the written order: 90 * 1.15 is just below 103.5
        {100, 100, 91, 91, 105, 52, 45},
        {10000, 100, 720, 720, 4096, 2048, 360},  // cap
        {1, 1000, 90, 90, 2, 1, 45},              // floor
        {100, 100, 90.49, 90, 103, 51, 45},       // "lines" rounds half up
        {100, 100, 90.5, 91, 105, 52, 45},
        {2000000000, 1, 720, 720, 4096, 2048, 360},  // no overflow on the way to the cap
    };
    for (const Case &c : cases) {
        ParamBlock p = test::QuietParams();
        p[row::lines] = c.lines;
        const CrtEngine e(p, c.width, c.height, 1.0f, 1.0f);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " lines " << c.lines);
        EXPECT_EQ(e.lineCount, c.L);
        EXPECT_EQ(e.samplesPerLine, c.C);
        EXPECT_EQ(e.glowWidth, c.glowW);
        EXPECT_EQ(e.glowHeight, c.glowH);
        EXPECT_EQ(e.lineRecords.size(), static_cast<size_t>(c.L));
        // Three floats per sample. At 150 lines of 307 samples that makes 138150 floats in each of
        // the two phosphor buffers.
        EXPECT_EQ(e.phosphor[0].size(), static_cast<size_t>(c.L) * static_cast<size_t>(c.C) * 3u);
        EXPECT_EQ(e.phosphor[1].size(), e.phosphor[0].size());
    }
}

TEST(EngineControls, NonFiniteAndOutOfRangeValuesAreLimited) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        int row;
        double given, expected;
    };
    // Values that are not finite fall back to the row's minimum, and that includes plus infinity:
    // lines becomes 90, not 720. Finite values go to the nearer limit, so gLen 100 becomes 48 and
    // gSens 0 becomes 0.02. Values inside the range pass unrounded, as seed 998.5 shows.
    const Case cases[] = {
        {row::lines, nan, 90},  {row::seed, nan, 0},     {row::zoom, nan, 0.7},   {row::lines, inf, 90},
        {row::lift, -inf, -0.3}, {row::gLen, 100, 48},   {row::gSens, 0, 0.02},   {row::cdelay, -5, -4},
        {row::gAmt, 0.5, 0.5},  {row::seed, 998.5, 998.5}, {row::exp, 0, 0.5},   {row::noise, 0.7, 0.5},
    };
    for (const Case &c : cases) {
        ParamBlock p = test::QuietParams();
        p[c.row] = c.given;
        const CrtEngine e(p, 64, 48, 1.0f, 1.0f);
        EXPECT_EQ(e.control(c.row), c.expected) << ControlCatalogue[c.row].key << " given " << c.given;
    }
}

TEST(EngineControls, EveryRowEndsInsideItsRange) {
    ParamBlock p;
    // Spreads too large, too small and NaN over the rows in turn, so neighbouring rows get
    // different kinds of bad input.
    for (int r = 0; r < kControlCount; ++r) p[r] = (r % 3 == 0) ? 1e9 : (r % 3 == 1 ? -1e9 : std::nan(""));
    const CrtEngine e(p, 64, 48, 1.0f, 1.0f);
    for (int r = 0; r < kControlCount; ++r) {
        // A NaN that slipped through would fail here as well, because comparisons with NaN are
        // false.
        EXPECT_GE(e.control(r), ControlCatalogue[r].min) << ControlCatalogue[r].key;
        EXPECT_LE(e.control(r), ControlCatalogue[r].max) << ControlCatalogue[r].key;
    }
}

TEST(EngineState, AfterConstruction) {
    const CrtEngine e(test::QuietParams(), 320, 240, 2.0f, 2.0f);
    EXPECT_EQ(e.pixelScaleX, 2.0f);
    EXPECT_EQ(e.outWidth, 320);
    // Gains and strengths start at 1, which leaves a product unchanged, while offsets such as
    // bandStart start at 0.
    EXPECT_EQ(e.drift, 1.0);
    EXPECT_EQ(e.bandSpan, 2.0f);
    EXPECT_EQ(e.bandStart, 0.0f);
    EXPECT_FALSE(e.activeGlitch.active);
    EXPECT_EQ(e.activeGlitch.strength, 1.0);
    EXPECT_EQ(e.activeGlitch.effect.bendCount, 1.0);
    EXPECT_EQ(e.signalState.lumaGain, 1.0);
    EXPECT_TRUE(e.signalState.syncLocked);
    EXPECT_TRUE(e.frameRng.seedPending);
    EXPECT_EQ(e.phosphorIndex, 0);
    EXPECT_EQ(e.glitchObserver, nullptr);
    // The assertion is fatal so that a wrongly filled buffer reports its first bad value and not
    // one failure per float.
    for (const auto &buf : e.phosphor)
        for (float v : buf) ASSERT_EQ(v, 0.0f);
    for (const LineRecord &r : e.lineRecords) ASSERT_EQ(r.gain, 0.0f);
}

// Base has no bars, while Bars turns on three of them with their own height and speed. bendPos is
// checked on both, because Bars has to keep the 0.5 that Base holds and not drop it to zero.
TEST(GlitchEffectDefaults, BaseAndBars) {
    const GlitchEffect base = GlitchEffect::Base();
    const GlitchEffect bars = GlitchEffect::Bars();
    EXPECT_EQ(base.bendCount, 1.0);
    EXPECT_EQ(base.bendSign, 1.0);
    EXPECT_EQ(base.bendPos, 0.5);
    EXPECT_EQ(base.barCount, 0.0);
    EXPECT_EQ(bars.flashWidth, 0.02);
    EXPECT_EQ(bars.waveCycles, 1.0);
    EXPECT_EQ(bars.copyCount, 1.0);
    EXPECT_EQ(bars.barCount, 3.0);
    EXPECT_EQ(bars.barHeight, 0.025);
    EXPECT_EQ(bars.barSpeed, -0.003);
    EXPECT_EQ(bars.barsIntermittent, 1.0);
    EXPECT_EQ(bars.rewindBars, 0.0);
    EXPECT_EQ(bars.bendPos, 0.5);
}

}  // namespace
}  // namespace pelko
