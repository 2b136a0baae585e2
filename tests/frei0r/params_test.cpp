// The parameters a frei0r host sees: names, types, the mapping onto 0..1,
// presets by number or name, and calls no host should make.
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "controls/catalogue.h"
#include "frei0r_module.h"
#include "frei0r/frei0r_params.h"

namespace pelko::test {
namespace {

using frei0r::ControlFromUnit;

// Gives each test its own loaded module and a 64 x 48 instance, so values set in one test can't
// reach another.
class Frei0rParams : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, so the tests can call through the module's
        // pointers without checking them.
        ASSERT_TRUE(m.complete()) << "cannot load " << PELKO_FREI0R_MODULE << ": " << dlerror();
        inst = m.construct(64, 48);
        ASSERT_NE(inst, nullptr);
    }
    void TearDown() override {
        // TearDown runs before the members are destroyed, so the instance goes while the module is
        // still loaded. It also runs after a failed SetUp, when inst may be null.
        if (inst) m.destruct(inst);
    }
    Frei0rModule m;
    f0r_instance_t inst = nullptr;
};

TEST_F(Frei0rParams, EveryShownControlByItsDisplayNameAndTheShellsOwn) {
    f0r_plugin_info_t info{};
    m.pluginInfo(&info);
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    std::set<std::string> names;
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        m.paramInfo(&p, i);
        ASSERT_NE(p.name, nullptr);
        ASSERT_NE(p.explanation, nullptr);
        // Names have to be unique because paramIndex returns the first match, which would hide a
        // second parameter of the same name.
        EXPECT_TRUE(names.insert(p.name).second) << "twice: " << p.name;
    }
    for (int r = 0; r < kControlCount; ++r) {
        const ParamSpec &c = ControlCatalogue[r];
        const int i = m.paramIndex(c.name);
        // A hidden control must not be exported, with gPre as the one exception; its explanation
        // is checked after the loop.
        if (c.hidden && r != row::gPre) {
            EXPECT_EQ(i, -1) << c.name << " is set by the preset only";
            continue;
        }
        ASSERT_GE(i, 0) << c.name;
        f0r_param_info_t p{};
        m.paramInfo(&p, i);
        EXPECT_EQ(p.type, c.checkbox ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE) << c.name;
        if (!c.checkbox) {
            // The explanation gives the mapping onto 0..1.
            char range[64];
            // %g drops trailing zeros, so the lines control, with its range of 90 to 720, must
            // show "90..720" in its explanation.
            std::snprintf(range, sizeof range, "%g..%g", c.min, c.max);
            EXPECT_NE(std::string(p.explanation).find(range), std::string::npos) << c.name << ": " << p.explanation;
        }
    }
    f0r_param_info_t pre{};
    m.paramInfo(&pre, m.paramIndex(ControlCatalogue[row::gPre].name));
    EXPECT_NE(std::string(pre.explanation).find("no effect"), std::string::npos) << pre.explanation;

    struct Own {
        const char *name;
        int type;
    };
    // These belong to the shell and have no row in the catalogue, so the loop above doesn't cover
    // them.
    for (const Own &o : {Own{"Preset", F0R_PARAM_STRING}, Own{"Morph to", F0R_PARAM_STRING},
                         Own{"Morph", F0R_PARAM_DOUBLE}, Own{"Frame rate", F0R_PARAM_DOUBLE},
                         Own{"Trigger glitch", F0R_PARAM_BOOL}, Own{"Control units", F0R_PARAM_BOOL}}) {
        const int i = m.paramIndex(o.name);
        ASSERT_GE(i, 0) << o.name;
        f0r_param_info_t p{};
        m.paramInfo(&p, i);
        EXPECT_EQ(p.type, o.type) << o.name;
    }
    // ffmpeg passes values by position: the preset comes first, and what
    // came later goes after every parameter an older command line reaches.
    EXPECT_EQ(m.paramIndex("Preset"), 0);
    // Pins the last two places, so a parameter put after them, or between them, fails here.
    EXPECT_EQ(m.paramIndex("Control units"), info.num_params - 1);
    EXPECT_EQ(m.paramIndex("Frame rate"), info.num_params - 2);
}

