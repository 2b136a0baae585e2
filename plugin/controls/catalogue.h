// The fixed data behind the effect's controls: 62 catalogue rows in six
// groups, 16 presets, and the host parameter layout built from them. Every
// front end (host parameters, CLI, tests) reads these tables; nobody writes a
// control list twice.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pelko {

inline constexpr int kControlCount = 62;
inline constexpr int kPresetCount = 16;
inline constexpr int kGroupCount = 6;

struct ParamSpec {
    const char *key;   // short camel-case identifier, never shown
    const char *name;  // display name in the host, at most 31 characters
    int group;         // index into GroupNames
    double min;        // slider range; 0..1 for the checkbox row
    double max;
    bool checkbox;
    bool hidden;  // created invisible in the effect controls panel
};

extern const ParamSpec ControlCatalogue[kControlCount];
extern const char *const GroupNames[kGroupCount];
extern const char *const PresetNames[kPresetCount];
// PresetValues[p][row] is preset p+1's value of a catalogue row; checkboxes 0 or 1.
extern const double PresetValues[kPresetCount][kControlCount];

// Catalogue rows by key, so code reads controls[row::gLen] rather than a bare number.
namespace row {
enum : int {
    gAmt, gRate, gCuts, barsOn, lines, tear, ghost, echo, noise, exp, seed, soft, peak, csoft, cdelay, sat,
    rainbow, colorize, jit, smear, zoom, hsize, curve, gain, lift, scan, beam, mask, maskC, pitch, conv, decay,
    hum, bloom, bloomW, bleed, cool, black, vig, field, slice, sliceGlow, moire, teal, lineKeep, grain, gSens,
    gLen, fSync, fRoll, fAgc, fChroma, fAc, fTear, fMulti, fDrop, fComb, fWarp, fColor, gEdge, gPre, fBend,
};
}  // namespace row
static_assert(row::fBend == kControlCount - 1);

// Host parameter ids (the host's uu.id).
namespace param_id {
inline constexpr int32_t Preset = 1;
inline constexpr int32_t TriggerGlitch = 3;
inline constexpr int32_t ProjectColour = 5;
inline constexpr int32_t MorphTo = 6;
inline constexpr int32_t Morph = 7;
inline constexpr int32_t GroupStart = 20;  // + group
inline constexpr int32_t GroupEnd = 40;    // + group
inline constexpr int32_t Control = 100;    // + catalogue row
}  // namespace param_id

// Host indices of the parameters added before the layout.
namespace host_index {
inline constexpr int32_t InputLayer = 0;
inline constexpr int32_t Preset = 1;
inline constexpr int32_t MorphTo = 2;
inline constexpr int32_t Morph = 3;
inline constexpr int32_t FirstLayoutEntry = 4;
}  // namespace host_index

// Number of decimals the host shows for a slider row.
int SliderDecimals(const ParamSpec &control);

// Catalogue row of a key, or -1.
int FindControlByKey(std::string_view key);

// The 62 values of one render in catalogue row order, sampled and morphed.
struct ParamBlock {
    std::array<double, kControlCount> values{};
    double &operator[](int r) { return values[static_cast<size_t>(r)]; }
    double operator[](int r) const { return values[static_cast<size_t>(r)]; }
};

// Preset p (1-based) as a ParamBlock.
ParamBlock PresetBlock(int preset);

// What a freshly applied effect holds in catalogue row `row`: preset 2's
// value, as the host stores a slider's default (a single-precision float,
// widened again); a checkbox 1 when the preset's value is above 0.5, else 0.
double ControlDefault(int row);
ParamBlock DefaultBlock();

// The preset a text names: its number ("13"), its name ("Tape") or both
// ("13 Tape"), ignoring case and surrounding blanks. 1..16, or 0 for none.
int FindPreset(std::string_view text);

// A catalogue row's value as the user keyed it, blended toward the preset
// chosen in "Morph to" (its 1-based popup value) by "Morph" (percent).
// Checkboxes switch at half way.
double MorphControl(int row, double value, double morph, double morphTo);

// "Project colour": 1 "Auto", 2 "Normal", 3 "Linear working space". Only
// "Auto" asks the host's working-space gamma; linear light when the user
// says so, or on "Auto" for a gamma between 0.5 and 1.4.
inline bool AsksWorkingGamma(double projectColour) { return projectColour < 1.5; }
inline bool IsLinearWorkingSpace(double projectColour, double gamma) {
    return projectColour > 2.5 || (AsksWorkingGamma(projectColour) && gamma > 0.5 && gamma < 1.4);
}

struct LayoutEntry {
    enum Kind : int32_t { GroupStart = 0, GroupEnd = 1, Control = 2, Trigger = 3 };
    int32_t kind;
    int32_t index;
};

struct ControlLayout {
    std::vector<LayoutEntry> entries;  // 75 entries
    // 0..61: host index of catalogue row r; 62: "Trigger glitch";
    // 63: one past the last layout entry, where "Project colour" goes (79).
    std::array<int32_t, 64> hostIndex{};
};
inline constexpr int kLayoutTrigger = 62;
inline constexpr int kLayoutProjectColour = 63;

// Built once per process on first use, thread-safe; read-only afterwards.
const ControlLayout &GetControlLayout();

}  // namespace pelko
