#include "signal/field_raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "support/alloc_counter.h"
#include "support/band_runners.h"
#include "support/host_frames.h"


namespace pelko {
namespace {

// The phosphor the field before left, which fades into the one written.
const float *Persist(const CrtEngine &e) { return e.phosphor[e.phosphorIndex ^ 1].data(); }

// A source frame held as float R, G, B rows.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> rgb;

    template <typename F>
    Picture(int32_t w, int32_t h, F colour) : width(w), height(h), rgb(3 * static_cast<size_t>(w) * h) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) colour(x, y, &rgb[3 * (static_cast<size_t>(y) * w + x)]);
    }

    FloatImage image() const {
        FloatImage img;
        img.width = width;
        img.height = height;
        const float *data = rgb.data();
        const int32_t w = width;
        img.readRow = [data, w](int32_t y, float *dst) {
            std::memcpy(dst, data + 3 * static_cast<size_t>(y) * w, 3 * sizeof(float) * w);
        };
        return img;
    }
};

// Every control this pass reads set to 0 apart from "sat" 1: the chain keeps
// the source colour.
ParamBlock QuietParams(double lines) {
    ParamBlock p = PresetBlock(1);
    for (int r : {row::soft, row::peak, row::csoft, row::cdelay, row::rainbow, row::colorize, row::smear, row::echo,
                  row::ghost, row::decay, row::field})
        p[r] = 0.0;
    p[row::sat] = 1.0;
    p[row::lines] = lines;
    return p;
}

LineRecord QuietRecord(int32_t line, int32_t lines) {
    LineRecord r{};
    r.hShift = 0.0f;
    r.subcarrierPhase = 0.0f;
    r.gain = 1.0f;
    r.offset = 0.0f;
    r.sourcePos = (static_cast<float>(line) + 0.5f) / static_cast<float>(lines);
    r.outline = 0.0f;
    r.chromaGain = 1.0f;
    r.noise = 0.0f;
    return r;
}

void SetQuietRecords(CrtEngine &e) {
    for (int32_t ln = 0; ln < e.lineCount; ++ln) e.lineRecords[static_cast<size_t>(ln)] = QuietRecord(ln, e.lineCount);
}

// One field over all lines, writing the buffer the driver would flip to.
void RasterOneField(CrtEngine &e, const FloatImage &current, const FloatImage &previous, int32_t field) {
    e.phosphorIndex ^= 1;
    rasterField(e.phosphorWrite(), Persist(e), e, current, previous, field, 0, e.lineCount);
}

const float *Sample(const CrtEngine &e, int32_t line, int32_t j) {
    return e.phosphor[e.phosphorIndex].data() + 3 * (static_cast<size_t>(line) * e.samplesPerLine + j);
}

// NTSC YIQ there and back, as a receiver without any impairment would show it.
void EncodeDecode(const float *src, float *out) {
    const double r = src[0], g = src[1], b = src[2];
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double i = 0.596 * r - 0.274 * g - 0.322 * b;
    const double q = 0.211 * r - 0.523 * g + 0.312 * b;
    out[0] = static_cast<float>(y + 0.956 * i + 0.621 * q);
    out[1] = static_cast<float>(y - 0.272 * i - 0.647 * q);
    out[2] = static_cast<float>(y - 1.106 * i + 1.703 * q);
}

TEST(FieldRaster, QuietSignalKeepsTheSourceColour) {
    CrtEngine e(QuietParams(90), 160, 120, 1.0f, 1.0f);
    ASSERT_EQ(e.lineCount, 90);
    ASSERT_EQ(e.samplesPerLine, 138);
    SetQuietRecords(e);
    // One source pixel per phosphor sample and per line, so sample j of line
    // Ln shows pixel (j, Ln).
    const Picture source(e.samplesPerLine, e.lineCount, [](int32_t x, int32_t y, float *c) {
        c[0] = 0.1f + 0.8f * static_cast<float>(x) / 137.0f;
        c[1] = 0.9f - 0.8f * static_cast<float>(y) / 89.0f;
        c[2] = 0.5f + 0.3f * std::sin(0.15f * static_cast<float>(x + y));
    });
    RasterOneField(e, source.image(), source.image(), 0);

    for (int32_t ln = 0; ln < e.lineCount; ++ln)
        for (int32_t j = 0; j < e.samplesPerLine; ++j) {
            float expected[3];
            EncodeDecode(&source.rgb[3 * (static_cast<size_t>(ln) * source.width + j)], expected);
            const float *got = Sample(e, ln, j);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(got[c], std::clamp(expected[c], 0.0f, 1.0f), 2e-4f)
                    << "line " << ln << " sample " << j << " channel " << c;
        }
}

