// The parameters the effect shows a frei0r host, in index order: "Preset",
// every control the effect shows by its display name (and "Hit before a
// cut", which frei0r hosts cannot drive) and "Trigger glitch" in the order
// of the effect's own panel, then "Morph", "Morph to", "Frame rate" and
// "Control units". frei0r numbers run from 0 to 1, so every control's own
// range is mapped onto 0..1 linearly (each explanation says how), unless
// "Control units" asks for the controls' own units: editor panels show and
// keyframe real values, and need a value that follows the preset.
#pragma once

#include <string>
#include <vector>

namespace pelko::frei0r {

enum class ParamKind { Preset, Control, Trigger, Morph, MorphTo, FrameRate, Units };

struct ParamInfo {
    std::string name;
    int type = 0;  // F0R_PARAM_*
    std::string explanation;
    ParamKind kind = ParamKind::Control;
    int row = -1;  // catalogue row of a Control
};

// Built once, read-only afterwards; safe from any thread.
const std::vector<ParamInfo> &Params();

// "Morph" is a percentage: 0..1 is 0..100 %.
inline constexpr double kMorphScale = 100.0;
// "Frame rate": 0..1 is 0..1000 frames per unit of the host's time.
inline constexpr double kFrameRateScale = 1000.0;

// A catalogue row's value from a frei0r number x (held to 0..1):
// min + x * (max - min); and back.
double ControlFromUnit(int row, double x);
double UnitFromControl(int row, double value);

// A control number as the host gave it, in the units "Control units" names,
// read as a catalogue row's value. Without own units: held to 0..1 and mapped
// (never "as the preset"). With own units: held to the row's maximum; below
// its minimum the row follows the preset, and FollowsPreset says so.
bool FollowsPreset(int row, double given, bool ownUnits);
double ControlFromGiven(int row, double given, bool ownUnits);
// What a panel in own units writes for "as the preset": one shown step
// below the row's minimum (the panel's lowest value).
double PresetMarker(int row);

}  // namespace pelko::frei0r
