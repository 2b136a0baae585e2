/*
 * Checks how a tube picture is composed, from single-pixel formulas up to whole output buffers
 * written in bands. A test typically fills a ParamBlock, builds a CrtEngine from it, sets light in
 * its phosphor or changes its fields, and then derives the TubeConstants that the pixel functions
 * read. That order matters, because both the constants and the glow image are computed from the
 * engine's state at that moment. The later tests wrap an output buffer in a World, run a TubeJob
 * over it and compare the result with composeRow, a serial run or the plain vector level.
 */
#include "tube/compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/fmath.h"
#include "pixels/world_reader.h"
#include "support/alloc_counter.h"
#include "support/band_runners.h"
#include "tube/glow.h"


namespace pelko {
namespace {

// The plainest tube: face fills the frame, no stripes, no glow, no scan band,
// no grain, no vignette, no tint, no bleed, no black floor.
ParamBlock PlainParams() {
    // Rows not set below, among them scan and exp, keep the values of preset 1, so a test that
    // depends on one of those must set it itself.
    ParamBlock p = PresetBlock(1);
    p[row::lines] = 90;
    p[row::zoom] = 1.0;
    p[row::hsize] = 1.0;
    p[row::curve] = 0.0;
    p[row::gain] = 1.0;
    p[row::lift] = 0.0;
    p[row::conv] = 0.0;
    p[row::mask] = 0.0;
    p[row::bloom] = 0.0;
    p[row::bleed] = 0.0;
    p[row::cool] = 0.0;
    p[row::black] = 0.0;
    p[row::vig] = 0.0;
    p[row::sliceGlow] = 0.0;
    p[row::moire] = 0.0;
    p[row::teal] = 0.0;
    p[row::lineKeep] = 0.0;
    p[row::grain] = 0.0;
    return p;
}

// Phosphor row (from the top) and sample of a value.
float &Phosphor(CrtEngine &e, int32_t row, int32_t sample, int c) {
    // Channels are interleaved, three floats to a sample. The cast comes before the multiplication
    // so that the product is not formed in 32-bit int. Line k from the bottom is row lineCount - 1
    // - k here.
    return e.phosphor[e.phosphorIndex][(static_cast<size_t>(row) * e.samplesPerLine + sample) * 3 + c];
}

struct FloorCase {
    double black, teal;
    float r, g, b;
};

// A black tube pixel without grain shows exactly the (teal-tinted) black floor.
TEST(CameraResponse, BlackTubeShowsTheBlackFloor) {
    // Expected values are black times a factor per channel, blended linearly by teal from (1.04,
    // 1, 0.96) at 0 to (0.35, 0.9, 1.2) at 1. Teal 0.5 therefore gives the means 0.695, 0.95 and
    // 1.08.
    const FloorCase cases[] = {{0.065, 1.0, 0.02275f, 0.0585f, 0.078f},
                               {0.065, 0.0, 0.065f * 1.04f, 0.065f, 0.065f * 0.96f},
                               {0.2, 0.5, 0.2f * 0.695f, 0.2f * 0.95f, 0.2f * 1.08f}};
    for (const FloorCase &c : cases) {
        ParamBlock p = PlainParams();
        p[row::black] = c.black;
        p[row::teal] = c.teal;
        // Vignette and line darkening are switched on, and the position below is off centre and
        // between lines, to show that neither dims the floor: they act on the picture's light,
        // which is zero here.
        p[row::vig] = 0.7;
        p[row::lineKeep] = 1.0;
        const CrtEngine e(p, 64, 48, 1.0f, 1.0f);
        const TubeConstants k = MakeTubeConstants(e);
        const float tube[3] = {0.0f, 0.0f, 0.0f};
        float out[3];
        CameraResponse(k, tube, 0.3f, -0.2f, 0.4f, 10.5f, 20.5f, out);
        EXPECT_NEAR(out[0], c.r, 1e-6f) << "black " << c.black << " teal " << c.teal;
        EXPECT_NEAR(out[1], c.g, 1e-6f) << "black " << c.black << " teal " << c.teal;
        EXPECT_NEAR(out[2], c.b, 1e-6f) << "black " << c.black << " teal " << c.teal;
    }
}

// Dividing by the on-line value cancels the common level of 0.97, so the second check sees the
// darkening alone: halfway between lines white falls to about 0.97 * 0.105 = 0.102.
TEST(CameraResponse, LinesInWhitesDarkenBetweenLines) {
    ParamBlock p = PlainParams();
    p[row::lineKeep] = 1.0;
    p[row::exp] = 10.0;
    const CrtEngine e(p, 64, 48, 1.0f, 1.0f);
    const TubeConstants k = MakeTubeConstants(e);
    const float white[3] = {1.0f, 1.0f, 1.0f};
    float onLine[3];
    float between[3];
    CameraResponse(k, white, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f, onLine);
    CameraResponse(k, white, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, between);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(onLine[c], 0.97f, 1e-4f);
        EXPECT_NEAR(between[c] / onLine[c], std::exp(-2.25f), 1e-5f);  // about 0.105
    }
}

// Positions run from -1 to 1 across the frame, so (1, -1) is a corner, where vignette 1 removes
// the picture's light entirely even for a white tube.
TEST(CameraResponse, VignetteCornerShowsOnlyTheFloor) {
    ParamBlock p = PlainParams();
    p[row::vig] = 1.0;
    p[row::black] = 0.1;
    const CrtEngine e(p, 64, 48, 1.0f, 1.0f);
    const TubeConstants k = MakeTubeConstants(e);
    const float white[3] = {1.0f, 1.0f, 1.0f};
    float out[3];
    CameraResponse(k, white, 1.0f, -1.0f, 0.0f, 0.5f, 0.5f, out);
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(out[c], k.blackFloor[c]);
}

TEST(CameraResponse, FullBleedMakesThePictureGrey) {
    ParamBlock p = PlainParams();
    p[row::bleed] = 1.0;  // above the catalogue's 0.6: limited by the engine
    const CrtEngine e(p, 64, 48, 1.0f, 1.0f);
    ASSERT_DOUBLE_EQ(e.control(row::bleed), 0.6);
    TubeConstants k = MakeTubeConstants(e);
    k.bleed = 1.0f;  // the formula itself allows full bleed
    const float red[3] = {0.8f, 0.0f, 0.1f};
    float out[3];
    CameraResponse(k, red, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f, out);
    EXPECT_GT(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], out[0]);
    EXPECT_FLOAT_EQ(out[2], out[0]);
}