// The source row follows sourcePos (0 top, 1 bottom) with a blend between rows.
TEST(FieldRaster, SourcePositionPicksAndBlendsRows) {
    CrtEngine e(QuietParams(90), 160, 120, 1.0f, 1.0f);
    SetQuietRecords(e);
    const Picture source(4, 10, [](int32_t, int32_t y, float *c) { c[0] = c[1] = c[2] = 0.05f * static_cast<float>(y); });
    const struct {
        float sourcePos;
        float level;
    } cases[] = {{0.0f, 0.0f}, {0.05f, 0.0f}, {0.25f, 0.1f}, {0.3f, 0.125f}, {0.95f, 0.45f}, {1.0f, 0.45f}};
    for (size_t i = 0; i < std::size(cases); ++i) e.lineRecords[i].sourcePos = cases[i].sourcePos;
    RasterOneField(e, source.image(), source.image(), 0);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NEAR(Sample(e, static_cast<int32_t>(i), 70)[1], cases[i].level, 1e-5f) << "sourcePos " << cases[i].sourcePos;
}

struct PersistenceCase {
    const char *name;
    int32_t field;
    double decay, fieldBlend, ghost;
    float sourceLevel;  // grey
    float gain;         // of the line record
};

class Persistence : public testing::TestWithParam<PersistenceCase> {};

