// Reading controls at a time with the preset morph. The glue is linked into
// this binary and driven with an in_data from the emulated host, so every
// checkout and checkin is still served and balanced by the host.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "controls/params_host.h"
#include "support/plugin_host.h"

namespace pelko::test {
namespace {

constexpr int kPresetPopup = 1, kMorphTo = 2, kMorph = 3, kTrigger = 18, kProjectColour = 79;

class SamplingTest : public ::testing::Test {
protected:
    PluginHost p;
    host::ParamStore &store = p.host().params();

    int hostIndex(int row) { return store.findById(100 + row); }
    // Own values that no preset holds: 30 % into each slider's range, the checkbox off.
    double own(int row) {
        // For "Quality (lines)", with a range of 90 to 720, this gives 90 + 0.3 * 630 = 279.
        const ParamSpec &s = ControlCatalogue[row];
        return s.checkbox ? 0.0 : s.min + 0.3 * (s.max - s.min);
    }
    void setOwnValues() {
        for (int r = 0; r < kControlCount; ++r) store.setValue(hostIndex(r), own(r));
    }
    // Returns the error and leaves the output to the caller, for tests that look at failures. The
    // same time goes into the in_data and into the call, and the time step comes from that
    // in_data.
    PF_Err sample(int row, A_long time, double *out) {
        return p.host().withInData(time, [&](PF_InData &in) { return SampleControl(&in, row, time, in.time_step, out); });
    }
    // The short form for tests that expect success. The output starts at -1, so a call that
    // reports success without writing is likely to show.
    double sample(int row, A_long time = 0) {
        double out = -1;
        EXPECT_EQ(sample(row, time, &out), 0);
        return out;
    }
    // Takes a host index, not a catalogue row, and reads the parameter as stored, without the
    // morph.
    PF_Err read(PF_ParamIndex index, A_long time, double *out) {
        return p.host().withInData(time, [&](PF_InData &in) { return ReadParamAt(&in, index, time, in.time_step, out); });
    }
    void TearDown() override { p.expectClean(); }
};

TEST_F(SamplingTest, NoMorphGivesTheControlsOwnValues) {
    setOwnValues();
    // A target is set although no blend is expected, so a blend that leaks in at Morph 0 or below
    // moves the result away from the own values.
    store.setValue(kMorphTo, 7);
    for (double morph : {0.0, -10.0}) {
        store.setValue(kMorph, morph);
        for (int r = 0; r < kControlCount; ++r) EXPECT_EQ(sample(r), own(r)) << morph << " " << ControlCatalogue[r].key;
    }
}

TEST_F(SamplingTest, MorphBlendsSlidersAndFlipsCheckboxesAtHalfWay) {
    setOwnValues();
    store.setValue(kMorphTo, 7);
    // 49.9 and 50 lie on either side of the checkbox flip, and 150 checks that a Morph above 100
    // is held at the full preset.
    for (double morph : {49.9, 50.0, 100.0, 150.0}) {
        store.setValue(kMorph, morph);
        const double m = std::min(morph / 100, 1.0);
        for (int r = 0; r < kControlCount; ++r) {
            const double f = PresetValues[6][r];
            SCOPED_TRACE(std::to_string(morph) + " " + ControlCatalogue[r].key);
            // The blend is compared exactly, so the sampling code has to round like own + (f -
            // own) * m. At m = 1 that formula can miss f by a rounding step, which is why the full
            // morph is expected to give the preset value itself.
            if (ControlCatalogue[r].checkbox)
                EXPECT_EQ(sample(r), m >= 0.5 ? f : own(r));
            else if (m == 1)
                EXPECT_EQ(sample(r), f);  // the preset exactly, not within rounding
            else
                EXPECT_EQ(sample(r), own(r) + (f - own(r)) * m);
        }
    }
}

TEST_F(SamplingTest, HalfWayToArcade) {
    store.setValue(hostIndex(row::curve), 0.01);
    store.setValue(hostIndex(row::gCuts), 0);
    store.setValue(kMorph, 50);
    store.setValue(kMorphTo, 7);
    const double curve = sample(row::curve);
    // 0.01 + (0.1 - 0.01) * 0.5 = 0.055, allowed to be off by one step between neighbouring
    // doubles.
    EXPECT_LE(std::fabs(curve - 0.055), std::nextafter(0.055, 1.0) - 0.055) << curve;
    EXPECT_EQ(sample(row::gCuts), 1.0);
}

TEST_F(SamplingTest, MorphToOutsideTheListIsClamped) {
    setOwnValues();
    // At a full morph the result is the target preset's own value, so it tells directly which
    // preset the clamp picked.
    store.setValue(kMorph, 100);
    struct Case {
        double morphTo;
        int preset;
    };
    for (Case c : {Case{0, 1}, {-3, 1}, {17, 16}, {1000, 16}, {15, 15}})
        for (int r = 0; r < kControlCount; ++r) {
            store.setValue(kMorphTo, c.morphTo);
            EXPECT_EQ(sample(r), PresetValues[c.preset - 1][r]) << c.morphTo << " " << ControlCatalogue[r].key;
        }
}

TEST_F(SamplingTest, KeyframedMorphAndMorphToAnimateTheBlend) {
    // 25 time units a second: Morph ramps 0 -> 100 over 4 s, "Morph to" holds
    // "7 Arcade" (curve 0.1) until 2.4 s, then "15 Curved" (curve 0.3).
    store.setValue(hostIndex(row::curve), 0.01);
    store.setKeys(kMorph, {{0, 0}, {4, 100}});
    store.setKeys(kMorphTo, {{0, 7}, {2.4, 15}});
    struct Case {
        A_long time;
        double curve;
    };
    // At time 50, 2 s in, Morph is 50 and the target is still Arcade: 0.01 + 0.09 * 0.5 = 0.055.
    // At time 75 the target has become Curved: 0.01 + 0.29 * 0.75 = 0.2275. Time 150 lies after
    // the last keys, whose values hold.
    for (Case c : {Case{0, 0.01}, {25, 0.01 + 0.09 * 0.25}, {50, 0.055}, {75, 0.01 + 0.29 * 0.75}, {100, 0.3},
                   {150, 0.3}})
        EXPECT_NEAR(sample(row::curve, c.time), c.curve, 1e-15) << c.time;
    EXPECT_EQ(sample(row::curve, 100), 0.3);
}

TEST_F(SamplingTest, KeyframedControlIsReadAtTheRequestedTime) {
    store.setKeys(hostIndex(row::gAmt), {{0, 0}, {1, 1}});
    // Time 10 is 0.4 s at 25 units a second, so the ramp from 0 to 1 over one second reads 0.4.
    EXPECT_NEAR(sample(row::gAmt, 10), 0.4, 1e-15);
    EXPECT_EQ(sample(row::gAmt, 25), 1.0);
}

TEST_F(SamplingTest, CheckboxFlipsOnTheFrameMorphReachesFiftyPercent) {
    store.setValue(hostIndex(row::gCuts), 0);
    store.setValue(kMorphTo, 7);
    store.setKeys(kMorph, {{0, 0}, {4, 100}});  // frame n: Morph n %
    for (A_long n = 0; n <= 100; ++n) EXPECT_EQ(sample(row::gCuts, n), n >= 50 ? 1.0 : 0.0) << n;
}

// Three reads in order (control, "Morph", "Morph to"), each a checkout and a
// checkin; the first failure is returned and nothing after it is called.
struct FailureCase {
    const char *point;
    // How many calls of this point succeed before one fails.
    int skip;
    double morph;
    PF_Err result;
    // Expected call counts, with the failing call included. If the second checkout fails, the
    // control was checked out and in and Morph's checkout was tried: 2 checkouts, 1 checkin.
    int checkouts, checkins;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the case in failure
// messages.
void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.point << " fails after " << c.skip << " calls, Morph " << c.morph;
}

class SamplingFailureTest : public SamplingTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SamplingFailureTest, TheFirstFailingCallIsReturned) {
    const FailureCase c = GetParam();
    store.setValue(kMorph, c.morph);
    host::Faults &faults = p.host().faults();
    faults.inject(c.point, {host::Fault::Error, 771, c.skip});
    const int outs = faults.calls("checkout_param"), ins = faults.calls("checkin_param");
    double out = -5;
    EXPECT_EQ(sample(row::lines, 0, &out), c.result);
    EXPECT_EQ(faults.calls("checkout_param") - outs, c.checkouts);
    EXPECT_EQ(faults.calls("checkin_param") - ins, c.checkins);
    // These counts mean the very first checkout failed, so no value was read and the caller's
    // variable must keep its -5. The other cases leave the output unspecified.
    if (c.checkouts == 1 && c.checkins == 0) {
        EXPECT_EQ(out, -5) << "written although the checkout failed";
    }
    // The violation has to be taken here, or expectClean in TearDown would fail the test. The
    // check on c.result leaves out the Morph 0 case, where the fault is not reached and everything
    // is checked in.
    if (std::string(c.point) == "checkin_param" && c.result) {
        // The definition whose give-back failed stays on the host's books.
        const auto violations = p.host().takeViolations();
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_NE(violations[0].find("never checked in"), std::string::npos) << violations[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SamplingFailureTest,
    ::testing::Values(FailureCase{"checkout_param", 0, 50, 771, 1, 0}, FailureCase{"checkin_param", 0, 50, 771, 1, 1},
                      FailureCase{"checkout_param", 1, 50, 771, 2, 1}, FailureCase{"checkin_param", 1, 50, 771, 2, 2},
                      FailureCase{"checkout_param", 2, 50, 771, 3, 2}, FailureCase{"checkin_param", 2, 50, 771, 3, 3},
                      // Without a morph "Morph to" is never read, so its failure never comes.
                      FailureCase{"checkout_param", 2, 0, 0, 2, 2}, FailureCase{"checkin_param", 2, 0, 0, 2, 2}),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so Morph is cast to int: as a
        // double it would print with a decimal point. The first case becomes
        // "checkout_param_0_morph50".
        return std::string(info.param.point) + "_" + std::to_string(info.param.skip) + "_morph" +
               std::to_string(static_cast<int>(info.param.morph));
    });

TEST_F(SamplingTest, ReadParamAtGivesPopupChoicesCheckboxesAndSliders) {
    store.setValue(kProjectColour, 3);
    store.setValue(kMorphTo, 16);
    store.setValue(kTrigger, 1);
    // More digits than a float can hold, so the read must take the slider's double value and not
    // pass through float.
    store.setValue(hostIndex(row::noise), 0.123456789012345);
    struct Case {
        PF_ParamIndex index;
        double value;
    };
    for (Case c : {Case{kProjectColour, 3}, {kPresetPopup, 2}, {kMorphTo, 16}, {kTrigger, 1},
                   {hostIndex(row::gCuts), 1}, {hostIndex(row::noise), 0.123456789012345}, {kMorph, 0}}) {
        double out = -1;
        EXPECT_EQ(read(c.index, 0, &out), 0);
        EXPECT_EQ(out, c.value) << c.index;
    }
    // The output starts at -1, so the expected 0 must really have been written and is not just a
    // cleared variable.
    store.setValue(kTrigger, 0);
    double out = -1;
    EXPECT_EQ(read(kTrigger, 0, &out), 0);
    EXPECT_EQ(out, 0.0);
}

TEST_F(SamplingTest, ReadParamAtPassesTheHostsErrorAndLeavesTheValue) {
    double out = -1;
    // Valid indices run from 0 to 79, so 80 is the first one past the end.
    EXPECT_EQ(read(80, 0, &out), PF_Err_INVALID_INDEX);
    EXPECT_EQ(out, -1);
}

}  // namespace
}  // namespace pelko::test