TEST(CameraResponse, GrainIsOneValuePerPixelSharedByTheChannels) {
    ParamBlock p = PlainParams();
    p[row::grain] = 0.1;
    // The floor leaves room for negative grain: with teal 0 its lowest channel is 0.096, and grain
    // stays within 0.05 either way, so no sum falls below zero, where a clamp could make the
    // channels differ.
    p[row::black] = 0.1;
    const CrtEngine e(p, 64, 48, 1.0f, 1.0f);
    const TubeConstants k = MakeTubeConstants(e);
    const float black[3] = {0.0f, 0.0f, 0.0f};
    float first[3];
    float second[3];
    CameraResponse(k, black, 0.0f, 0.0f, 0.0f, 3.5f, 7.5f, first);
    CameraResponse(k, black, 0.0f, 0.0f, 0.0f, 4.5f, 7.5f, second);
    const float grain = first[0] - k.blackFloor[0];
    EXPECT_NEAR(first[1] - k.blackFloor[1], grain, 1e-6f);
    EXPECT_NEAR(first[2] - k.blackFloor[2], grain, 1e-6f);
    EXPECT_LE(std::abs(grain), 0.05f);
    EXPECT_NE(second[0], first[0]);
}

struct BandCase {
    const char *name;
    float bandSpan;
    double sliceGlow, moire;
    float v;
    float expected;  // every channel; < 0: darker than 1
};

class ScanBand : public testing::TestWithParam<BandCase> {};

TEST_P(ScanBand, Gains) {
    const BandCase &c = GetParam();
    ParamBlock p = PlainParams();
    p[row::sliceGlow] = c.sliceGlow;
    p[row::moire] = c.moire;
    CrtEngine e(p, 64, 48, 1.0f, 1.0f);
    // ScanBandGains reads the band from the constants, so both fields must be set before
    // MakeTubeConstants. A point at v = 0.1 is 0.9 below the top, 0.7 past the start and so beyond
    // a span of 0.5; a span of 2 exceeds the face and means no band.
    e.bandStart = 0.2f;
    e.bandSpan = c.bandSpan;
    const TubeConstants k = MakeTubeConstants(e);
    float g[3];
    ScanBandGains(k, 0.37f, c.v, 100.5f, 40.5f, g);
    for (int ch = 0; ch < 3; ++ch) {
        if (c.expected < 0.0f)
            EXPECT_LT(g[ch], 1.0f) << "channel " << ch;
        else
            EXPECT_NEAR(g[ch], c.expected, 1e-5f) << "channel " << ch;
    }
}

// A band starting at 0.2 below the top with height 0.5: v = 0.55 lies in its
// body (0.25 below its start), v = 0.1 outside it.
INSTANTIATE_TEST_SUITE_P(Cases, ScanBand,
                         testing::Values(BandCase{"NoBandIgnoresContrastAndMoire", 2.0f, 0.8, 1.0, 0.55f, 1.0f},
                                         BandCase{"BandWithoutContrastOrMoire", 0.5f, 0.0, 0.0, 0.1f, 1.0f},
                                         BandCase{"InsideTheBody", 0.5f, 0.8, 0.0, 0.55f, 2.2f},
                                         BandCase{"OutsideIsDarker", 0.5f, 0.8, 0.0, 0.1f, -1.0f}),
                         [](const testing::TestParamInfo<BandCase> &info) { return info.param.name; });