// With "Control units" on, numbers are the controls' own values and a value
// below a control's range follows the preset, whatever was given before.
TEST_F(Frei0rParams, OwnUnitsTakeRealValuesAndBelowTheRangeFollowThePreset) {
    struct Case {
        int row;
        double given;
        double reads;  // NaN: the preset's value
    };
    const double preset = std::numeric_limits<double>::quiet_NaN();
    // Above the range a value is held to the maximum (900 lines read 720), while below it the
    // preset takes over (89 lines). The minimum itself still counts as a given value: -4 is kept
    // for cdelay, -4.01 is not.
    const Case cases[] = {
        {row::lines, 400, 400},   {row::lines, 90, 90},     {row::lines, 900, 720},
        {row::lines, 89, preset}, {row::lines, -1, preset}, {row::cdelay, -4, -4},
        {row::cdelay, -4.01, preset}, {row::exp, 0.49, preset}, {row::exp, 0.5, 0.5},
        {row::gAmt, 0.3, 0.3},    {row::gAmt, -0.01, preset}, {row::noise, 0.5, 0.5},
    };
    m.setText(inst, "Preset", "Tape");
    // The switch is set once and applies to the values given after it in the loop.
    m.setDouble(inst, "Control units", 1.0);
    EXPECT_EQ(m.getDouble(inst, "Control units"), 1.0);
    for (const Case &c : cases) {
        const std::string name = ControlCatalogue[c.row].name;
        // Without this first value, a control that had never been set would follow the preset
        // anyway and the check would prove nothing.
        m.setDouble(inst, name, ControlCatalogue[c.row].max);  // given a value of its own first
        m.setDouble(inst, name, c.given);
        // Preset arrays count from zero, so "Tape", number 13, is at index 12.
        const double want = std::isnan(c.reads) ? PresetValues[12][c.row] : c.reads;
        EXPECT_EQ(m.getDouble(inst, name), want) << name << " " << c.given;
        // The helper has to give the same verdict as the loaded module, so both are held to the
        // same table.
        EXPECT_EQ(frei0r::FollowsPreset(c.row, c.given, true), std::isnan(c.reads)) << name << " " << c.given;
        // The marker a panel writes is the lowest value that follows.
        EXPECT_TRUE(frei0r::FollowsPreset(c.row, frei0r::PresetMarker(c.row), true)) << name;
        // With own units off, the same number is an ordinary position in 0..1 and no longer means
        // "follow the preset".
        EXPECT_FALSE(frei0r::FollowsPreset(c.row, frei0r::PresetMarker(c.row), false)) << name;
    }
    // Switched off again, the same numbers are 0..1 once more.
    m.setDouble(inst, ControlCatalogue[row::lines].name, 0.5);
    // The 0.5 was given while own units were on, where it lies below the 90-line minimum. It reads
    // back as 0.5 now, so the number is kept as given and interpreted by the state of the switch.
    m.setDouble(inst, "Control units", 0.0);
    EXPECT_EQ(m.getDouble(inst, ControlCatalogue[row::lines].name), 0.5);
    // With the switch off, a value below the range is held to 0 and doesn't hand the control to
    // the preset.
    m.setDouble(inst, ControlCatalogue[row::lines].name, -1);
    EXPECT_EQ(m.getDouble(inst, ControlCatalogue[row::lines].name), 0.0);
}

TEST_F(Frei0rParams, ANewInstanceReadsAsTheEffectsDefaults) {
    // Index 1 is preset number 2, the one a new instance starts with.
    EXPECT_EQ(m.getText(inst, "Preset"), PresetNames[1]);
    EXPECT_EQ(m.getText(inst, "Morph to"), PresetNames[2]);
    EXPECT_EQ(m.getDouble(inst, "Morph"), 0.0);
    EXPECT_EQ(m.getDouble(inst, "Frame rate"), 0.0);
    EXPECT_EQ(m.getDouble(inst, "Trigger glitch"), 0.0);
    for (int r = 0; r < kControlCount; ++r) {
        const ParamSpec &c = ControlCatalogue[r];
        // Hidden controls have no parameter to read.
        if (m.paramIndex(c.name) < 0) continue;
        const double x = m.getDouble(inst, c.name);
        EXPECT_GE(x, 0.0) << c.name;
        EXPECT_LE(x, 1.0) << c.name;
        // Going to 0..1 and back costs some rounding, so the tolerance grows with the control's
        // range: for lines, 630 wide, it is 6.3e-10.
        EXPECT_NEAR(ControlFromUnit(r, x), ControlDefault(r), 1e-12 * (c.max - c.min)) << c.name;
    }
}

