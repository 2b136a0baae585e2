// The host parameter list the effect builds at parameter setup, as the
// emulated host stores it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "controls/catalogue.h"
#include "support/plugin_host.h"

namespace pelko::test {
namespace {

// Parameter ids by host index, 0 being the host's input layer.
const A_long kIds[80] = {
    0,   1,   6,   7,                                                             // input, Preset, Morph to, Morph
    20,  100, 101, 102, 104, 106, 109, 110, 153, 154, 155, 159, 160, 161, 3, 40,  // Main, then Trigger glitch
    21,  103, 105, 107, 108, 111, 112, 113, 114, 115, 116, 117, 118, 119, 41,     // Signal
    22,  120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 42,  // Tube
    23,  135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 43,                // Camera
    24,  146, 147, 44,                                                             // Glitch timing
    25,  148, 149, 150, 151, 152, 156, 157, 158, 45,                               // What breaks
    5,                                                                             // Project colour
};

// Keyed by parameter id, not host index, so reordering the list above does not touch it. An id
// from 100 up is a catalogue row plus 100, so 102 stands for row 2. The set's size, 18, is
// repeated as a literal in two tests below and has to change with it.
const std::set<A_long> kHiddenIds = {102, 103, 112, 113, 117, 121, 126, 128, 129,
                                     131, 134, 135, 137, 139, 144, 146, 159, 160};

// One string with "|" between the entries, shared by the "Preset" and "Morph to" popups. Popup
// values count from 1, so value 2 selects "2 Pelko", while the matching row of PresetValues is
// index 1.
const char kPresetText[] =
    "1 Clean|2 Pelko|3 Rewind|4 Hollow|5 Rainbow|6 Meltdown|7 Arcade|8 Security cam|9 Bad antenna|"
    "10 Blown out|11 RGB split|12 Shredder|13 Tape|14 Dead channel|15 Curved|16 Camera roll";

// A test starts with the parameter list already built, because a default-constructed PluginHost
// has run the setup by then. TearDown adds the host's own bookkeeping check to each test that uses
// the fixture.
class ParamsSetupTest : public ::testing::Test {
protected:
    PluginHost p;
    // Bound to the store inside p, so it must stay declared after p: members are initialised in
    // declaration order.
    host::ParamStore &store = p.host().params();
    const PF_ParamDef &def(int index) { return store.at(index).def; }
    void TearDown() override { p.expectClean(); }
};

TEST_F(ParamsSetupTest, EightyParametersWithTheirIdsInHostOrder) {
    EXPECT_EQ(p.host().numParams(), 80);
    // Fatal on purpose: the loop below indexes the store up to 79, so a shorter list has to end
    // the test here. Index 0 is left out of the loop because the input layer is not a parameter
    // the effect adds.
    ASSERT_EQ(store.size(), 80);
    for (int i = 1; i < 80; ++i) EXPECT_EQ(def(i).uu.id, kIds[i]) << "host index " << i;
}

TEST_F(ParamsSetupTest, OnlyTheEighteenHiddenControlsAreInvisible) {
    int hidden = 0;
    for (int i = 1; i < 80; ++i) {
        const bool shouldHide = kHiddenIds.count(kIds[i]) == 1;
        // Compares the whole flag word, so an extra UI flag on a visible or a hidden control fails
        // too, not just a wrong visibility bit.
        EXPECT_EQ(def(i).ui_flags, shouldHide ? PF_PUI_INVISIBLE : PF_PUI_NONE) << "id " << kIds[i];
        hidden += def(i).ui_flags == PF_PUI_INVISIBLE;
    }
    // The loop looks up ids taken from kIds, so an id in kHiddenIds that kIds lacks would go
    // unnoticed there. The total catches it, because the count would then stay below 18.
    EXPECT_EQ(hidden, 18);
}

// Walks the host list and compares each catalogue control with its ControlCatalogue row and with
// the second preset. Ids below 100 (popups, Morph, trigger, group markers) have no catalogue row
// and are skipped; later tests cover them.
TEST_F(ParamsSetupTest, CatalogueControlsTakeNameKindRangeAndPreset2sDefault) {
    for (int i = 1; i < 80; ++i) {
        if (kIds[i] < 100) continue;
        // Host index and catalogue row are different orders; the id links them. Host index 8 has
        // id 104, which gives row 4, "Quality (lines)".
        const int r = kIds[i] - 100;
        const ParamSpec &s = ControlCatalogue[r];
        const PF_ParamDef &d = def(i);
        SCOPED_TRACE(s.key);
        EXPECT_STREQ(d.name, s.name);
        EXPECT_EQ(d.flags, 0);
        // Index 1 is preset 2, the value the "Preset" popup starts on, so a fresh effect's
        // controls agree with the preset name it shows.
        const double t = PresetValues[1][r];
        if (s.checkbox) {
            ASSERT_EQ(d.param_type, PF_Param_CHECKBOX);
            // The preset table holds doubles even for checkboxes, so a value above 0.5 counts as
            // on. Exactly 0.5 would be off.
            EXPECT_EQ(d.u.bd.value, t > 0.5 ? 1 : 0);
            EXPECT_EQ(d.u.bd.dephault, t > 0.5 ? 1 : 0);
            ASSERT_NE(d.u.bd.u.nameptr, nullptr);
            EXPECT_STREQ(d.u.bd.u.nameptr, "");
            // The definition's u is a union, so the slider checks below would read the wrong
            // member for a checkbox.
            continue;
        }
        ASSERT_EQ(d.param_type, PF_Param_FLOAT_SLIDER);
        const PF_FloatSliderDef &f = d.u.fs_d;
        // The definition keeps its limits as floats, so the catalogue's doubles are narrowed
        // before comparing. A limit such as 0.02 has no exact float and would fail a direct
        // comparison.
        EXPECT_EQ(f.valid_min, static_cast<float>(s.min));
        EXPECT_EQ(f.slider_min, static_cast<float>(s.min));
        EXPECT_EQ(f.valid_max, static_cast<float>(s.max));
        EXPECT_EQ(f.slider_max, static_cast<float>(s.max));
        // The default is a float; the value is that float widened, not the double preset value.
        EXPECT_EQ(f.dephault, static_cast<float>(t));
        EXPECT_EQ(f.value, static_cast<double>(static_cast<float>(t)));
        // The store keeps a current value beside the definition, and the two must agree before
        // anything has been changed.
        EXPECT_EQ(store.at(i).value, f.value);
        // Decimals follow from the upper limit alone: above 40 gives 0, below 1 gives 3, the rest
        // 2. "Quality (lines)" ends at 720 and gets 0, "Noise" ends at 0.5 and gets 3, "Colorizer"
        // ends at exactly 1 and gets 2.
        EXPECT_EQ(f.precision, s.max > 40 ? 0 : s.max < 1 ? 3 : 2);
        EXPECT_EQ(f.display_flags, PF_ValueDisplayFlag_NONE);
        EXPECT_EQ(f.curve_tolerance, 0.0f);
        // Fields the effect does not name stay cleared.
        EXPECT_EQ(f.phase, 0.0);
        EXPECT_EQ(f.fs_flags, 0u);
        EXPECT_EQ(f.useExponent, 0);
        EXPECT_EQ(f.exponent, 0.0f);
        // Built with an explicit length so that the whole array is compared. A plain C string
        // comparison would stop at the first zero byte and miss leftovers behind it.
        EXPECT_EQ(std::string(f.value_desc, sizeof f.value_desc), std::string(sizeof f.value_desc, '\0'));
        EXPECT_EQ(d.ui_width, 0);
        EXPECT_EQ(d.ui_height, 0);
        EXPECT_EQ(d.unused, 0);
    }
    // Widening really differs from the preset's double for most values.
    const int jit = store.findById(100 + row::jit);
    // 0.8f widened is about 0.800000012, so it differs from the double 0.8. This pair fails if the
    // setup ever stores the preset's double directly.
    EXPECT_NE(def(jit).u.fs_d.value, 0.8);
    EXPECT_EQ(def(jit).u.fs_d.value, static_cast<double>(0.8f));
}

// Uses literal numbers where the test above follows the catalogue. An accidental edit of a
// catalogue row changes both sides up there and passes, but fails here.
TEST_F(ParamsSetupTest, TheNamedControlsAsTheUserMeetsThem) {
    const PF_ParamDef &lines = def(store.findByName("Quality (lines)"));
    EXPECT_EQ(lines.u.fs_d.valid_min, 90.0f);
    EXPECT_EQ(lines.u.fs_d.valid_max, 720.0f);
    EXPECT_EQ(lines.u.fs_d.dephault, 220.0f);
    EXPECT_EQ(lines.u.fs_d.precision, 0);

    const PF_ParamDef &noise = def(store.findByName("Noise"));
    EXPECT_EQ(noise.u.fs_d.valid_min, 0.0f);
    EXPECT_EQ(noise.u.fs_d.valid_max, 0.5f);
    EXPECT_EQ(noise.u.fs_d.dephault, 0.05f);
    EXPECT_EQ(noise.u.fs_d.precision, 3);

    const PF_ParamDef &cuts = def(store.findByName("Hit on every cut"));
    EXPECT_EQ(cuts.param_type, PF_Param_CHECKBOX);
    EXPECT_EQ(cuts.ui_flags, PF_PUI_INVISIBLE);
    EXPECT_EQ(cuts.u.bd.value, 1);
    EXPECT_EQ(cuts.u.bd.dephault, 1);

    struct Decimals {
        const char *name;
        int precision;
    };
    // The first element spells out its type so that the braced list can be deduced; the others
    // convert to it.
    for (Decimals c : {Decimals{"Variation (seed)", 0}, {"Length (frames)", 0}, {"Curvature", 3},
                       {"Persistence", 3}, {"Glitch strength", 2}, {"Stripe pitch (needs stripes)", 2}})
        EXPECT_EQ(def(store.findByName(c.name)).u.fs_d.precision, c.precision) << c.name;

    // The longest display name arrives whole.
    EXPECT_STREQ(def(store.findById(113)).name, "Chroma bleed (colour footage)");
}

TEST_F(ParamsSetupTest, PresetMorphAndProjectColour) {
    const PF_ParamDef &preset = def(1);
    EXPECT_STREQ(preset.name, "Preset");
    EXPECT_EQ(preset.param_type, PF_Param_POPUP);
    // SUPERVISE makes the host send the user-changed-parameter command when the popup changes,
    // which is how a chosen preset gets applied. CANNOT_TIME_VARY rules out keyframes. "Morph to"
    // below has neither flag, so it can be keyframed.
    EXPECT_EQ(preset.flags, PF_ParamFlag_SUPERVISE | PF_ParamFlag_CANNOT_TIME_VARY);
    EXPECT_EQ(preset.u.pd.num_choices, 16);
    EXPECT_EQ(preset.u.pd.dephault, 2);
    EXPECT_EQ(preset.u.pd.value, 2);
    EXPECT_EQ(store.at(1).choices, kPresetText);

    const PF_ParamDef &morphTo = def(2);
    EXPECT_STREQ(morphTo.name, "Morph to");
    EXPECT_EQ(morphTo.param_type, PF_Param_POPUP);
    EXPECT_EQ(morphTo.flags, 0);
    EXPECT_EQ(morphTo.u.pd.num_choices, 16);
    EXPECT_EQ(morphTo.u.pd.dephault, 3);
    EXPECT_EQ(morphTo.u.pd.value, 3);
    EXPECT_EQ(store.at(2).choices, kPresetText);

    const PF_ParamDef &morph = def(3);
    EXPECT_STREQ(morph.name, "Morph");
    EXPECT_EQ(morph.param_type, PF_Param_FLOAT_SLIDER);
    EXPECT_EQ(morph.flags, 0);
    EXPECT_EQ(morph.u.fs_d.valid_min, 0.0f);
    EXPECT_EQ(morph.u.fs_d.slider_min, 0.0f);
    EXPECT_EQ(morph.u.fs_d.valid_max, 100.0f);
    EXPECT_EQ(morph.u.fs_d.slider_max, 100.0f);
    EXPECT_EQ(morph.u.fs_d.dephault, 0.0f);
    EXPECT_EQ(morph.u.fs_d.value, 0.0);
    EXPECT_EQ(morph.u.fs_d.precision, 1);
    // Morph is stored as 0 to 100, not 0 to 1, and the percent flag affects the display. Code that
    // blends with it has to divide by 100.
    EXPECT_EQ(morph.u.fs_d.display_flags, PF_ValueDisplayFlag_PERCENT);
    EXPECT_EQ(morph.u.fs_d.curve_tolerance, 0.0f);

    // Host index 18 but id 3: the trigger sits at the end of the "Main" group, just before that
    // group's end marker at index 19.
    const PF_ParamDef &trigger = def(18);
    EXPECT_STREQ(trigger.name, "Trigger glitch");
    EXPECT_EQ(trigger.param_type, PF_Param_CHECKBOX);
    EXPECT_EQ(trigger.flags, 0);
    EXPECT_EQ(trigger.u.bd.value, 0);
    EXPECT_EQ(trigger.u.bd.dephault, 0);
    ASSERT_NE(trigger.u.bd.u.nameptr, nullptr);
    EXPECT_STREQ(trigger.u.bd.u.nameptr, "");

    const PF_ParamDef &colour = def(79);
    EXPECT_STREQ(colour.name, "Project colour");
    EXPECT_EQ(colour.param_type, PF_Param_POPUP);
    EXPECT_EQ(colour.flags, PF_ParamFlag_CANNOT_TIME_VARY);
    EXPECT_EQ(colour.u.pd.num_choices, 3);
    EXPECT_EQ(colour.u.pd.dephault, 1);
    EXPECT_EQ(colour.u.pd.value, 1);
    EXPECT_EQ(store.at(79).choices, "Auto|Normal|Linear working space");

    for (int i : {1, 2, 3, 18, 79}) EXPECT_EQ(def(i).ui_flags, PF_PUI_NONE) << i;
}

TEST_F(ParamsSetupTest, GroupsOpenOnlyMain) {
    const char *names[] = {"Main", "Signal", "Tube", "Camera", "Glitch timing", "What breaks"};
    for (int g = 0; g < 6; ++g) {
        // A group's start and end markers pair up by id: group g starts at 20 + g and ends at 40 +
        // g. "Camera" is g = 3, so its ids are 23 and 43.
        const PF_ParamDef &start = def(store.findById(20 + g));
        const PF_ParamDef &end = def(store.findById(40 + g));
        SCOPED_TRACE(names[g]);
        EXPECT_EQ(start.param_type, PF_Param_GROUP_START);
        EXPECT_STREQ(start.name, names[g]);
        // Main is the group with no collapsed flag, so it starts open while the other five start
        // closed.
        EXPECT_EQ(start.flags, g == 0 ? 0 : PF_ParamFlag_START_COLLAPSED);
        EXPECT_EQ(end.param_type, PF_Param_GROUP_END);
        EXPECT_STREQ(end.name, "");
        EXPECT_EQ(end.flags, 0);
    }
}

TEST_F(ParamsSetupTest, ToolsListTheParametersWithTheirGroups) {
    const std::vector<host::ParamInfo> list = store.list();
    ASSERT_EQ(list.size(), 80u);
    struct Case {
        int index;
        const char *name;
        A_long id;
        const char *kind;
        double min, max, dephault;
        int decimals;
        bool hidden, canTimeVary;
        const char *group;
    };
    // Popups report 1 to their number of choices as range, checkboxes 0 to 1. Group markers carry
    // an empty group name themselves; the controls between them carry the group's. Limits such as
    // 0.05f are float literals because the reported doubles are widened floats, and a plain 0.05
    // would not compare equal.
    const Case cases[] = {
        {0, "Input", 0, "layer", 0, 0, 0, 0, false, true, ""},
        {1, "Preset", 1, "popup", 1, 16, 2, 0, false, false, ""},
        {3, "Morph", 7, "slider", 0, 100, 0, 1, false, true, ""},
        {4, "Main", 20, "group", 0, 0, 0, 0, false, true, ""},
        {7, "Hit on every cut", 102, "checkbox", 0, 1, 1, 0, true, true, "Main"},
        {8, "Quality (lines)", 104, "slider", 90, 720, 220, 0, false, true, "Main"},
        {18, "Trigger glitch", 3, "checkbox", 0, 1, 0, 0, false, true, "Main"},
        {19, "", 40, "group end", 0, 0, 0, 0, false, true, ""},
        {24, "Noise", 108, "slider", 0, 0.5f, 0.05f, 3, false, true, "Signal"},
        {66, "Cut sensitivity", 146, "slider", 0.02f, 0.5f, 0.12f, 3, true, true, "Glitch timing"},
        {77, "Colorizer", 158, "slider", 0, 1, 0.4f, 2, false, true, "What breaks"},
        {79, "Project colour", 5, "popup", 1, 3, 1, 0, false, false, ""},
    };
    for (const Case &c : cases) {
        const host::ParamInfo &info = list[static_cast<size_t>(c.index)];
        SCOPED_TRACE(c.index);
        EXPECT_EQ(info.index, c.index);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.id, c.id);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.min, c.min);
        EXPECT_EQ(info.max, c.max);
        EXPECT_EQ(info.dephault, c.dephault);
        EXPECT_EQ(info.decimals, c.decimals);
        EXPECT_EQ(info.hidden, c.hidden);
        EXPECT_EQ(info.canTimeVary, c.canTimeVary);
        EXPECT_EQ(info.group, c.group);
    }
    EXPECT_EQ(list[1].choices, kPresetText);
    int hidden = 0;
    for (const host::ParamInfo &info : list) hidden += info.hidden;
    EXPECT_EQ(hidden, 18);
}