// Pixel centres sit at half steps. In a 101 x 57 frame pixel (50, 28) gives 50.5 / 101 and 28.5 /
// 57, both exactly 0.5, and curvature must leave the centre where it is, hence the exact
// comparison.
TEST(TubeFace, CentreOfAnOddFrameIsTheCentreOfTheFace) {
    for (double curve : {0.0, 0.3}) {
        ParamBlock p = PlainParams();
        p[row::curve] = curve;
        const CrtEngine e(p, 101, 57, 1.0f, 1.0f);
        const TubeConstants k = MakeTubeConstants(e);
        const FacePoint centre = FacePosition(e, k, 50, 28);
        EXPECT_EQ(centre.u, 0.5f) << "curve " << curve;
        EXPECT_EQ(centre.v, 0.5f) << "curve " << curve;
    }
    const CrtEngine e(PlainParams(), 100, 50, 1.0f, 1.0f);
    const TubeConstants k = MakeTubeConstants(e);
    // Output rows count down while v counts up: the top-left pixel of 100 x 50 has u = 0.5 / 100 =
    // 0.005 and v = 1 - 0.5 / 50 = 0.99.
    const FacePoint topLeft = FacePosition(e, k, 0, 0);
    EXPECT_NEAR(topLeft.u, 0.005f, 1e-6f);
    EXPECT_NEAR(topLeft.v, 0.99f, 1e-6f);
}

TEST(TubeFace, EdgesOfFaceAndGlow) {
    EXPECT_EQ(FaceEdge(0.5f, 0.5f), 1.0f);
    EXPECT_EQ(FaceEdge(-0.01f, 0.5f), 0.0f);
    EXPECT_NEAR(FaceEdge(0.002f, 0.5f), 0.5f, 1e-5f);
    EXPECT_EQ(FaceEdge(0.5f, 1.2f), 0.0f);
    // The glow's edge is a smoothstep 0.035 wide that starts 0.025 outside the face. A point 0.01
    // outside is 0.015 along it, so s = 0.4286 and the result is 0.394; 0.03 outside lies before
    // the start and gets nothing.
    const float s = 0.015f / 0.035f;
    EXPECT_NEAR(GlowEdge(-0.01f, 0.5f), s * s * (3 - 2 * s), 1e-5f);  // about 0.39
    EXPECT_EQ(GlowEdge(-0.03f, 0.5f), 0.0f);
}

// Phosphor rows are counted from the top, lines from the bottom.
TEST(PhosphorLine, ReadsClampedLinesAndShiftsBlue) {
    ParamBlock p = PlainParams();
    p[row::conv] = 3.0;
    CrtEngine e(p, 160, 120, 1.0f, 1.0f);
    const int32_t L = e.lineCount;
    const int32_t C = e.samplesPerLine;
    // The values encode where they were read: 0.5 marks the bottom line and 0.25 the others, while
    // 0.002 per sample tells the column.
    for (int32_t r = 0; r < L; ++r)
        for (int32_t s = 0; s < C; ++s)
            for (int c = 0; c < 3; ++c) Phosphor(e, r, s, c) = (r == L - 1 ? 0.5f : 0.25f) + 0.002f * static_cast<float>(s);
    const TubeConstants k = MakeTubeConstants(e);
    const float u = (40.0f + 0.5f) / static_cast<float>(C);  // sample 40
    for (int32_t line : {-1, 0}) {
        float rgb[3];
        samplePhosphorLine(e, k, u, line, rgb);
        EXPECT_NEAR(rgb[0], std::pow(0.5f + 0.08f, 2.4f), 1e-5f) << "line " << line;
        EXPECT_NEAR(rgb[2], std::pow(0.5f + 0.086f, 2.4f), 1e-5f) << "line " << line;  // three samples right
    }
    float top[3];
    samplePhosphorLine(e, k, u, L + 5, top);
    EXPECT_NEAR(top[1], std::pow(0.25f + 0.08f, 2.4f), 1e-5f);
    float outside[3];
    samplePhosphorLine(e, k, -3.0f, 0, outside);
    EXPECT_NEAR(outside[0], std::pow(0.5f, 2.4f), 1e-6f);
    samplePhosphorLine(e, k, 9.0f, 0, outside);
    EXPECT_NEAR(outside[2], std::pow(0.5f + 0.002f * static_cast<float>(C - 1), 2.4f), 1e-5f);
}