// A sample keeps the brighter of the new signal and the old light, which fades
// quickly by "decay" (field 0) or "field" (field 1) and slowly, up to the
// afterimage level, by the per-channel constants.
TEST_P(Persistence, KeepsTheBrighterOfNewAndFadedLight) {
    const PersistenceCase &c = GetParam();
    ParamBlock p = QuietParams(90);
    p[row::decay] = c.decay;
    p[row::field] = c.fieldBlend;
    p[row::ghost] = c.ghost;
    CrtEngine e(p, 160, 120, 1.0f, 1.0f);
    SetQuietRecords(e);
    for (auto &r : e.lineRecords) r.gain = c.gain;
    const float old = 0.8f;
    std::fill(e.phosphor[0].begin(), e.phosphor[0].end(), old);
    const float level = c.sourceLevel;
    const Picture source(8, 8, [level](int32_t, int32_t, float *px) { px[0] = px[1] = px[2] = level; });
    RasterOneField(e, source.image(), source.image(), c.field);

    const float persistence = static_cast<float>(c.field == 0 ? c.decay : c.fieldBlend);
    const float ghost = static_cast<float>(c.ghost);
    const float slowDecay[3] = {0.89f, 0.94f, 0.935f};
    for (int c3 = 0; c3 < 3; ++c3) {
        const float faded = std::max(std::min(ghost, old) * slowDecay[c3] - 0.004f, old * persistence - 0.004f);
        const float expected = std::max(level * c.gain, faded);
        for (int32_t ln : {0, 45, 89})
            for (int32_t j : {0, 60, e.samplesPerLine - 1})
                EXPECT_NEAR(Sample(e, ln, j)[c3], expected, 1e-5f) << "channel " << c3 << " line " << ln;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Persistence,
    testing::Values(PersistenceCase{"FirstFieldFadesByDecay", 0, 0.5, 0.3, 0.0, 0.0f, 1.0f},
                    PersistenceCase{"SecondFieldFadesByFieldBlend", 1, 0.5, 0.3, 0.0, 0.0f, 1.0f},
                    PersistenceCase{"AfterimageFadesPerChannel", 0, 0.0, 0.0, 1.0, 0.0f, 1.0f},
                    PersistenceCase{"AfterimageCappedAtGhostLevel", 0, 0.0, 0.0, 0.5, 0.0f, 1.0f},
                    PersistenceCase{"NoPersistenceShowsOnlyThisField", 0, 0.0, 0.0, 0.0, 0.25f, 1.0f},
                    PersistenceCase{"NewLightWinsOverFadedLight", 0, 0.5, 0.3, 0.0, 0.6f, 1.0f},
                    PersistenceCase{"GainZeroLightsNothingNew", 0, 0.5, 0.3, 0.0, 0.7f, 0.0f}),
    [](const testing::TestParamInfo<PersistenceCase> &info) { return info.param.name; });

// Luma level of a line with horizontal blanking in the middle, by position q
// in [0, 1) within the blanking.
TEST(FieldRaster, HalfPeriodShiftShowsBlankingInTheMiddle) {
    ParamBlock p = QuietParams(90);
    p[row::sat] = 0.0;  // luma only: the burst shows as its grey level
    CrtEngine e(p, 160, 120, 1.0f, 1.0f);
    SetQuietRecords(e);
    e.lineRecords[10].hShift = 0.5f;
    const Picture white(16, 16, [](int32_t, int32_t, float *c) { c[0] = c[1] = c[2] = 1.0f; });
    const FloatImage missing{0, 0, nullptr, nullptr, {}};
    const int32_t C = e.samplesPerLine;

    for (const FloatImage &source : {white.image(), missing}) {
        e.phosphor[0].assign(e.phosphor[0].size(), 0.0f);
        e.phosphor[1].assign(e.phosphor[1].size(), 0.0f);
        RasterOneField(e, source, source, 0);
        const float activeLevel = source.usable() ? 1.0f : 0.0f;
        int checked = 0;
        for (int32_t j = 0; j < C; ++j) {
            const float t = 0.5f * 1.18f + (static_cast<float>(j) + 0.5f) / static_cast<float>(C);
            const float q = (t - 1.0f) / 0.18f;
            float expected = -1.0f;
            if (t < 0.99f) expected = activeLevel;                      // right part of the picture
            else if (q > 0.02f && q < 0.10f) expected = 0.13f;          // front porch
            else if (q > 0.15f && q < 0.39f) expected = 0.0f;           // sync pulse
            else if (q > 0.45f && q < 0.53f) expected = 0.13f;          // back porch
            else if (q > 0.57f && q < 0.86f) expected = 0.5f;           // colour burst
            else if (t > 1.19f) expected = activeLevel;                 // left part of the next period
            if (expected < 0.0f) continue;
            ++checked;
            ASSERT_NEAR(Sample(e, 10, j)[0], expected, 1e-5f) << "sample " << j << " q " << q;
        }
        EXPECT_GT(checked, C / 2);
        // Unshifted lines show only the picture.
        EXPECT_NEAR(Sample(e, 11, C / 2)[0], activeLevel, 1e-5f);
    }
}

// With colour decoding on, the burst shows its chroma (0.42, -0.07) on grey 0.5.
TEST(FieldRaster, ColourBurstDecodesToItsColour) {
    CrtEngine e(QuietParams(90), 160, 120, 1.0f, 1.0f);
    SetQuietRecords(e);
    e.lineRecords[10].hShift = 0.5f;
    const Picture white(16, 16, [](int32_t, int32_t, float *c) { c[0] = c[1] = c[2] = 1.0f; });
    RasterOneField(e, white.image(), white.image(), 0);
    const int32_t C = e.samplesPerLine;
    // q = 0.7, in the middle of the burst: t = 1 + 0.7 * 0.18 = 0.59 + (j + 0.5) / C.
    const int32_t j = static_cast<int32_t>((1.0f + 0.7f * 0.18f - 0.59f) * static_cast<float>(C));
    const float *s = Sample(e, 10, j);
    EXPECT_NEAR(s[0], 0.5f + 0.956f * 0.42f - 0.621f * 0.07f, 1e-5f);
    EXPECT_NEAR(s[1], 0.5f - 0.272f * 0.42f + 0.647f * 0.07f, 1e-5f);
    EXPECT_EQ(s[2], 0.0f);  // 0.5 - 1.106 * 0.42 - 1.703 * 0.07 is below black
}

TEST(FieldRaster, WholePeriodShiftMatchesNoShift) {
    ParamBlock p = PresetBlock(2);
    p[row::lines] = 90;
    CrtEngine e(p, 200, 120, 1.0f, 1.0f);
    SetQuietRecords(e);
    const Picture source(97, 61, [](int32_t x, int32_t y, float *c) {
        c[0] = 0.5f + 0.5f * std::sin(0.3f * static_cast<float>(x));
        c[1] = static_cast<float>(y % 7) / 7.0f;
        c[2] = static_cast<float>((x + y) % 5) / 5.0f;
    });
    RasterOneField(e, source.image(), source.image(), 0);
    const std::vector<float> unshifted = e.phosphor[e.phosphorIndex];
    for (auto &r : e.lineRecords) r.hShift = 1.0f;
    e.phosphorIndex ^= 1;  // write the same buffer again from the same (black) old light
    RasterOneField(e, source.image(), source.image(), 0);
    const std::vector<float> &shifted = e.phosphor[e.phosphorIndex];
    for (size_t i = 0; i < unshifted.size(); ++i) ASSERT_NEAR(shifted[i], unshifted[i], 2e-4f) << "value " << i;
}

TEST(FieldRaster, VerticalBlankingLinesShowTheBlankingLevel) {
    CrtEngine e(QuietParams(90), 160, 120, 1.0f, 1.0f);
    SetQuietRecords(e);
    const Picture white(8, 8, [](int32_t, int32_t, float *c) { c[0] = c[1] = c[2] = 1.0f; });
    // g = (sourcePos - 1) / 0.08: a bar of 0.6 over [0.25, 0.55] with a gap over [0.37, 0.42].
    const struct {
        float g;
        float level;
    } cases[] = {{0.1f, 0.0f}, {0.3f, 0.6f}, {0.395f, 0.0f}, {0.5f, 0.6f}, {0.7f, 0.0f}, {0.95f, 0.0f}};
    for (size_t i = 0; i < std::size(cases); ++i) e.lineRecords[i].sourcePos = 1.0f + cases[i].g * 0.08f;
    RasterOneField(e, white.image(), white.image(), 0);
    for (size_t i = 0; i < std::size(cases); ++i)
        for (int32_t j : {0, 50, e.samplesPerLine - 1})
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(Sample(e, static_cast<int32_t>(i), j)[c], cases[i].level, 1e-6f) << "g " << cases[i].g;
}

struct CombCase {
    int32_t field;
    double drive, comb;
    bool evenLit, oddLit;
};

// While the comb glitch shows, field 0 lights only even lines and field 1
// only odd lines.
TEST(FieldRaster, FieldCombLightsOneParity) {
    const CombCase cases[] = {
        {0, 1.0, 1.0, true, false}, {1, 1.0, 1.0, false, true}, {0, 0.5, 0.2, true, true}, {1, 0.5, 0.3, false, true}};
    const Picture white(8, 8, [](int32_t, int32_t, float *c) { c[0] = c[1] = c[2] = 1.0f; });
    for (const CombCase &c : cases) {
        CrtEngine e(QuietParams(90), 160, 120, 1.0f, 1.0f);
        SetQuietRecords(e);
        e.glitchDrive = c.drive;
        e.frameEffect.fieldComb = c.comb;
        RasterOneField(e, white.image(), white.image(), c.field);
        for (int32_t ln = 0; ln < 6; ++ln) {
            const bool lit = (ln % 2 == 0) ? c.evenLit : c.oddLit;
            EXPECT_NEAR(Sample(e, ln, 30)[1], lit ? 1.0f : 0.0f, 1e-5f)
                << "field " << c.field << " drive x comb " << c.drive * c.comb << " line " << ln;
        }
    }
}

// Rewind bars replace the picture of a flagged line and light it even when
// the line's gain is 0; a noise level below 2 is plain noise.
TEST(FieldRaster, RewindBarsLightLinesWithoutGain) {
    CrtEngine e(QuietParams(90), 160, 120, 1.0f, 1.0f);
    SetQuietRecords(e);
    for (auto &r : e.lineRecords) r.gain = 0.0f;
    for (int32_t ln = 0; ln < 45; ++ln) e.lineRecords[static_cast<size_t>(ln)].noise = 3.0f;  // bar level 1
    const Picture white(8, 8, [](int32_t, int32_t, float *c) { c[0] = c[1] = c[2] = 1.0f; });
    RasterOneField(e, white.image(), white.image(), 0);

    int barsLit = 0;
    int plainLit = 0;
    for (int32_t ln = 0; ln < e.lineCount; ++ln)
        for (int32_t j = 0; j < e.samplesPerLine; ++j) {
            const float *s = Sample(e, ln, j);
            const bool lit = s[0] + s[1] + s[2] > 0.0f;
            (ln < 45 ? barsLit : plainLit) += lit ? 1 : 0;
        }
    EXPECT_GT(barsLit, 45 * e.samplesPerLine / 20) << "bars should light part of every flagged line";
    EXPECT_LT(barsLit, 45 * e.samplesPerLine) << "bars are broken up by their noise";
    EXPECT_EQ(plainLit, 0);
}

// Outline collapse at level 1 turns a flat picture black (no edges) while an
// edge stays lit; at level 2 the picture becomes a dark negative (clamped to 0).
TEST(FieldRaster, OutlineCollapseKeepsOnlyEdges) {
    CrtEngine e(QuietParams(90), 160, 120, 1.0f, 1.0f);
    SetQuietRecords(e);
    e.lineRecords[0].outline = 1.0f;
    e.lineRecords[1].outline = 2.0f;
    const int32_t C = e.samplesPerLine;
    const Picture step(C, e.lineCount, [C](int32_t x, int32_t, float *c) { c[0] = c[1] = c[2] = x < C / 2 ? 0.2f : 0.8f; });
    RasterOneField(e, step.image(), step.image(), 0);
    EXPECT_NEAR(Sample(e, 0, 10)[1], 0.0f, 1e-5f);
    EXPECT_NEAR(Sample(e, 0, C - 10)[1], 0.0f, 1e-5f);
    EXPECT_GT(Sample(e, 0, C / 2)[1], 0.5f);  // the rising edge: 1.6 x 0.6 before clamping
    for (int32_t j = 0; j < C; ++j) EXPECT_EQ(Sample(e, 1, j)[1], 0.0f) << j;
    EXPECT_NEAR(Sample(e, 2, 10)[1], 0.2f, 1e-5f);
}

// The depth shadow is the luma 0.028 line periods to the left, scaled by
// "echo" and by the line's gain, lighting R, G, B at 0.3, 0.42 and 0.44 of it
// where the decoded picture is darker. The lines' offset of -gain turns the
// decoded picture black, so only the shadow is left to see.
TEST(FieldRaster, DepthShadowTrailsTheLumaScaledByGain) {
    ParamBlock p = QuietParams(90);
    p[row::echo] = 0.5;
    CrtEngine e(p, 160, 120, 1.0f, 1.0f);
    SetQuietRecords(e);
    const int32_t C = e.samplesPerLine;
    ASSERT_EQ(C, 138);
    const float gains[] = {1.0f, 0.5f, 0.0f};
    for (int32_t ln = 0; ln < 3; ++ln) {
        e.lineRecords[static_cast<size_t>(ln)].gain = gains[ln];
        e.lineRecords[static_cast<size_t>(ln)].offset = -gains[ln];
    }
    // Pixel x is sample j; white from x = 69. The shadow of sample j reads
    // x = j - 0.028 * 138 = j - 3.864: dark up to j = 71, white from j = 73.
    const Picture step(C, e.lineCount, [](int32_t x, int32_t, float *c) { c[0] = c[1] = c[2] = x < 69 ? 0.0f : 1.0f; });
    RasterOneField(e, step.image(), step.image(), 0);

    const float shade[3] = {0.3f, 0.42f, 0.44f};
    for (int32_t ln = 0; ln < 3; ++ln) {
        for (int32_t j : {60, 69, 71})
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(Sample(e, ln, j)[c], 0.0f, 1e-5f) << "line " << ln << " sample " << j;
        for (int32_t j : {73, 100, 130})
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(Sample(e, ln, j)[c], shade[c] * 0.5f * gains[ln], 1e-5f)
                    << "line " << ln << " sample " << j << " channel " << c;
    }
}

// A picture with every effect of the pass switched on, on records that cover
// blanking, bars, outline collapse, noise and the scan band.
CrtEngine BusyEngine(double lines) {
    ParamBlock p = PresetBlock(2);
    p[row::lines] = lines;
    p[row::smear] = 0.5;
    p[row::echo] = 0.3;
    p[row::rainbow] = 1.2;
    p[row::colorize] = 0.2;
    p[row::ghost] = 0.6;
    p[row::decay] = 0.5;
    p[row::field] = 0.4;
    CrtEngine e(p, 320, 180, 1.0f, 1.0f);
    e.glitchDrive = 0.8;
    e.frameEffect.lumaWobble = 0.5;
    e.frameEffect.colorizer = 0.7;
    e.bandStart = 0.3f;
    e.bandSpan = 0.4f;
    e.grainTime = 5.18f;
    const int32_t L = e.lineCount;
    for (int32_t ln = 0; ln < L; ++ln) {
        LineRecord &r = e.lineRecords[static_cast<size_t>(ln)];
        const float f = static_cast<float>(ln);
        r.hShift = 0.03f * std::sin(0.7f * f) + (ln % 17 == 3 ? 0.45f : 0.0f);
        r.subcarrierPhase = 0.2f * f;
        r.gain = 0.9f + 0.002f * f;
        r.offset = 0.01f * std::cos(f);
        r.sourcePos = 1.08f * (f + 0.5f) / static_cast<float>(L) - 0.02f;
        r.outline = ln % 11 == 0 ? 0.05f * static_cast<float>(ln % 40) : 0.0f;
        r.chromaGain = 1.1f;
        r.noise = ln % 13 == 5 ? 2.0f + 0.1f * static_cast<float>(ln % 9) : 0.02f;
    }
    return e;
}

Picture BusyPicture(int32_t seed) {
    return Picture(211, 97, [seed](int32_t x, int32_t y, float *c) {
        c[0] = static_cast<float>((x * 7 + y * 3 + seed) % 23) / 22.0f;
        c[1] = 0.5f + 0.5f * std::sin(0.05f * static_cast<float>(x * seed + y));
        c[2] = (x / 16 + y / 9) % 2 ? 0.9f : 0.1f;
    });
}

// Two fields through a runner, as the driver runs them.
std::vector<float> RasterTwoFields(CrtEngine e, const BandRunner &runner, const FloatImage &cur,
                                   const FloatImage &prev) {
    for (int32_t field = 0; field < 2; ++field) {
        e.phosphorIndex ^= 1;
        // Anything a band fails to write stays NaN and fails the comparison.
        std::fill(e.phosphor[e.phosphorIndex].begin(), e.phosphor[e.phosphorIndex].end(),
                  std::numeric_limits<float>::quiet_NaN());
        RunRasterField(e.phosphorWrite(), Persist(e), e, cur, prev, field, runner);
    }
    return e.phosphor[e.phosphorIndex];
}

TEST(FieldRaster, BandSplitAndOrderGiveIdenticalBits) {
    const Picture current = BusyPicture(3);
    const Picture previous = BusyPicture(5);
    for (double lines : {100.0, 90.0, 300.0}) {
        const CrtEngine base = BusyEngine(lines);
        ASSERT_EQ(RasterBandCount(base), 64);
        // One band covering every line.
        CrtEngine whole = base;
        for (int32_t field = 0; field < 2; ++field) {
            whole.phosphorIndex ^= 1;
            rasterField(whole.phosphorWrite(), Persist(whole), whole, current.image(), previous.image(), field, 0,
                        whole.lineCount);
        }
        const std::vector<float> &reference = whole.phosphor[whole.phosphorIndex];
        int lit = 0;
        for (float v : reference) lit += v > 0.0f;
        ASSERT_GT(lit, static_cast<int>(reference.size() / 2));

        const struct {
            const char *name;
            BandRunner runner;
        } runners[] = {{"serial", test::SerialRunner()},
                       {"4 threads shuffled", test::ShuffledRunner(4, 11)},
                       {"3 threads shuffled", test::ShuffledRunner(3, 12345)}};
        for (const auto &r : runners) {
            const std::vector<float> got = RasterTwoFields(base, r.runner, current.image(), previous.image());
            ASSERT_EQ(got.size(), reference.size());
            EXPECT_EQ(std::memcmp(got.data(), reference.data(), got.size() * sizeof(float)), 0)
                << r.name << ", lines " << lines;
        }
    }
}

// Each vector extension this machine has runs its own copy of the pass; all
// must give the plain copy's bits, also on lines whose samples do not fill
// the last vector.
TEST(FieldRaster, EveryVectorLevelGivesTheSameBits) {
    const Picture current = BusyPicture(3);
    const Picture previous = BusyPicture(5);
    for (double lines : {90.0, 117.0}) {
        CrtEngine base = BusyEngine(lines);
        base.simd = SimdLevel::Plain;
        const std::vector<float> reference =
            RasterTwoFields(base, test::SerialRunner(), current.image(), previous.image());
        for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Avx512}) {
            if (level > SupportedSimd()) continue;
            CrtEngine e = base;
            e.simd = level;
            const std::vector<float> got = RasterTwoFields(e, test::ShuffledRunner(2, 9), current.image(), previous.image());
            ASSERT_EQ(got.size(), reference.size());
            EXPECT_EQ(std::memcmp(got.data(), reference.data(), got.size() * sizeof(float)), 0)
                << SimdName(level) << ", lines " << lines;
        }
    }
}

