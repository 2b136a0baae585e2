#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <random>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/crt_engine.h"
#include "engine/engine_test_util.h"
#include "signal/field_signal.h"

namespace pelko {
namespace {

// An engine at the start of a window at frame j, with glitches off: every
// per-frame value set by the glitch step, drive 0.
struct FieldRig {
    explicit FieldRig(ParamBlock p = test::QuietParams(), int32_t j = 12) : e(p, 64, 48, 1.0f, 1.0f) {
        e.stepGlitch(j, nullptr, false, false, false);
    }
    // Draws the field gain as the driver does, then steps the field.
    void field(double A, double flick, bool records = true) {
        const double r = e.frameRng.next();
        stepFieldSignal(e, A, flick * (r * 0.4 + 0.6), records);
    }
    int L() const { return e.lineCount; }
    const LineRecord &rec(int i) const { return e.lineRecords[static_cast<size_t>(i)]; }
    CrtEngine e;
};

// Number of frameRng draws a field made: the engine's stream against a copy.
int DrawsMade(Mulberry32 before, const Mulberry32 &after) {
    for (int n = 0; n < 100000; ++n) {
        if (before.state == after.state && before.seedPending == after.seedPending) return n;
        before.next();
    }
    return -1;
}

TEST(FieldSignal, QuietStateRecords) {
    ParamBlock p = test::QuietParams();
    p[row::noise] = 0.05;
    FieldRig rig(p);
    const SignalState start = rig.e.signalState;
    for (int field = 0; field < 4; ++field) {
        const Mulberry32 before = rig.e.frameRng;
        stepFieldSignal(rig.e, 0.0, 0.0);
        // Per field: vertical hold, the unused draw, phaseB, vOff; per line:
        // jitter, the unlock test (made even at S = 0), the loop, the
        // subcarrier test.
        EXPECT_EQ(DrawsMade(before, rig.e.frameRng), 4 + 4 * rig.L()) << field;
        for (int i = 0; i < rig.L(); ++i) {
            const LineRecord &r = rig.rec(i);
            SCOPED_TRACE(testing::Message() << "field " << field << " line " << i);
            ASSERT_EQ(r.hShift, 0.0f);
            ASSERT_EQ(r.subcarrierPhase, 0.0f);
            ASSERT_EQ(r.gain, 1.0f);
            ASSERT_EQ(r.offset, 0.0f);
            ASSERT_FLOAT_EQ(r.sourcePos, static_cast<float>((i + 0.5) / rig.L()));
            ASSERT_EQ(r.outline, 0.0f);
            ASSERT_EQ(r.chromaGain, 1.0f);
            ASSERT_EQ(r.noise, 0.05f);
        }
        // Only the per-field counters move.
        SignalState now = rig.e.signalState;
        EXPECT_EQ(now.fieldParity, (field + 1) % 2);
        now.fieldParity = start.fieldParity;
        now.jitterHold = start.jitterHold;
        now.jitterLowpass = start.jitterLowpass;
        EXPECT_TRUE(now == start) << field;
    }
}

TEST(FieldSignal, UnlockedSyncRelocksAtOnceWithoutDrive) {
    FieldRig rig;
    rig.e.signalState.syncLocked = false;
    const Mulberry32 before = rig.e.frameRng;
    stepFieldSignal(rig.e, 0.0, 0.0);
    EXPECT_TRUE(rig.e.signalState.syncLocked);
    // Line 0 relocks without a draw; every other line is as in the quiet state.
    EXPECT_EQ(DrawsMade(before, rig.e.frameRng), 4 + 4 * rig.L() - 1);
}

TEST(FieldSignal, NoDriveMeansNoRoll) {
    const struct {
        int32_t parityBefore;
        bool breakAfter;  // the break line is updated on odd fields only
    } cases[] = {{0, false}, {1, true}};
    for (const auto &c : cases) {
        FieldRig rig;
        SignalState &st = rig.e.signalState;
        st.fieldParity = c.parityBefore;
        st.rollOffset = 0.4;
        st.breakActive = true;
        st.breakPos = 0.5;
        rig.e.frameEffect.roll = 0.8;
        rig.e.frameEffect.rollStep = 0.1;
        stepFieldSignal(rig.e, 0.0, 0.0);
        EXPECT_EQ(st.rollOffset, 0.0);
        EXPECT_EQ(st.breakActive, c.breakAfter);
        for (int i = 0; i < rig.L(); ++i)
            ASSERT_FLOAT_EQ(rig.rec(i).sourcePos, static_cast<float>((i + 0.5) / rig.L()));
    }
}

TEST(FieldSignal, HeavyDriveKeepsItsInvariants) {
    ParamBlock p = test::QuietParams();
    p[row::jit] = 1;
    p[row::tear] = 1;
    p[row::hum] = 1;
    FieldRig rig(p);
    GlitchEffect fx;
    fx.syncLoss = 1;
    fx.syncDrift = 0.6;
    fx.syncJitter = 1;
    fx.syncWander = 1;
    fx.roll = 1;
    fx.rollStep = 0.23;
    fx.stackedCopies = 1;
    fx.copyCount = 3;
    fx.chromaUnlock = 1;
    fx.chromaDrift = 0.05;
    fx.chromaPhase = 2;
    fx.outlineCollapse = 1;
    fx.lineTear = 1;
    fx.fieldComb = 1;
    fx.agcPump = 1;
    fx.agcBias = 0.4;
    fx.bend = 1;
    fx.bendCount = 2;
    int blanking = 0, lines = 0, unlockedFields = 0;
    double maxPhase = 0;
    for (int32_t j = 0; j < 200; ++j) {
        rig.e.stepGlitch(j, nullptr, j > 0, false, false);
        rig.e.frameEffect = fx;
        rig.e.collapseLevel = 0.6;
        for (int f = 0; f < 2; ++f) {
            rig.field(1.0, 1.0);
            const SignalState &st = rig.e.signalState;
            ASSERT_LE(std::fabs(st.hPhase), 8.0);
            maxPhase = std::max(maxPhase, std::fabs(st.hPhase));
            unlockedFields += !st.syncLocked;
            for (int i = 0; i < rig.L(); ++i) {
                const LineRecord &r = rig.rec(i);
                ASSERT_GE(r.sourcePos, 0.0f);
                ASSERT_LE(r.sourcePos, 1.08f);
                ASSERT_TRUE(std::isfinite(r.hShift) && std::isfinite(r.offset) && std::isfinite(r.subcarrierPhase));
                ASSERT_LE(r.outline, 2.0f);
                ASSERT_LT(r.noise, 2.0f);
                blanking += r.sourcePos > 1.0f;
                ++lines;
            }
        }
    }
    EXPECT_GT(unlockedFields, 0);
    EXPECT_GT(maxPhase, 0.5);
    // The blanking interval is 0.08 of the roll period 1.08: about 7.4 %.
    EXPECT_NEAR(static_cast<double>(blanking) / lines, 0.074, 0.02);
}

TEST(FieldSignal, HorizontalPhaseFoldsBackPastEight) {
    FieldRig rig;
    SignalState &st = rig.e.signalState;
    st.hPhase = 7.5;
    st.hVelocity = 0.3;
    stepFieldSignal(rig.e, 0.0, 0.0);
    // Nothing else moves the lines here, so hShift is the phase itself.
    bool folded = false;
    for (int i = 0; i < rig.L(); ++i) {
        ASSERT_LE(std::fabs(rig.rec(i).hShift), 8.0f) << i;
        folded |= std::fabs(rig.rec(i).hShift) < 1.0f;
    }
    EXPECT_GT(rig.rec(0).hShift, 7.5f);  // still rising on the first line
    EXPECT_TRUE(folded);
    EXPECT_LE(std::fabs(st.hPhase), 8.0);
}

GlitchEffect Bars(double amount, double blank) {
    GlitchEffect fx = GlitchEffect::Bars();
    fx.rewindBars = amount;
    fx.barsBlank = blank;
    fx.barsIntermittent = 0;  // steady bars: the blank band is on when strong
    return fx;
}

TEST(FieldSignal, BarsKickFillsTheUpperThirty) {
    FieldRig rig;
    rig.e.frameEffect = Bars(0.6, 0);
    rig.e.barsKick = true;
    stepFieldSignal(rig.e, 1.0, 1.0);
    for (int i = 0; i < rig.L(); ++i) {
        const bool upper = static_cast<double>(i) / rig.L() < 0.3;
        ASSERT_EQ(rig.rec(i).noise, upper ? 2.95f : 2.004f) << i;
    }
    EXPECT_EQ(rig.rec(26).noise, 2.95f);  // 26 / 90 < 0.3 <= 27 / 90
    EXPECT_EQ(rig.rec(27).noise, 2.004f);
}

TEST(FieldSignal, RewindBarsLevelsAndBlanking) {
    const struct {
        const char *name;
        double A, S, blank;
        bool barsOn, blanked;
    } cases[] = {
        {"strong, blanking", 1.0, 1.0, 1, true, true},
        {"strong, no blanking", 1.0, 1.0, 0, true, false},
        {"weak", 1.0, 0.1, 1, true, false},  // S <= 0.3 A
        {"no drive", 0.0, 0.0, 1, false, false},
    };
    for (const auto &c : cases) {
        ParamBlock p = test::QuietParams();
        p[row::noise] = 0.1;
        FieldRig rig(p);
        rig.e.frameEffect = Bars(1.0, c.blank);
        stepFieldSignal(rig.e, c.A, c.S);
        int inBand = 0;
        for (int i = 0; i < rig.L(); ++i) {
            const LineRecord &r = rig.rec(i);
            SCOPED_TRACE(testing::Message() << c.name << " line " << i);
            if (!c.barsOn) {
                ASSERT_EQ(r.noise, static_cast<float>(0.12 * c.S + 0.1));
                continue;
            }
            ASSERT_GE(r.noise, 2.004f);
            ASSERT_LE(r.noise, 2.904f);
            inBand += r.noise == 2.904f;
            ASSERT_EQ(r.gain == 0.0f, c.blanked);
        }
        // Strong drive opens the blank band: three bars of half-height 0.025.
        if (c.barsOn && c.S > 0.3 * c.A) {
            EXPECT_GE(inBand, 9) << c.name;
            EXPECT_LE(inBand, 17) << c.name;
        }
    }
}

TEST(FieldSignal, TheTwoFieldsOfAFrameDiffer) {
    FieldRig rig;
    GlitchEffect fx;
    fx.fieldComb = 1;
    fx.roll = 0.5;
    fx.rollStep = 0.1;
    fx.stackedCopies = 1;
    fx.copyCount = 3;
    fx.flashWidth = 0.014;
    rig.e.frameEffect = fx;
    const SignalState &st = rig.e.signalState;
    const int L = rig.L();
    auto flashLine = [&] {
        int best = 0;
        for (int i = 1; i < L; ++i)
            if (rig.rec(i).offset > rig.rec(best).offset) best = i;
        return static_cast<double>(best) / L;
    };

    // A = 1 without flicker (S = 0): no roll and no jitter, so each line's
    // shift is the comb offset alone.
    stepFieldSignal(rig.e, 1.0, 0.0);  // odd parity
    ASSERT_TRUE(st.breakActive);
    const double breakPos = st.breakPos;
    EXPECT_EQ(st.stackScroll, 0.1);
    EXPECT_NEAR(flashLine(), breakPos, 1.0 / L);
    for (int i = 0; i < L; ++i) ASSERT_EQ(rig.rec(i).hShift, 0.02f) << i;

    stepFieldSignal(rig.e, 1.0, 0.0);  // even parity
    EXPECT_EQ(st.breakPos, breakPos);
    EXPECT_EQ(st.stackScroll, 0.1);
    EXPECT_NEAR(flashLine(), std::fmod(breakPos + 0.09, 1.0), 1.0 / L);
    for (int i = 0; i < L; ++i) ASSERT_EQ(rig.rec(i).hShift, -0.02f) << i;

    stepFieldSignal(rig.e, 1.0, 0.0);  // odd again: the break line moves on
    EXPECT_DOUBLE_EQ(st.breakPos, std::fmod(breakPos + 0.08 * 0.1, 1.0));
    EXPECT_DOUBLE_EQ(st.stackScroll, 0.2);
}

TEST(FieldSignal, SmoothingContinuesIntoTheNextField) {
    // Inverted AGC pulls the gain from 1 toward -1 line by line, and the
    // next field starts where this one ended.
    FieldRig rig;
    rig.e.frameEffect.agcPump = 0.5;
    rig.e.frameEffect.agcInvert = 0.5;
    stepFieldSignal(rig.e, 1.0, 0.0);
    const int L = rig.L();
    for (int i = 1; i < L; ++i) ASSERT_LT(rig.rec(i).gain, rig.rec(i - 1).gain) << i;
    EXPECT_NEAR(rig.rec(0).gain, 0.9, 1e-6);
    EXPECT_LT(rig.rec(L - 1).gain, -0.9f);
    const double last = rig.e.signalState.lumaGain;
    stepFieldSignal(rig.e, 1.0, 0.0);
    EXPECT_EQ(rig.rec(0).gain, static_cast<float>(last + 0.05 * (-1 - last)));
    EXPECT_NEAR(rig.rec(0).offset, rig.e.signalState.lumaOffset, 0.1);
}

TEST(FieldSignal, OutlineFollowsCollapseLevelUpToTwo) {
    FieldRig rig;
    rig.e.collapseLevel = 1.5;
    rig.e.frameEffect.outlineCollapse = 1.5;
    for (int f = 0; f < 20; ++f) stepFieldSignal(rig.e, 1.0, 0.0);
    EXPECT_NEAR(rig.rec(rig.L() - 1).outline, 2.0f, 1e-5);
    EXPECT_NEAR(rig.rec(rig.L() - 1).chromaGain, 1 + 0.15 * 0 + 0.2 * 1.5, 1e-5);
}

TEST(ScaleExact, MatchesTheHardwareProduct) {
    // Denormal operands take the integer path; every result must carry the
    // bits of the plain product (round to nearest, ties to even).
    const double constants[] = {0.93, 0.12, 0.05, 0.08, 0.5, 0.75, 0.999999999, 1e-10, 1e-17, 0x1p-60};
    std::mt19937_64 gen(7);
    std::vector<double> values = {DBL_MIN, std::nextafter(DBL_MIN, 0.0), 1.0, -3.5, 1e-300, 0.0, -0.0,
                                  std::nan(""), std::numeric_limits<double>::infinity()};
    for (uint64_t m : {1ull, 2ull, 3ull, 5ull, 7ull, (1ull << 52) - 1, 1ull << 51}) {
        values.push_back(std::bit_cast<double>(m));
        values.push_back(-std::bit_cast<double>(m));
    }
    for (int k = 0; k < 20000; ++k) {
        const uint64_t bits = gen();
        const int width = static_cast<int>(gen() % 53);  // all magnitudes of denormal
        const uint64_t m = width == 0 ? 1 : (bits >> (64 - width));
        values.push_back(std::bit_cast<double>(((bits & 1) << 63) | (m == 0 ? 1 : m)));
    }
    for (double c : constants) {
        for (double v : values) {
            const double plain = c * v;
            const double exact = ScaleExact(c, v);
            ASSERT_EQ(std::bit_cast<uint64_t>(exact), std::bit_cast<uint64_t>(plain)) << std::hexfloat << c << " * " << v;
        }
    }
}

TEST(FieldSignal, SameFrameSameRecords) {
    // The records depend only on the engine's values and the stream.
    ParamBlock p = PresetBlock(2);
    p[row::gAmt] = 1;
    FieldRig a(p, 77), b(p, 77);
    GlitchEffect fx;
    fx.syncLoss = 0.8;
    fx.roll = 0.6;
    fx.rollStep = -0.2;
    fx.rewindBars = 0.5;
    fx.barCount = 2;
    a.e.frameEffect = b.e.frameEffect = fx;
    for (int f = 0; f < 6; ++f) {
        a.field(0.9, 0.9);
        b.field(0.9, 0.9);
        ASSERT_EQ(0, std::memcmp(a.e.lineRecords.data(), b.e.lineRecords.data(),
                                 a.e.lineRecords.size() * sizeof(LineRecord)));
    }
}

TEST(FieldSignal, FieldsSteppedWithoutRecordsLeaveTheSameStateAndStream) {
    // A replay steps most fields for their state alone; the field after them
    // must come out as if every record had been written.
    ParamBlock p = PresetBlock(2);
    p[row::gAmt] = 1;
    p[row::hum] = 0.4;
    GlitchEffect fx;
    fx.syncLoss = fx.syncWander = fx.syncJitter = fx.syncDrift = 0.7;
    fx.roll = 0.6;
    fx.rollStep = -0.2;
    fx.rewindBars = 0.5;
    fx.barCount = 2;
    fx.bend = 0.8;
    fx.bendCount = 2;
    fx.lineTear = fx.chromaUnlock = fx.agcPump = fx.outlineCollapse = 0.6;
    fx.stackedCopies = 0.9;
    fx.copyCount = 2;
    fx.fieldComb = 0.5;
    for (const double A : {0.0, 0.4, 1.0}) {
        FieldRig skipped(p, 77), written(p, 77);
        skipped.e.frameEffect = written.e.frameEffect = fx;
        for (int f = 0; f < 7; ++f) {
            skipped.field(A, A, false);
            written.field(A, A, true);
        }
        skipped.field(A, A);
        written.field(A, A);
        EXPECT_EQ(skipped.e.frameRng.state, written.e.frameRng.state) << A;
        EXPECT_EQ(0, std::memcmp(skipped.e.lineRecords.data(), written.e.lineRecords.data(),
                                 written.e.lineRecords.size() * sizeof(LineRecord)))
            << A;
    }
}

}  // namespace
}  // namespace pelko