TEST(PhosphorLine, TubeSaturatesBeforeThePowerLaw) {
    const struct {
        double gain, lift;
        float level, light;
    } cases[] = {{0.5, -0.3, 0.4f, 0.0f}, {2.5, 0.3, 0.6f, 1.0f}, {2.0, 0.1, 0.2f, std::pow(0.5f, 2.4f)}};
    for (const auto &c : cases) {
        ParamBlock p = PlainParams();
        p[row::gain] = c.gain;
        p[row::lift] = c.lift;
        CrtEngine e(p, 160, 120, 1.0f, 1.0f);
        std::fill(e.phosphor[0].begin(), e.phosphor[0].end(), c.level);
        float rgb[3];
        samplePhosphorLine(e, MakeTubeConstants(e), 0.5f, 10, rgb);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(rgb[ch], c.light, 1e-6f) << "gain " << c.gain;
    }
}

// Bottom line k = 0 at light a, line 1 at light b.
CrtEngine TwoLineEngine(double scan, double mask, double maskC, float a, float b) {
    ParamBlock p = PlainParams();
    p[row::scan] = scan;
    p[row::mask] = mask;
    p[row::maskC] = maskC;
    p[row::pitch] = 4.0;
    CrtEngine e(p, 160, 120, 1.0f, 1.0f);
    const int32_t L = e.lineCount;
    for (int32_t s = 0; s < e.samplesPerLine; ++s)
        for (int c = 0; c < 3; ++c) {
            Phosphor(e, L - 1, s, c) = std::pow(a, 1.0f / 2.4f);
            Phosphor(e, L - 2, s, c) = std::pow(b, 1.0f / 2.4f);
        }
    return e;
}

// The light is a + (b - a) * f, so f = 0.25 gives 0.3. The last two calls halve that to 0.15, once
// through the face edge and once through the band gains, showing that both act as plain factors.
TEST(TubePixel, WithoutScanlinesInterpolatesTheTwoLines) {
    const CrtEngine e = TwoLineEngine(0.0, 0.0, 0.0, 0.2f, 0.6f);
    const TubeConstants k = MakeTubeConstants(e);
    const float ones[3] = {1.0f, 1.0f, 1.0f};
    for (float f : {0.0f, 0.25f, 0.9f}) {
        float t[3];
        tubePixel(e, k, 0.5f, 0.0f, 0, f, 3.0f, 1.0f, ones, t);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(t[c], 0.2f + 0.4f * f, 1e-5f) << "f " << f;
    }
    float t[3];
    const float half[3] = {0.5f, 0.5f, 0.5f};
    tubePixel(e, k, 0.5f, 0.0f, 0, 0.25f, 3.0f, 0.5f, ones, t);  // face edge
    EXPECT_NEAR(t[0], 0.5f * 0.3f, 1e-5f);
    tubePixel(e, k, 0.5f, 0.0f, 0, 0.25f, 3.0f, 1.0f, half, t);  // scan-band gains
    EXPECT_NEAR(t[1], 0.5f * 0.3f, 1e-5f);
}

TEST(TubePixel, BeamSpotOnTheLine) {
    const CrtEngine e = TwoLineEngine(1.0, 0.0, 0.0, 0.5f, 0.0f);
    const TubeConstants k = MakeTubeConstants(e);
    const float ones[3] = {1.0f, 1.0f, 1.0f};
    float t[3];
    tubePixel(e, k, 0.5f, 0.0f, 0, 0.0f, 3.0f, 1.0f, ones, t);  // f = 0: full weight on line k, none from k + 1
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(t[c], 1.15f * 0.5f, 1e-5f);
    tubePixel(e, k, 0.5f, 0.0f, 0, 0.5f, 3.0f, 1.0f, ones, t);  // halfway: the spot has faded
    EXPECT_LT(t[0], 0.5f * 0.5f);
}

TEST(TubePixel, PhosphorStripes) {
    const float ones[3] = {1.0f, 1.0f, 1.0f};
    // pitch 4: xPix 0 is a stripe gap, xPix 2 the stripe centre.
    {
        // Both lines have the same light, so the blend between them is 0.3 whatever f is, and the
        // stripes alone change the result: zero in the gap, 0.6 at the centre.
        const CrtEngine e = TwoLineEngine(0.0, 1.0, 0.0, 0.3f, 0.3f);
        const TubeConstants k = MakeTubeConstants(e);
        float gap[3];
        float centre[3];
        tubePixel(e, k, 0.5f, 0.0f, 0, 0.5f, 0.0f, 1.0f, ones, gap);
        tubePixel(e, k, 0.5f, 0.0f, 0, 0.5f, 2.0f, 1.0f, ones, centre);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(gap[c], 0.0f, 1e-5f);
            EXPECT_NEAR(centre[c], 2.0f * 0.3f, 1e-4f);
        }
    }
    {
        // maskC 1 gives each channel a stripe pattern of its own. With pitch 4 the others are
        // shifted by 4 / 3 pixels, so at xPix 0 red is in its gap while green and blue are
        // brighter than without stripes.
        const CrtEngine e = TwoLineEngine(0.0, 1.0, 1.0, 0.3f, 0.3f);
        const TubeConstants k = MakeTubeConstants(e);
        float t[3];
        tubePixel(e, k, 0.5f, 0.0f, 0, 0.5f, 0.0f, 1.0f, ones, t);
        EXPECT_NEAR(t[0], 0.0f, 1e-5f);
        EXPECT_GT(t[1], 0.3f);  // the other two channels' stripes are offset by a third
        EXPECT_GT(t[2], 0.3f);
    }
}