// Host frames are read in place, a block of planes at a time, by each
// vector copy of the pass; the lines must be what the row reader gives, in
// every layout and working space (NaN, infinities and -0 among the floats),
// at widths that leave partial blocks and partial vectors.
TEST(FieldRaster, HostFramesReadInPlaceMatchTheRowReader) {
    const CrtEngine base = BusyEngine(90);
    for (int32_t w : {1, 3, 5, 17, 203})
        for (int32_t format : test::kEveryPixelLayout)
            for (bool linear : {false, true}) {
                const test::HostFrame current(format, w, 53);
                const test::HostFrame previous(format, w, 61);
                const FloatImage cur = current.image(linear);
                const FloatImage prev = previous.image(linear);
                ASSERT_NE(cur.frame.data, nullptr);
                FloatImage curRows = cur;
                FloatImage prevRows = prev;
                curRows.frame = {};
                prevRows.frame = {};
                CrtEngine plain = base;
                plain.simd = SimdLevel::Plain;
                const std::vector<float> reference = RasterTwoFields(plain, test::SerialRunner(), curRows, prevRows);
                for (SimdLevel level : {SimdLevel::Plain, SimdLevel::Avx2, SimdLevel::Avx512}) {
                    if (level > SupportedSimd()) continue;
                    CrtEngine e = base;
                    e.simd = level;
                    const std::vector<float> got = RasterTwoFields(e, test::ShuffledRunner(2, 9), cur, prev);
                    ASSERT_EQ(got.size(), reference.size());
                    EXPECT_EQ(std::memcmp(got.data(), reference.data(), got.size() * sizeof(float)), 0)
                        << SimdName(level) << ", format " << format << ", width " << w << ", linear " << linear;
                }
            }
}

