// The look written into the host's parameters: presets through the effect's
// own preset choice, keys landing on their frames, triggers as single edges.
#include <gtest/gtest.h>

#include "cli_test_util.h"
#include "controls/catalogue.h"
#include "options.h"
#include "session.h"

namespace pelko::test {
namespace {

TEST(CliSession, PresetThenSettingsAsAUserWouldApplyThem) {
    cli::Session s;
    s.setTimeBase({25, 1}, 0);
    cli::LookOptions look;
    // Presets count from 1 here and rows of PresetValues from 0, so 13 is compared with
    // PresetValues[12].
    look.preset = 13;
    // The preset also has a value for this control; the explicit setting has to win over it.
    look.settings.push_back(cli::ParseSetting("noise=0.3"));
    s.applyLook(look);
    const ParamBlock p = s.sampleAt(0);
    for (int r = 0; r < kControlCount; ++r) {
        if (r == row::noise) continue;
        // A checkbox reads back as exactly 0 or 1, so its table value is first cut at 0.5. Other
        // values must match exactly.
        EXPECT_EQ(p[r], ControlCatalogue[r].checkbox ? (PresetValues[12][r] > 0.5 ? 1.0 : 0.0) : PresetValues[12][r])
            << ControlCatalogue[r].key;
    }
    EXPECT_EQ(p[row::noise], 0.3);
}

TEST(CliSession, KeysLandOnTheirFramesAtNtscRates) {
    cli::Session s;
    // Frame numbers of a sequence starting at 1001, at 30000/1001.
    s.setTimeBase({30000, 1001}, 1001);
    // Keys use the sequence's numbers, while sampleAt counts from the start: frame 1001 is index 0
    // and 1101 is index 100.
    cli::LookOptions look;
    look.settings.push_back(cli::ParseSetting("gAmt=1001:0,1101:1"));
    look.morph = cli::ControlValue{{{1001, 100.0}}, false};
    look.morphTo = cli::ControlValue{{{1001, 7.0}}, false};
    s.applyLook(look);
    // Full morph toward "7 Arcade" gives the preset's values, keyed or not.
    EXPECT_EQ(s.sampleAt(0)[row::curve], PresetValues[6][row::curve]);
    // The keys alone would give 0.5 here; a morph of 100 replaces that entirely.
    EXPECT_EQ(s.sampleAt(50)[row::gAmt], PresetValues[6][row::gAmt]);

    // The same keys without a morph, to see the curve itself.
    cli::Session t;
    t.setTimeBase({30000, 1001}, 1001);
    cli::LookOptions keyed;
    keyed.settings.push_back(cli::ParseSetting("gAmt=1001:0,1101:1"));
    t.applyLook(keyed);
    EXPECT_EQ(t.sampleAt(0)[row::gAmt], 0.0);
    // Halfway between the keys, 50 / 100 gives 0.5, with a tolerance for rounding in the
    // interpolation.
    EXPECT_NEAR(t.sampleAt(50)[row::gAmt], 0.5, 1e-12);
    EXPECT_EQ(t.sampleAt(100)[row::gAmt], 1.0);
    // After the last key its value holds.
    EXPECT_EQ(t.sampleAt(400)[row::gAmt], 1.0);
}

TEST(CliSession, TriggersTurnOnForExactlyTheirFrames) {
    cli::Session s;
    s.setTimeBase({24000, 1001}, 0);
    cli::LookOptions look;
    // 120 and 122 have a single off frame between them, so a trigger that stays on one frame too
    // long shows at 121.
    look.triggers = {40, 120, 122};
    s.applyLook(look);
    for (int64_t f = 0; f < 130; ++f) {
        const bool on = f == 40 || f == 120 || f == 122;
        EXPECT_EQ(s.triggerAt(f), on) << "frame " << f;
    }
}

TEST(CliSession, WindowsFollowLengthAndStrength) {
    cli::Session s;
    s.setTimeBase({25, 1}, 0);
    cli::LookOptions look;
    look.settings.push_back(cli::ParseSetting("gLen=48"));
    s.applyLook(look);
    // Strength is not set in this session, so glitchesOn rests on its default; the second session
    // sets it to 0.
    const ReplayWindow w = s.windowAt(100);
    EXPECT_EQ(w.span, 70);
    EXPECT_EQ(w.first, 16);
    EXPECT_TRUE(w.glitchesOn);

    cli::Session off;
    off.setTimeBase({25, 1}, 0);
    cli::LookOptions none;
    none.settings.push_back(cli::ParseSetting("gAmt=0"));
    off.applyLook(none);
    EXPECT_FALSE(off.windowAt(100).glitchesOn);
}

}  // namespace
}  // namespace pelko::test