TEST(TubePixel, GlowOutsideTheFace) {
    ParamBlock p = PlainParams();
    p[row::bloom] = 1.0;
    CrtEngine e(p, 160, 120, 1.0f, 1.0f);
    // Filling buffer 0 relies on a new engine's phosphorIndex being 0. A uniform white phosphor
    // makes a uniform glow of 1.
    std::fill(e.phosphor[0].begin(), e.phosphor[0].end(), 1.0f);
    buildGlow(e.glowImage, e.glowScratch, e, e.phosphorLatest(), test::SerialRunner());
    const TubeConstants k = MakeTubeConstants(e);
    const float ones[3] = {1.0f, 1.0f, 1.0f};
    float t[3];
    const float u = -0.01f;
    // FaceEdge is 0 at u = -0.01, so the phosphor itself adds nothing and the glow is left: its
    // tint (0.6, 0.85, 1.4) times the edge 0.394 gives about 0.236, 0.335 and 0.551.
    tubePixel(e, k, u, 0.5f, 44, 0.5f, 3.0f, FaceEdge(u, 0.5f), ones, t);
    const float edge = GlowEdge(u, 0.5f);
    EXPECT_NEAR(t[0], 0.6f * edge, 1e-5f);
    EXPECT_NEAR(t[1], 0.85f * edge, 1e-5f);
    EXPECT_NEAR(t[2], 1.4f * edge, 1e-5f);
}

// Glow rows are counted from the top of the face, v from the bottom.
TEST(TubePixel, GlowFollowsThePicture) {
    ParamBlock p = PlainParams();
    p[row::bloom] = 1.0;
    CrtEngine e(p, 160, 120, 1.0f, 1.0f);
    for (int32_t r = 0; r < 10; ++r)  // the top lines only
        for (int32_t s = 0; s < e.samplesPerLine; ++s)
            for (int c = 0; c < 3; ++c) Phosphor(e, r, s, c) = 1.0f;
    buildGlow(e.glowImage, e.glowScratch, e, e.phosphorLatest(), test::SerialRunner());
    const TubeConstants k = MakeTubeConstants(e);
    const float ones[3] = {1.0f, 1.0f, 1.0f};
    float nearTop[3];
    float nearBottom[3];
    // A face edge of 0 removes the phosphor, so v alone selects what is seen, the glow. The lit
    // lines are the top 10 of 90; a flipped row order would light v = 0.03 instead of 0.97.
    tubePixel(e, k, 0.5f, 0.97f, 0, 0.5f, 3.0f, 0.0f, ones, nearTop);
    tubePixel(e, k, 0.5f, 0.03f, 0, 0.5f, 3.0f, 0.0f, ones, nearBottom);
    EXPECT_GT(nearTop[1], 0.1f);
    EXPECT_EQ(nearBottom[1], 0.0f);
}

// A lit phosphor on a small raster: zoom 0.7 leaves a border showing only
// the black floor; every value stays in [0, 1].
TEST(ComposeRow, BorderShowsTheFloorAndValuesStayInRange) {
    ParamBlock p = PresetBlock(2);
    p[row::zoom] = 0.7;
    p[row::grain] = 0.0;
    p[row::bloom] = 0.0;
    p[row::exp] = 10.0;
    CrtEngine e(p, 120, 90, 1.0f, 1.0f);
    std::fill(e.phosphor[0].begin(), e.phosphor[0].end(), 1.0f);
    const TubeConstants k = MakeTubeConstants(e);
    std::vector<float> row(3 * 120);
    for (int32_t y : {0, 45, 89}) {
        composeRow(e, y, row.data());
        for (float v : row) {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }
        // Pixel 0 lies in the border on each of the three rows, even on row 45, which crosses the
        // lit face further in.
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(row[static_cast<size_t>(c)], k.blackFloor[c]) << "row " << y;
    }
    composeRow(e, 45, row.data());
    EXPECT_GT(row[3 * 60 + 1], 0.5f);  // the lit face in the middle
}

TEST(ComposeRow, EmptyWidthWritesNothing) {
    CrtEngine e(PlainParams(), 10, 10, 1.0f, 1.0f);
    e.outWidth = 0;
    float sentinel[3] = {7.0f, 7.0f, 7.0f};
    composeRow(e, 0, sentinel);
    EXPECT_EQ(sentinel[0], 7.0f);
}