TEST(FieldRaster, AllocatesPerBandRunNotPerLine) {
    CrtEngine e = BusyEngine(300);
    const Picture current = BusyPicture(3);
    const Picture previous = BusyPicture(5);
    const FloatImage cur = current.image();
    const FloatImage prev = previous.image();
    e.phosphorIndex ^= 1;
    const int64_t before = test::ThreadAllocationCount();
    rasterField(e.phosphorWrite(), Persist(e), e, cur, prev, 0, 0, e.lineCount);
    EXPECT_LE(test::ThreadAllocationCount() - before, 3);
}

TEST(FieldRaster, EmptyLineRangeWritesNothing) {
    CrtEngine e = BusyEngine(90);
    const Picture current = BusyPicture(3);
    e.phosphorIndex ^= 1;
    std::fill(e.phosphor[e.phosphorIndex].begin(), e.phosphor[e.phosphorIndex].end(), 7.0f);
    rasterField(e.phosphorWrite(), Persist(e), e, current.image(), current.image(), 0, 40, 40);
    // beyond the last line
    rasterField(e.phosphorWrite(), Persist(e), e, current.image(), current.image(), 0, 95, 120);
    for (float v : e.phosphor[e.phosphorIndex]) ASSERT_EQ(v, 7.0f);
}

}  // namespace
}  // namespace pelko