// A host error from add_param at any position is returned unchanged and
// ends the setup there, leaving num_params alone.
TEST(ParamsSetupFailure, AnAddParamErrorStopsTheSetup) {
    // Setup is switched off here because the loop sends the command itself, once per failing
    // position.
    PluginHost p({.globalSetup = true, .paramsSetup = false});
    host::Host &h = p.host();
    // There are 79 positions, one add_param call for each of the 80 parameters except the input
    // layer.
    for (int k = 0; k < 79; ++k) {
        SCOPED_TRACE(k);
        h.params().clear();
        PF_ParamDef input{};
        input.param_type = PF_Param_LAYER;
        // The input layer belongs to the host and does not come from the effect's add_param calls,
        // so it is put back after the clear. It is the 1 in the expected size 1 + k.
        h.params().add(-1, input);
        const PF_Err code = 600 + k;
        // Lets k calls succeed and fails the next one. With k = 5, five parameters are added, the
        // sixth call returns 605, and the store ends at 6 entries. The code differs per round, so
        // an error left over from another position cannot pass.
        h.faults().inject("add_param", {host::Fault::Error, code, k});
        // The call counter runs on across rounds, so the test compares differences and not totals.
        const int before = h.faults().calls("add_param");
        PF_OutData out{};
        out.num_params = 12345;
        EXPECT_EQ(h.send(PF_Cmd_PARAMS_SETUP, 0, nullptr, nullptr, nullptr, &out), code);
        EXPECT_EQ(h.faults().calls("add_param") - before, k + 1);
        EXPECT_EQ(h.params().size(), 1 + k);
        EXPECT_EQ(out.num_params, 12345);
    }
    h.faults().clear();
    const int before = h.faults().calls("add_param");
    // A full setup after 79 aborted ones must still add everything, which shows that a failed
    // attempt leaves nothing behind that spoils the next.
    EXPECT_EQ(h.paramsSetup(), 0);
    EXPECT_EQ(h.faults().calls("add_param") - before, 79);
    EXPECT_EQ(h.numParams(), 80);
    p.expectClean();
}

// Shells that keep no host parameters (the frei0r filter) start from
// ControlDefault: the values a fresh effect holds here.
TEST_F(ParamsSetupTest, ControlDefaultIsWhatAFreshEffectHolds) {
    const ControlLayout &layout = GetControlLayout();
    for (int r = 0; r < kControlCount; ++r) {
        // The layout gives the host index for a catalogue row, the reverse of the id lookup used
        // above.
        const PF_ParamDef &d = def(layout.hostIndex[static_cast<size_t>(r)]);
        const double held = d.param_type == PF_Param_CHECKBOX ? d.u.bd.value : d.u.fs_d.value;
        // Exact comparison, so ControlDefault and DefaultBlock must hold the preset value after
        // its trip through float. For row jit that means 0.8f widened, not 0.8.
        EXPECT_EQ(ControlDefault(r), held) << ControlCatalogue[r].key;
        EXPECT_EQ(DefaultBlock()[r], held) << ControlCatalogue[r].key;
    }
}

}  // namespace
}  // namespace pelko::test