// A frame with everything on: stripes, glow, scan band, grain, curvature.
CrtEngine BusyTube(int32_t width, int32_t height, double lines = 0.0) {
    ParamBlock p = PresetBlock(2);
    if (lines > 0.0) p[row::lines] = lines;
    p[row::mask] = 0.6;
    p[row::maskC] = 1.0;
    p[row::conv] = 1.5;
    p[row::sliceGlow] = 0.7;
    p[row::moire] = 0.5;
    p[row::curve] = 0.2;
    CrtEngine e(p, width, height, 2.0f, 2.0f);
    e.bandStart = 0.35f;
    e.bandSpan = 0.3f;
    e.grainTime = 12.95f;
    // The sine keeps the values within [0, 1], and the i % 7 phase makes neighbouring floats jump,
    // so that reading a wrong sample or channel shows in the result.
    for (size_t i = 0; i < e.phosphor[0].size(); ++i)
        e.phosphor[0][i] = 0.5f + 0.5f * std::sin(0.013f * static_cast<float>(i) + static_cast<float>(i % 7));
    buildGlow(e.glowImage, e.glowScratch, e, e.phosphorLatest(), test::SerialRunner());
    return e;
}

// composeRow computes a row in stages over blocks of pixels so that the
// compiler vectorises them; the one-pixel functions are the reference, and
// every value must match their composition to the bit.
TEST(ComposeRow, StagedRowMatchesThePixelFunctions) {
    // adjust changes the finished engine, after its glow was built, so the variant without glow
    // clears the image rather than setting bloom to 0.
    struct Variant {
        const char *name;
        int32_t width;
        void (*adjust)(CrtEngine &);
    } variants[] = {
        {"everything on", 61, [](CrtEngine &) {}},
        {"several blocks", 200, [](CrtEngine &) {}},
        {"no band", 130, [](CrtEngine &e) { e.bandSpan = 2.0f; }},
        {"plain beam", 67, [](CrtEngine &e) {
             e.controls[row::scan] = 0.0;
             e.controls[row::mask] = 0.0;
             e.controls[row::grain] = 0.0;
             e.controls[row::lineKeep] = 0.0;
             e.glowImage.clear();
         }},
        {"shrunk face", 90, [](CrtEngine &e) {
             e.controls[row::zoom] = 0.7;
             e.controls[row::lineKeep] = 1.0;
             e.controls[row::vig] = 1.0;
         }},
    };
    for (const Variant &variant : variants) {
        CrtEngine e = BusyTube(variant.width, 50);
        variant.adjust(e);
        // composeRow gets the engine alone and works from the adjusted settings, so the reference
        // constants must be made after adjust.
        const TubeConstants k = MakeTubeConstants(e);
        std::vector<float> row(3 * static_cast<size_t>(e.outWidth));
        for (int32_t y : {0, 7, 25, 49}) {
            composeRow(e, y, row.data());
            const float yPix = (static_cast<float>(e.outHeight - 1 - y) + 0.5f) * e.pixelScaleY;
            for (int32_t x = 0; x < e.outWidth; ++x) {
                const float xPix = (static_cast<float>(x) + 0.5f) * e.pixelScaleX;
                const FacePoint p = FacePosition(e, k, x, y);
                const float q = static_cast<float>(e.lineCount) * p.v - 0.5f;
                const float kf = std::floor(q);
                // Clamped while still a float, because converting a float outside the range of
                // int32_t is undefined. The fraction q - kf keeps using the unclamped floor.
                const int32_t line = static_cast<int32_t>(std::clamp(kf, -2.0f, static_cast<float>(e.lineCount)));
                float gains[3];
                ScanBandGains(k, p.u, p.v, xPix, yPix, gains);
                float tube[3];
                tubePixel(e, k, p.u, p.v, line, q - kf, xPix, FaceEdge(p.u, p.v), gains, tube);
                float want[3];
                CameraResponse(k, tube, p.cx, p.cy, q - kf, xPix, yPix, want);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(std::bit_cast<uint32_t>(row[3 * static_cast<size_t>(x) + c]),
                              std::bit_cast<uint32_t>(want[c]))
                        << variant.name << ", row " << y << ", pixel " << x << ", channel " << c;
            }
        }
    }
}

// An output image with padded rows. The buffer starts as zeros, so untouched pixels keep alpha 0,
// and 64 spare bytes after the last row reveal writes past the end. For width 24 at 8 bits a row
// takes 4 * 24 + 16 = 112 bytes.
struct World {
    int32_t width, height, format;
    size_t pixelBytes;
    std::vector<unsigned char> bytes;
    World(int32_t w, int32_t h, int32_t f)
        : width(w), height(h), format(f),
          pixelBytes(f == kPixelFormatArgb128 ? 16 : f == kPixelFormatArgb64 ? 8 : 4),
          bytes(static_cast<size_t>(rowBytes()) * h + 64, 0) {}
    // Rows carry padding, as host worlds may.
    int32_t rowBytes() const { return static_cast<int32_t>(pixelBytes * width + 16); }
    // The job holds plain pointers to the engine and to this buffer, so both must outlive it.
    TubeJob job(const CrtEngine &e, int32_t bands, bool linear) {
        TubeJob j;
        j.engine = &e;
        j.width = width;
        j.height = height;
        j.bands = bands;
        j.linearWorkingSpace = linear;
        j.base = bytes.data();
        j.rowBytes = rowBytes();
        j.pixelFormat = format;
        return j;
    }
    // Channel c (0 alpha .. 3 blue) of pixel (x, y) as a float in host scale.
    float at(int32_t x, int32_t y, int c) const {
        const unsigned char *p = bytes.data() + static_cast<size_t>(y) * rowBytes() + pixelBytes * x;
        if (format == kPixelFormatArgb128) {
            float v;
            std::memcpy(&v, p + 4 * c, 4);
            return v;
        }
        if (format == kPixelFormatArgb64) {
            uint16_t v;
            std::memcpy(&v, p + 2 * c, 2);
            return v;
        }
        return p[c];
    }
};