TEST_F(Frei0rParams, NumbersAreHeldToTheUnitRangeAndNonNumbersChangeNothing) {
    const int noise = row::noise;
    const std::string name = ControlCatalogue[noise].name;
    struct Case {
        double given;
        double reads;  // NaN: as before
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The order matters: NaN comes right after -0.5, so the value it must leave alone is the 0.0
    // that -0.5 was held to. Infinity is not treated like NaN but held to 1.0.
    for (const Case &c : {Case{0.25, 0.25}, Case{1.7, 1.0}, Case{-0.5, 0.0}, Case{nan, nan},
                          Case{std::numeric_limits<double>::infinity(), 1.0}, Case{1.0, 1.0}, Case{0.0, 0.0}}) {
        const double before = m.getDouble(inst, name);
        m.setDouble(inst, name, c.given);
        const double after = m.getDouble(inst, name);
        // NaN never equals itself, so the "as before" rows need a branch of their own.
        if (std::isnan(c.reads))
            EXPECT_EQ(after, before) << c.given;
        else
            EXPECT_DOUBLE_EQ(after, c.reads) << c.given;
    }
    // A switch reads as on from one half up.
    for (const Case &c : {Case{0.7, 1.0}, Case{0.2, 0.0}, Case{0.5, 1.0}, Case{-3, 0.0}}) {
        // The switch reads back as exactly 0 or 1, not as the number given: 0.7 reads 1.0.
        m.setDouble(inst, "Trigger glitch", c.given);
        EXPECT_EQ(m.getDouble(inst, "Trigger glitch"), c.reads) << c.given;
    }
    m.setDouble(inst, "Morph", 0.5);
    EXPECT_EQ(m.getDouble(inst, "Morph"), 0.5);
}

TEST_F(Frei0rParams, PresetsByNumberOrNameSetTheControlsNotGivenAValue) {
    struct Case {
        const char *text;
        int preset;  // 0: unchanged
    };
    const int exposure = row::exp;
    // A number, a name or both are accepted, without regard to case or outer spaces. Both together
    // must agree: "13 tape" works, while "13 Arcade" names two presets and changes nothing. The
    // twenty-digit number is too large for 64 bits and must not wrap round to a valid preset.
    for (const Case &c : {Case{"13", 13}, Case{"Tape", 13}, Case{" 13 tape ", 13}, Case{"07", 7},
                          Case{"arcade", 7}, Case{"17", 0}, Case{"0", 0}, Case{"", 0}, Case{"13 Arcade", 0},
                          Case{"Tape!", 0}, Case{"99999999999999999999", 0}}) {
        Frei0rModule &mod = m;
        // Every text gets a new instance, so "unchanged" means the starting preset 2 and not what
        // the previous row left behind.
        f0r_instance_t i = mod.construct(16, 16);
        ASSERT_NE(i, nullptr);
        mod.setText(i, "Preset", c.text);
        const int expect = c.preset ? c.preset : 2;
        EXPECT_EQ(mod.getText(i, "Preset"), PresetNames[expect - 1]) << c.text;
        const double x = mod.getDouble(i, ControlCatalogue[exposure].name);
        // The exposure control was never set here, so it shows whether the preset's values arrived
        // and not just its name.
        const double want = c.preset ? PresetValues[c.preset - 1][exposure] : ControlDefault(exposure);
        EXPECT_NEAR(ControlFromUnit(exposure, x), want, 1e-12) << c.text;
        mod.destruct(i);
    }
    // A control given its own value keeps it whatever preset comes later.
    m.setDouble(inst, ControlCatalogue[row::noise].name, 0.5);
    m.setText(inst, "Preset", "Tape");
    EXPECT_EQ(m.getDouble(inst, ControlCatalogue[row::noise].name), 0.5);
    EXPECT_NEAR(ControlFromUnit(row::exp, m.getDouble(inst, ControlCatalogue[row::exp].name)),
                PresetValues[12][row::exp], 1e-12);
    // Null text changes nothing.
    m.setParam(inst, nullptr, 0);
    f0r_param_string none = nullptr;
    m.setParam(inst, &none, 0);
    EXPECT_EQ(m.getText(inst, "Preset"), PresetNames[12]);
}

TEST_F(Frei0rParams, CallsNoHostShouldMakeDoNothing) {
    const int n = m.paramCount();
    // Covers one step past either end, far beyond the end, and the lowest int, where negating the
    // index would overflow.
    for (int index : {-1, n, n + 100, std::numeric_limits<int>::min()}) {
        double v = 0.5;
        m.setParam(inst, &v, index);
        // A marker value: it must still be there afterwards, as a getter with a bad index may not
        // write.
        v = -7;
        m.getParam(inst, &v, index);
        EXPECT_EQ(v, -7) << index;
        f0r_param_info_t info{};
        m.paramInfo(&info, index);
        // Hosts may use the name without checking it, so a bad index has to give an empty string
        // and not null.
        ASSERT_NE(info.name, nullptr);
        EXPECT_STREQ(info.name, "");
    }
    // These calls have no result to compare; the test passes if each of them returns.
    m.paramInfo(nullptr, 0);
    m.pluginInfo(nullptr);
    m.getParam(inst, nullptr, 1);
    m.setParam(nullptr, nullptr, 1);
    double v = 0.5;
    m.setParam(nullptr, &v, 1);
    m.getParam(nullptr, &v, 1);
    m.update(nullptr, 0, nullptr, nullptr);
    m.update(inst, 0, nullptr, nullptr);
    m.destruct(nullptr);
    // Zero and oversized dimensions must be refused with null. 4000000000 fits the unsigned
    // argument but would turn negative as a signed 32-bit number, so the check can't be made after
    // such a conversion.
    for (auto [w, h] : {std::pair{0u, 48u}, std::pair{64u, 0u}, std::pair{40000u, 8u}, std::pair{8u, 4000000000u}})
        EXPECT_EQ(m.construct(w, h), nullptr) << w << "x" << h;
}

}  // namespace
}  // namespace pelko::test
