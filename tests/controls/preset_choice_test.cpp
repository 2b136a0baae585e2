// Picking a preset in the "Preset" popup, through the emulated host's
// user-changed-parameter flow: the host sends the command with the current
// values and keeps what the effect flags as changed.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "controls/catalogue.h"
#include "support/plugin_host.h"

namespace pelko::test {
namespace {

// These are positions in the host list, not ids: the trigger is index 18 with id 3, and the
// project colour is index 79 with id 5.
constexpr int kPresetPopup = 1, kMorphTo = 2, kMorph = 3, kTrigger = 18, kProjectColour = 79;

class PresetChoiceTest : public ::testing::Test {
protected:
    PluginHost p;
    host::ParamStore &store = p.host().params();

    int hostIndex(int row) { return store.findById(100 + row); }
    double control(int row) { return store.valueAt(hostIndex(row), 0); }
    // Values no preset holds, so a control the choice misses shows.
    void scramble() {
        // A checkbox cannot show an odd number, so it gets 0, which works because the presets set
        // gCuts to 1. The sliders get a negative value that is exact in binary.
        for (int r = 0; r < kControlCount; ++r) store.setValue(hostIndex(r), ControlCatalogue[r].checkbox ? 0 : -777.25);
    }
    // The popup value must be stored before the command goes out, since the host sends the current
    // values along with it.
    PF_Err pick(double popupValue, A_long time = 0) {
        store.setValue(kPresetPopup, popupValue);
        return p.host().userChangedParam(kPresetPopup, time);
    }
    std::vector<double> snapshot() {
        std::vector<double> v;
        for (int i = 0; i < store.size(); ++i) v.push_back(store.valueAt(i, 0));
        return v;
    }
    void TearDown() override { p.expectClean(); }
};

TEST_F(PresetChoiceTest, EveryPresetWritesAllSixtyTwoControls) {
    for (int preset = 1; preset <= kPresetCount; ++preset) {
        SCOPED_TRACE(PresetNames[preset - 1]);
        scramble();
        ASSERT_EQ(pick(preset), 0);
        // The preset's doubles arrive unrounded here, unlike at parameter setup, where they pass
        // through float. Picking preset 2 on a fresh effect can therefore still change values in
        // the last digits.
        for (int r = 0; r < kControlCount; ++r) EXPECT_EQ(control(r), PresetValues[preset - 1][r]) << ControlCatalogue[r].key;
        EXPECT_EQ(store.defAt(hostIndex(row::gCuts), 0).u.bd.value, 1);
        EXPECT_EQ(p.logLines().back(), "preset " + std::to_string(preset) + " chosen");
    }
}

TEST_F(PresetChoiceTest, SpotValuesIncludingHiddenControls) {
    struct Case {
        int preset, row;
        double value;
    };
    // Written out by hand, because the test above reads its expected values from PresetValues and
    // would not notice a wrong entry in that table.
    const Case cases[] = {
        {13, row::smear, 0.7},  {13, row::cdelay, 2.5}, {13, row::gAmt, 0.6},    {13, row::barsOn, 0.2},
        {16, row::lineKeep, 1}, {16, row::field, 1},    {10, row::decay, 0.8},   {10, row::bleed, 0.6},
        {5, row::colorize, 1},  {4, row::gSens, 0.05},  {7, row::pitch, 4.5},    {15, row::hsize, 1},
        {1, row::gAmt, 0},      {14, row::noise, 0.5},  {12, row::gEdge, 0},     {6, row::fMulti, 0.15},
    };
    for (const Case &c : cases) {
        scramble();
        ASSERT_EQ(pick(c.preset), 0);
        EXPECT_EQ(control(c.row), c.value) << "preset " << c.preset << " " << ControlCatalogue[c.row].key;
    }
}

TEST_F(PresetChoiceTest, PopupValuesOutsideTheListAreClamped) {
    struct Case {
        double popup;
        int applied;
    };
    // INT_MIN and INT_MAX check that the clamp comes before the step from popup value to table
    // index: subtracting 1 from INT_MIN first would overflow.
    for (Case c : {Case{0, 1}, {17, 16}, {-5, 1}, {INT_MIN, 1}, {INT_MAX, 16}}) {
        SCOPED_TRACE(c.popup);
        scramble();
        ASSERT_EQ(pick(c.popup), 0);
        for (int r = 0; r < kControlCount; ++r) EXPECT_EQ(control(r), PresetValues[c.applied - 1][r]);
        EXPECT_EQ(p.logLines().back(), "preset " + std::to_string(c.applied) + " chosen");
    }
}

TEST_F(PresetChoiceTest, MorphPopupsTriggerAndProjectColourAreLeftAlone) {
    // Keyframed ones show any write: the host would add a key at the change time.
    store.setKeys(kMorph, {{0, 10}, {4, 90}});
    store.setKeys(kMorphTo, {{0, 9}, {3, 11}});
    store.setValue(kTrigger, 1);
    store.setValue(kProjectColour, 3);
    ASSERT_EQ(pick(5, 50), 0);
    EXPECT_EQ(store.at(kMorph).keys.size(), 2u);
    // Halfway between the keys at 0 and 4 seconds the ramp reads 10 + 80 * 0.5 = 50. An added or
    // altered key would bend it.
    EXPECT_EQ(store.valueAt(kMorph, 2), 50.0);
    EXPECT_EQ(store.at(kMorphTo).keys.size(), 2u);
    EXPECT_EQ(store.valueAt(kTrigger, 0), 1.0);
    EXPECT_EQ(store.valueAt(kProjectColour, 0), 3.0);
    EXPECT_EQ(store.valueAt(kPresetPopup, 0), 5.0);
    // Shows that preset 5 really was applied, so the untouched values above do not come from a
    // command that did nothing.
    EXPECT_EQ(control(row::sat), 2.0);
}

TEST_F(PresetChoiceTest, ChangingAnythingElseAppliesNothing) {
    scramble();
    // Leaves a choice pending in the popup. An effect that ignored which parameter changed would
    // apply preset 13 over the scrambled values, and the snapshot would show it.
    store.setValue(kPresetPopup, 13);
    store.setValue(kMorph, 40);
    const std::vector<double> before = snapshot();
    const size_t lines = p.logLines().size();
    for (int index : {0, kMorphTo, kMorph, 4, hostIndex(row::gAmt), hostIndex(row::gCuts), hostIndex(row::gPre),
                      kTrigger, kProjectColour}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(p.host().userChangedParam(index, 0), 0);
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_EQ(p.logLines().size(), lines);
}

}  // namespace
}  // namespace pelko::test