// Alpha is the evidence that a pixel was written: it starts at 0 and ends at 255. Here 1080 rows
// make 256 bands, while 100 rows get one band each. Band 1 starts at 1080 / 256 = 4.2, rounded
// down to 4.
TEST(TubeJob, EveryRowOfEveryBandIsWritten) {
    const CrtEngine e = BusyTube(24, 1080);
    World world(24, 1080, kPixelFormatArgb32);
    const TubeJob job = world.job(e, TubeBandCount(1080), false);
    ASSERT_EQ(job.bands, 256);
    ASSERT_EQ(BandRowBegin(1, 256, 1080), 4);
    RunTube(job, test::ShuffledRunner(3, 7));
    for (int32_t y = 0; y < 1080; ++y)
        for (int32_t x = 0; x < 24; ++x) ASSERT_EQ(world.at(x, y, 0), 255.0f) << "row " << y << " pixel " << x;
    for (size_t i = world.bytes.size() - 64; i < world.bytes.size(); ++i) ASSERT_EQ(world.bytes[i], 0) << "past the world";
    EXPECT_EQ(TubeBandCount(100), 100);
}

// The band job computes the stripe factors once for all its rows; what it
// writes is still composeRow's row.
TEST(TubeJob, WritesTheComposedRows) {
    const CrtEngine e = BusyTube(130, 20);
    World world(130, 20, kPixelFormatArgb128);
    // Float output outside a linear working space stores the composed values unchanged, so bits
    // can be compared directly; c + 1 below skips alpha.
    RunTube(world.job(e, 3, false), test::SerialRunner());
    std::vector<float> row(3 * 130);
    for (int32_t y = 0; y < 20; ++y) {
        composeRow(e, y, row.data());
        for (int32_t x = 0; x < 130; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(std::bit_cast<uint32_t>(world.at(x, y, c + 1)),
                          std::bit_cast<uint32_t>(row[3 * static_cast<size_t>(x) + c]))
                    << "row " << y << " pixel " << x;
    }
}

TEST(TubeJob, BandSplitAndOrderGiveIdenticalBits) {
    const CrtEngine e = BusyTube(61, 300);
    World reference(61, 300, kPixelFormatArgb128);
    RunTube(reference.job(e, 1, false), test::SerialRunner());
    // Neither count divides 300 rows evenly: seven bands have 42 or 43 rows, 256 bands one or two.
    // Comparing whole buffers covers the row padding as well.
    for (int32_t bands : {7, 256}) {
        World world(61, 300, kPixelFormatArgb128);
        RunTube(world.job(e, bands, false), test::ShuffledRunner(4, static_cast<uint32_t>(bands)));
        EXPECT_EQ(world.bytes, reference.bytes) << bands << " bands";
    }
}

// Each vector extension this machine has runs its own copy of the glow and
// tube passes; all must give the plain copy's bits, at every output depth
// and in a linear working space, on a width that does not fill the last vector.
TEST(TubeJob, EveryVectorLevelGivesTheSameBits) {
    // A grid finer than the pixels, and one coarser (a few pixels per
    // sample, where the widest level reads groups of pixels at once; the
    // curvature makes some groups straddle two lines).
    struct Case {
        int32_t width, height;
        double lines;
    };
    for (const Case c : {Case{61, 37, 0.0}, Case{160, 300, 90.0}}) {
        const CrtEngine base = BusyTube(c.width, c.height, c.lines);
        for (int32_t format : {kPixelFormatArgb128, kPixelFormatArgb64, kPixelFormatArgb32})
            for (bool linear : {false, true}) {
                std::vector<uint8_t> reference;
                std::vector<float> referenceGlow;
                // Plain has to come first, since it fills the references that the other levels are
                // compared with.
                for (SimdLevel level : {SimdLevel::Plain, SimdLevel::Avx2, SimdLevel::Avx512}) {
                    // Relies on the enumerators being ordered from the plain to the widest level.
                    if (level > SupportedSimd()) continue;
                    CrtEngine e = base;
                    e.simd = level;
                    // The copied engine carries a glow made at base's own level, so it is rebuilt
                    // to test this level's pass.
                    buildGlow(e.glowImage, e.glowScratch, e, e.phosphorLatest(), test::ShuffledRunner(2, 5));
                    World world(c.width, c.height, format);
                    RunTube(world.job(e, c.height, linear), test::ShuffledRunner(2, 8));
                    if (level == SimdLevel::Plain) {
                        reference = world.bytes;
                        referenceGlow = e.glowImage;
                        continue;
                    }
                    ASSERT_FALSE(e.glowImage.empty());
                    const size_t glowBytes = referenceGlow.size() * sizeof(float);
                    EXPECT_EQ(std::memcmp(e.glowImage.data(), referenceGlow.data(), glowBytes), 0)
                        << SimdName(level) << " glow";
                    EXPECT_EQ(world.bytes, reference) << SimdName(level) << ", " << c.width << "x" << c.height
                                                      << ", format " << format << ", linear " << linear;
                }
            }
    }
}

// 8-bit and 16-bit output agree with float output within quantisation, and a
// linear working space decodes with the power 2.4 before packing.
TEST(TubeJob, DepthsAgreeAndLinearDecodes) {
    const CrtEngine e = BusyTube(53, 40);
    for (bool linear : {false, true}) {
        World plain(53, 40, kPixelFormatArgb128);
        RunTube(plain.job(e, 40, false), test::SerialRunner());
        World f(53, 40, kPixelFormatArgb128);
        World w16(53, 40, kPixelFormatArgb64);
        World w8(53, 40, kPixelFormatArgb32);
        for (World *w : {&f, &w16, &w8}) RunTube(w->job(e, 40, linear), test::SerialRunner());
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 53; ++x) {
                ASSERT_EQ(f.at(x, y, 0), 1.0f);
                ASSERT_EQ(w16.at(x, y, 0), 32768.0f);
                ASSERT_EQ(w8.at(x, y, 0), 255.0f);
                for (int c = 1; c < 4; ++c) {
                    const float composed = plain.at(x, y, c);
                    // PowF32 rather than std::pow, because the comparisons below are exact and the
                    // two may differ in the last bits.
                    const float v = linear ? PowF32(composed, 2.4f) : composed;
                    ASSERT_EQ(f.at(x, y, c), v);
                    // Rounds half up after scaling: a value of 0.5 becomes 16384 in 16 bits and,
                    // from 127.5 + 0.5, 128 in 8 bits.
                    ASSERT_EQ(w16.at(x, y, c), std::floor(v * 32768.0f + 0.5f));
                    ASSERT_EQ(w8.at(x, y, c), std::floor(v * 255.0f + 0.5f));
                }
            }
    }
}

