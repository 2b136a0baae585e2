/*
 * Builds the list that describes the parameters to the host, and converts numbers between the
 * host's scale and the controls' ranges. Build runs on the first call of Params and walks the
 * panel layout between the preset and the closing entries. A position in the list is the frei0r
 * index, so the entry points and Instance look parameters up in this same list. The row in a
 * control's entry leads back to ControlCatalogue, from which the conversions take their limits.
 */
#include "frei0r/frei0r_params.h"

#include <algorithm>
#include <cstdio>

#include "controls/catalogue.h"
extern "C" {  // the header declares the entry points without C linkage of its own
#include "frei0r.h"
}

namespace pelko::frei0r {
namespace {

// %g keeps six significant digits and drops trailing zeros, so 220.0 reads "220"; snprintf ends
// the text within the buffer.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string PresetList() {
    std::string list;
    for (int p = 0; p < kPresetCount; ++p) list += std::string(p ? ", " : "") + PresetNames[p];
    return list;
}

// The order of the push_back calls sets the indices; an entry put in the middle shifts all later
// ones for the host.
std::vector<ParamInfo> Build() {
    std::vector<ParamInfo> params;
    params.push_back({"Preset", F0R_PARAM_STRING,
                      "Preset the controls start from: a number 1-16 or a name (" + PresetList() +
                          "). A control given a value of its own keeps it (with \"Control units\" on, one given a "
                          "value below its range follows the preset). Until a preset is given the controls hold the "
                          "effect's defaults (those of 2 Pelko). A text naming no preset changes nothing.",
                      ParamKind::Preset});
    // In the order of the effect's own panel.
    for (const LayoutEntry &entry : GetControlLayout().entries) {
        if (entry.kind == LayoutEntry::Trigger) {
            params.push_back({"Trigger glitch", F0R_PARAM_BOOL,
                              "A glitch starts on each frame where this turns on (animate it in the host).",
                              ParamKind::Trigger});
            continue;
        }
        if (entry.kind != LayoutEntry::Control) continue;
        const int r = entry.index;
        const ParamSpec &c = ControlCatalogue[r];
        // This row is exempt from the hidden test below, so it is listed either way.
        const bool noLookAhead = r == row::gPre;
        if (c.hidden && !noLookAhead) continue;  // set by the preset only, as in the effect's own panel
        ParamInfo p;
        p.name = c.name;
        p.kind = ParamKind::Control;
        p.row = r;
        if (c.checkbox) {
            p.type = F0R_PARAM_BOOL;
            p.explanation = std::string(GroupNames[c.group]) + ": on or off.";
        } else {
            p.type = F0R_PARAM_DOUBLE;
            p.explanation = std::string(GroupNames[c.group]) + ": 0..1 stands for " + Number(c.min) + ".." +
                            Number(c.max) + " (value = " + Number(c.min) + " + x * " + Number(c.max - c.min) + ").";
        }
        if (noLookAhead)
            p.explanation += " Has no effect here: a frei0r host gives no frames ahead of the current one, so no "
                             "cut can be seen coming; it always counts as 0. Every other glitch works.";
        params.push_back(std::move(p));
    }
    params.push_back({"Morph", F0R_PARAM_DOUBLE,
                      "Blends every control toward the preset in \"Morph to\": 0..1 stands for 0..100 %.",
                      ParamKind::Morph});
    params.push_back({"Morph to", F0R_PARAM_STRING,
                      "Preset that \"Morph\" blends toward: a number 1-16 or a name (default 3 Rewind).",
                      ParamKind::MorphTo});
    params.push_back({"Frame rate", F0R_PARAM_DOUBLE,
                      "Frames per unit of the host's time, divided by 1000 (0.025 = 25 frames per second for a "
                      "host counting in seconds). 0 (the default): from the spacing of the host's times, which "
                      "suits any host; the first frame of a render that starts part-way through then counts at "
                      "25 frames per unit. A host that passes no usable time has its frames counted.",
                      ParamKind::FrameRate});
    params.push_back({"Control units", F0R_PARAM_BOOL,
                      "Off (the default): every control is a number 0..1 across its range, as each explanation says. "
                      "On: every control is in its own units (\"Quality (lines)\" 220 is 220 lines), and a value below "
                      "a control's range makes it follow the preset, whatever it was given before; the Kdenlive and "
                      "Shotcut panels switch this on. \"Morph\" stays 0..1.",
                      ParamKind::Units});
    return params;
}

}  // namespace

const std::vector<ParamInfo> &Params() {
    static const std::vector<ParamInfo> params = Build();
    return params;
}

// x = 0.25 in a range of 100 to 400 gives 100 + 0.25 * 300 = 175; x = 1.5 is held to 1 and gives
// 400.
double ControlFromUnit(int row, double x) {
    const ParamSpec &c = ControlCatalogue[row];
    return c.min + std::clamp(x, 0.0, 1.0) * (c.max - c.min);
}

// In a range of 100 to 400, 175 goes back to 0.25. There is no clamp, and max must differ from min
// or this divides by zero.
double UnitFromControl(int row, double value) {
    const ParamSpec &c = ControlCatalogue[row];
    return (value - c.min) / (c.max - c.min);
}

// The minimum itself is a real value: with a minimum of 100, 99 follows the preset and 100 does
// not.
bool FollowsPreset(int row, double given, bool ownUnits) {
    return ownUnits && given < ControlCatalogue[row].min;
}

// Ask FollowsPreset first: in own units a value below the range is raised to the minimum here and
// then looks like an ordinary setting. A checkbox comes out as exactly 0 or 1.
double ControlFromGiven(int row, double given, bool ownUnits) {
    const ParamSpec &c = ControlCatalogue[row];
    const double v = ownUnits ? std::clamp(given, c.min, c.max) : ControlFromUnit(row, given);
    return c.checkbox ? (v >= 0.5 ? 1.0 : 0.0) : v;
}

// With two decimals the step is 0.01, so a minimum of 0 gives -0.01; with none the step is 1.
// Being below the minimum, the result passes FollowsPreset in own units.
double PresetMarker(int row) {
    const ParamSpec &c = ControlCatalogue[row];
    double step = 1;
    for (int d = SliderDecimals(c); d > 0; --d) step /= 10;
    return c.min - step;
}

}  // namespace pelko::frei0r