TEST(TubeJob, LinearHalfIsWrittenAs48) {
    // Composed 0.5 decodes to 0.5^2.4 = 0.18946, 48 of 255.
    const float v = std::pow(0.5f, 2.4f);
    EXPECT_NEAR(v, 0.18946f, 1e-5f);
    const float r = v, g = 0.5f, b = 1.0f;
    unsigned char px[4];
    PackPlanes(&r, &g, &b, 1, kPixelFormatArgb32, px);
    EXPECT_EQ(px[1], 48);
    EXPECT_EQ(px[2], 128);
    EXPECT_EQ(px[3], 255);
}

// The counter belongs to the calling thread, so the band is run directly rather than through a
// runner. Band 1 of 3 covers rows 30 to 59; one allocation for them means the buffer is reused
// from row to row, and rows 29 and 60 must stay zero.
TEST(TubeJob, AllocatesOneRowBufferPerBand) {
    const CrtEngine e = BusyTube(37, 90);
    World world(37, 90, kPixelFormatArgb64);
    const TubeJob job = world.job(e, 3, true);
    const int64_t before = test::ThreadAllocationCount();
    RunTubeBand(job, 1);  // 30 rows
    EXPECT_EQ(test::ThreadAllocationCount() - before, 1);
    EXPECT_EQ(world.at(0, 30, 0), 32768.0f);
    EXPECT_EQ(world.at(0, 29, 0), 0.0f);
    EXPECT_EQ(world.at(0, 60, 0), 0.0f);
}

// Just the job's width is zero; the engine and the buffer keep 16 pixels, so a band that took its
// width from the engine would write and be noticed.
TEST(TubeJob, ZeroWidthAllocatesAndWritesNothing) {
    const CrtEngine e = BusyTube(16, 16);
    World world(16, 16, kPixelFormatArgb32);
    TubeJob job = world.job(e, 16, false);
    job.width = 0;
    const int64_t before = test::ThreadAllocationCount();
    for (int32_t b = 0; b < job.bands; ++b) RunTubeBand(job, b);
    EXPECT_EQ(test::ThreadAllocationCount() - before, 0);
    for (unsigned char byte : world.bytes) ASSERT_EQ(byte, 0);
}

}  // namespace
}  // namespace pelko
