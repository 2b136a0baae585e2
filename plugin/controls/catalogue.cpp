/*
 * Holds the control and preset tables and the lookups that turn them into values and host
 * positions. The catalogue row number ties everything together: it indexes the control table, the
 * columns of the preset table, ParamBlock and the first 62 slots of the layout's hostIndex. Preset
 * numbers are 1-based at the function interfaces and 0-based inside the tables. Defaults, presets
 * and morphing all read the same preset table, so changing a number there changes each of them.
 * The layout is derived from the groups in the control table, built on first request and then
 * shared.
 */
#include "controls/catalogue.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace pelko {

// A ParamSpec's group field is an index into this list, and the layout puts the groups out in this
// order. Namespace-scope constants are private to their source file by default; the extern
// declarations in the header are what make these tables visible elsewhere.
const char *const GroupNames[kGroupCount] = {"Main", "Signal", "Tube", "Camera", "Glitch timing", "What breaks"};

// FindPreset relies on the form of these names: a number, one blank, then the name, which may
// itself contain blanks. The number in the text has to equal the position plus one, because typed
// numbers are resolved by position and never compared with this text.
const char *const PresetNames[kPresetCount] = {
    "1 Clean",      "2 Pelko",      "3 Rewind",   "4 Hollow",        "5 Rainbow",      "6 Meltdown",
    "7 Arcade",     "8 Security cam", "9 Bad antenna", "10 Blown out", "11 RGB split", "12 Shredder",
    "13 Tape",      "14 Dead channel", "15 Curved", "16 Camera roll",
};

// The row order is a contract. It must match the row enum and the columns of PresetValues, and
// host parameter ids are numbered from it, so inserting or moving a row shifts all three. Rows of
// one group need not be adjacent: fTear sits among group 5 rows but belongs to group 0, and the
// layout gathers it there. The array size is fixed, so a forgotten row would compile and leave a
// zeroed last entry with a null key.
const ParamSpec ControlCatalogue[kControlCount] = {
    // key          display name                          group  min     max    checkbox hidden
    {"gAmt",      "Glitch strength",                       0,      0,      1, false, false},
    {"gRate",     "Glitch frequency",                      0,      0,      1, false, false},
    {"gCuts",     "Hit on every cut",                      0,      0,      1, true , true},
    {"barsOn",    "Noise bars (always on)",                1,      0,      1, false, true},
    {"lines",     "Quality (lines)",                       0,     90,    720, false, false},
    {"tear",      "Wave warp",                             1,      0,      1, false, false},
    {"ghost",     "Afterimage",                            0,      0,      1, false, false},
    {"echo",      "Depth shadow",                          1,      0,      1, false, false},
    {"noise",     "Noise",                                 1,      0,    0.5, false, false},
    {"exp",       "Exposure",                              0,    0.5,     10, false, false},
    {"seed",      "Variation (seed)",                      0,      0,    999, false, false},
    {"soft",      "Luma blur",                             1,      0,      3, false, false},
    {"peak",      "Sharpness circuit",                     1,      0,      3, false, true},
    {"csoft",     "Chroma bleed (colour footage)",         1,      0,      4, false, true},
    {"cdelay",    "Chroma shift (colour footage)",         1,     -4,      4, false, false},
    {"sat",       "Saturation (colour footage)",           1,      0,      2, false, false},
    {"rainbow",   "Cross-colour",                          1,      0,      2, false, false},
    {"colorize",  "Colorizer (always on)",                 1,      0,      1, false, true},
    {"jit",       "Line jitter",                           1,      0,      1, false, false},
    {"smear",     "Smear",                                 1,      0,      1, false, false},
    {"zoom",      "Raster size",                           2,    0.7,    1.2, false, false},
    {"hsize",     "H size (overscan)",                     2,    0.8,    1.3, false, true},
    {"curve",     "Curvature",                             2,      0,    0.3, false, false},
    {"gain",      "Contrast",                              2,    0.5,    2.5, false, false},
    {"lift",      "Brightness",                            2,   -0.3,    0.3, false, false},
    {"scan",      "Scanlines",                             2,      0,      1, false, false},
    {"beam",      "Beam width",                            2,   0.15,    0.8, false, true},
    {"mask",      "Phosphor stripes",                      2,      0,      1, false, false},
    {"maskC",     "Stripe colour (needs stripes)",         2,      0,      1, false, true},
    {"pitch",     "Stripe pitch (needs stripes)",          2,      2,     12, false, true},
    {"conv",      "Convergence",                           2,     -3,      3, false, false},
    {"decay",     "Persistence",                           2,      0,   0.95, false, true},
    {"hum",       "Hum bar",                               2,      0,      1, false, false},
    {"bloom",     "Glow",                                  2,      0,      2, false, false},
    {"bloomW",    "Glow width",                            2,    0.5,      6, false, true},
    {"bleed",     "Highlight bleed",                       3,      0,    0.6, false, true},
    {"cool",      "Cool tint",                             3,      0,    1.5, false, false},
    {"black",     "Black floor",                           3,      0,    0.2, false, true},
    {"vig",       "Vignette",                              3,      0,      1, false, false},
    {"field",     "Field blend",                           3,      0,      1, false, true},
    {"slice",     "Scan band (chance)",                    3,      0,      1, false, false},
    {"sliceGlow", "Scan band contrast",                    3,      0,      1, false, false},
    {"moire",     "Camera moire",                          3,      0,      1, false, false},
    {"teal",      "Teal blacks",                           3,      0,      1, false, false},
    {"lineKeep",  "Lines in whites",                       3,      0,      1, false, true},
    {"grain",     "Grain",                                 3,      0,    0.1, false, false},
    {"gSens",     "Cut sensitivity",                       4,   0.02,    0.5, false, true},
    {"gLen",      "Length (frames)",                       4,      1,     48, false, false},
    {"fSync",     "Sync loss",                             5,      0,      1, false, false},
    {"fRoll",     "V-hold roll",                           5,      0,      1, false, false},
    {"fAgc",      "AGC pump",                              5,      0,      1, false, false},
    {"fChroma",   "Colour unlock",                         5,      0,      1, false, false},
    {"fAc",       "Outline collapse",                      5,      0,      1, false, false},
    {"fTear",     "Line tear",                             0,      0,      1, false, false},
    {"fMulti",    "Stacked copies",                        0,      0,      1, false, false},
    {"fDrop",     "Rewind bars",                           0,      0,      1, false, false},
    {"fComb",     "Field comb",                            5,      0,      1, false, false},
    {"fWarp",     "Luma wobble",                           5,      0,      1, false, false},
    {"fColor",    "Colorizer",                             5,      0,      1, false, false},
    {"gEdge",     "Keep glitches near cuts",               0,      0,      1, false, true},
    {"gPre",      "Hit before a cut",                      0,      0,      1, false, true},
    {"fBend",     "Bend",                                  0,      0,      1, false, false},
};

// PresetValues[p][row]: preset p+1, catalogue row order.
const double PresetValues[kPresetCount][kControlCount] = {
    {  // 1
        0, 0.4, 1, 0, 150, 0, 0.15, 0.15,
        0.05, 5.5, 4, 1.5, 2.2, 2.4, 0, 0.85,
        0.1, 0, 0, 0, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        0.2, 0.008, 3, 0.1, 0.75, 0.065, 0.65, 0.55,
        1, 0.45, 0.5, 1, 0, 0.02, 0.12, 22,
        0.35, 0.3, 0.3, 0.25, 0.5, 1, 1, 0.5,
        1, 0.1, 0.4, 0.6, 0.7, 0,
    },
    {  // 2
        0.85, 0.25, 1, 0, 220, 0, 0.3, 0.22,
        0.05, 8, 4, 1.2, 2.2, 2.4, 0, 0.85,
        0.1, 0, 0.8, 0, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        0.2, 0.008, 3, 0.1, 0.75, 0.065, 0.65, 0.55,
        1, 0.5, 0.5, 1, 0, 0.02, 0.12, 22,
        0.35, 0.12, 0.3, 0.25, 0.3, 1, 0.3, 1,
        0.5, 0.1, 0.4, 0.6, 0.7, 0.8,
    },
    {  // 3
        0.6, 0.3, 1, 1, 150, 0, 0.08, 0.15,
        0.05, 5.5, 4, 1.5, 2.2, 2.4, 0, 0.85,
        0.1, 0, 0.8, 0, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        0.2, 0.008, 3, 0.1, 0.75, 0.065, 0.65, 0.55,
        1, 0.4, 0.5, 1, 0, 0.02, 0.12, 22,
        0.35, 0.5, 0.3, 0.25, 0, 0.4, 0, 1,
        0.2, 0.1, 0.4, 0.6, 0.7, 0.5,
    },
    {  // 4
        0.85, 1, 1, 0, 240, 0, 0.1, 0,
        0.05, 3.6, 4, 0.5, 3, 2.4, 0, 0.85,
        0.1, 0, 0.8, 0, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        0.2, 0.008, 3, 0.1, 0, 0.065, 0.65, 0.55,
        1, 0.8, 0, 0, 0, 0.02, 0.05, 48,
        0.35, 0, 0.3, 0.25, 1, 0.2, 0, 0.1,
        0, 0.1, 0.4, 0, 0.7, 0,
    },
    {  // 5
        0.85, 0.8, 1, 0, 150, 0, 0.3, 0.2,
        0.05, 5.5, 4, 1.5, 2.2, 3.5, 0, 2,
        1.6, 1, 0.8, 0, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        0.2, 0.008, 3, 0.1, 0, 0.065, 0.65, 0.55,
        1, 0.8, 0.5, 0, 0, 0.02, 0.12, 30,
        0.35, 0, 0.3, 1, 0, 1, 0, 0.1,
        1, 0.4, 1, 0, 0.7, 0,
    },
    {  // 6
        1, 1, 1, 0, 150, 0.3, 0.4, 0.4,
        0.15, 5.5, 4, 1.5, 2.2, 2.4, 0, 0.85,
        0.1, 0, 0.8, 0, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        0.2, 0.008, 3, 0.1, 0.75, 0.065, 0.65, 0.55,
        1, 0.8, 0.5, 1, 0, 0.02, 0.05, 40,
        1, 0.25, 0.7, 1, 0.5, 1, 0.15, 1,
        1, 1, 1, 0, 0.7, 1,
    },
    {  // 7
        0.3, 0.15, 1, 0, 400, 0, 0, 0,
        0.04, 5.5, 7, 1, 1.6, 2.4, 0.45, 1.5,
        0.3, 0, 0.06, 0, 0.97, 1.09, 0.1, 1.7,
        -0.17, 1, 0.48, 0.9, 0.5, 4.5, 0.8, 0.4,
        0, 0.15, 2.5, 0.1, 0.2, 0.063, 0.65, 0.75,
        0.35, 0.3, 0, 0, 0, 0.02, 0.12, 18,
        0.3, 0, 0.6, 0.8, 1, 0, 0, 0,
        0, 0, 0, 0.6, 0.7, 0,
    },
    {  // 8
        0.5, 0.25, 1, 0, 120, 0, 0.1, 0,
        0.2, 5.5, 4, 2.2, 2.2, 2.4, 0, 0,
        0, 0, 0.8, 0.6, 1.03, 1.12, 0.01, 1.1,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        0.7, 0.008, 3, 0.1, 0, 0.065, 1, 0.55,
        1, 0.8, 0, 0, 0, 0.09, 0.12, 22,
        0.35, 0, 1, 0, 0, 0.3, 0, 0.6,
        1, 0.1, 0, 0.6, 0.7, 0,
    },
    {  // 9
        0.8, 0.6, 1, 0, 150, 0.3, 0.5, 0.8,
        0.5, 5.5, 4, 1.5, 2.2, 2.4, 0, 0.4,
        0.1, 0, 0.5, 0, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        0.6, 0.008, 3, 0.1, 0.3, 0.065, 0.65, 0.55,
        1, 0.8, 0.5, 1, 0, 0.1, 0.12, 30,
        0.8, 0, 0.2, 0.25, 0.2, 0.2, 0, 0,
        0.2, 0.7, 0.4, 0.6, 0.7, 0,
    },
    {  // 10
        0.4, 0.2, 1, 0, 150, 0, 0.6, 0.1,
        0.05, 7, 4, 2.4, 2.2, 2.4, 0, 0.85,
        0.1, 0, 0.8, 0, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.8,
        0.2, 0.45, 3, 0.6, 0.2, 0.065, 0.65, 0.55,
        0, 0.8, 0, 0, 0, 0.02, 0.12, 22,
        0.35, 0, 0.3, 0.25, 0, 0.2, 0, 0,
        1, 0.1, 0.4, 0.6, 0.7, 0,
    },
    {  // 11
        0.7, 0.5, 1, 0, 150, 0, 0.3, 0.4,
        0.05, 5.5, 4, 1.5, 2.2, 4, 4, 1.9,
        2, 0, 0.8, 0, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0.35, 0.08, 5.7, 3, 0.4,
        0.2, 0.008, 3, 0.1, 0.3, 0.065, 0.65, 0.55,
        1, 0.8, 0.5, 0, 0, 0.02, 0.12, 22,
        0.35, 0, 0.3, 1, 0, 0.4, 0, 0.1,
        1, 0.5, 0.2, 0.6, 0.7, 0,
    },
    {  // 12
        1, 1, 1, 0, 150, 0.5, 0.1, 0.1,
        0.05, 5.5, 4, 1.5, 2.2, 2.4, 0, 0.85,
        0.1, 0, 1, 0, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        0.2, 0.008, 3, 0.1, 1.3, 0.065, 0.65, 0.55,
        1, 0.8, 0.5, 1, 0, 0.02, 0.06, 14,
        1, 0, 0.2, 0.25, 0, 1, 0, 0.15,
        1, 0.1, 0, 0, 0.7, 0,
    },
    {  // 13
        0.6, 0.25, 1, 0.2, 150, 0, 0.1, 0.1,
        0.05, 5.5, 4, 2, 2.2, 4, 2.5, 1.5,
        0.1, 0, 0.4, 0.7, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        0.2, 0.008, 3, 0.1, 0.15, 0.065, 0.65, 0.55,
        1, 0.8, 0.5, 0.3, 0, 0.02, 0.12, 22,
        0.35, 0, 0.3, 0.8, 0, 0.5, 0, 0.8,
        1, 0.1, 0.4, 0.6, 0.7, 0.6,
    },
    {  // 14
        1, 1, 1, 0, 150, 0.6, 0.7, 0,
        0.5, 3.2, 4, 1.5, 2.2, 2.4, 0, 0.85,
        0.1, 0, 0.8, 0, 1.03, 1.12, 0.01, 0.9,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        1, 0.008, 3, 0.1, 0.75, 0.065, 0.65, 0.55,
        1, 0.8, 0.5, 1, 0, 0.1, 0.12, 30,
        1, 0.4, 0.6, 0.25, 0.6, 1, 0, 0.2,
        1, 1, 0.4, 0, 0.7, 0,
    },
    {  // 15
        0.5, 0.2, 1, 0, 260, 0, 0, 0,
        0.04, 5.5, 7, 1, 1.6, 2.4, 0.45, 1.4,
        0.3, 0, 0.06, 0, 0.86, 1, 0.3, 1.6,
        -0.17, 1, 0.48, 0.5, 0.08, 5.7, 0.8, 0.4,
        0, 0.2, 2.5, 0.1, 0.1, 0.063, 1, 0.75,
        0.35, 0.3, 0, 0, 0, 0.02, 0.12, 18,
        0.5, 0, 0.6, 0.8, 0.3, 0.6, 0, 0,
        0, 0, 0, 0.6, 0.7, 0,
    },
    {  // 16
        0.4, 0.15, 1, 0, 150, 0, 0.1, 0.1,
        0.05, 5.5, 4, 1.5, 2.2, 2.4, 0, 0.85,
        0.1, 0, 0.8, 0, 1.03, 1.12, 0.01, 1.3,
        -0.2, 1, 0.4, 0, 0.08, 5.7, 0, 0.4,
        1, 0.008, 3, 0.1, 1.2, 0.065, 0.65, 1,
        1, 1, 1, 1, 1, 0.02, 0.12, 22,
        0.35, 0, 0.3, 0.25, 0.5, 1, 0, 0.2,
        1, 0.1, 0.4, 0.6, 0.7, 0,
    },
};

// Precision follows the upper end of the range alone. Lines (720), seed (999) and gLen (48) show
// whole numbers, grain (0.1) and decay (0.95) show three decimals, and a maximum of exactly 1
// falls through to two.
int SliderDecimals(const ParamSpec &control) {
    if (control.max > 40) return 0;
    if (control.max < 1) return 3;
    return 2;
}

// Compares the whole key with case significant and returns the first match, so keys have to be
// unique. Callers must test for -1 before using the result as an index.
int FindControlByKey(std::string_view key) {
    for (int r = 0; r < kControlCount; ++r)
        if (key == ControlCatalogue[r].key) return r;
    return -1;
}

// The number is not range-checked: it must be 1 to 16. FindPreset's 0 for no match has to be
// handled before calling this, since it would index row -1. The values are the table's doubles as
// written, without the float rounding that ControlDefault applies.
ParamBlock PresetBlock(int preset) {
    ParamBlock b;
    for (int r = 0; r < kControlCount; ++r) b[r] = PresetValues[preset - 1][r];
    return b;
}

double ControlDefault(int row) {
    // Index 1 is preset 2, so editing that preset also changes what a new effect starts with.
    const double t = PresetValues[1][row];
    if (ControlCatalogue[row].checkbox) return t > 0.5 ? 1.0 : 0.0;
    // The round trip through float is deliberate: 0.85 becomes about 0.850000024, the number a
    // host that stores floats hands back. Without it, a default computed here would differ in its
    // last digits from the same untouched slider.
    return static_cast<double>(static_cast<float>(t));
}

// Close to PresetBlock(2) but not bit-identical, because each slider value goes through the float
// rounding. An exact comparison between the two blocks can therefore fail.
ParamBlock DefaultBlock() {
    ParamBlock b;
    for (int r = 0; r < kControlCount; ++r) b[r] = ControlDefault(r);
    return b;
}

// Trims the text, then takes one of two paths: digits alone are read as a preset number, anything
// else is compared with the names. Text made only of digits never reaches the name comparison. An
// empty or blank text matches nothing and gives 0.
int FindPreset(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // Folds just A to Z, so the result does not depend on the process locale.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    auto same = [&](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
                   return lower(x) == lower(y);
               });
    };
    // all_of is true for an empty range, so the empty test is needed: without it, blank input
    // would reach stoi, which throws when there are no digits.
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
        // Leading zeros are gone by now, so more than two digits means a number above 16. Stopping
        // there also keeps stoi from throwing on a long run of digits. "013" gives 13, while "0",
        // "17" and "100" give 0.
        const int n = text.size() <= 2 ? std::stoi(std::string(text)) : 0;
        return n >= 1 && n <= kPresetCount ? n : 0;
    }
    for (int p = 0; p < kPresetCount; ++p) {
        const std::string_view full = PresetNames[p];  // "13 Tape"
        // Cutting after the first blank leaves the rest of the name whole: "8 Security cam" is
        // matched in full or as "Security cam", but not as "cam".
        if (same(text, full) || same(text, full.substr(full.find(' ') + 1))) return p + 1;
    }
    return 0;
}

// Walks the groups in order and scans the whole catalogue for each one, so controls keep their
// catalogue order within a group. Each group is bracketed by a start and an end entry. That makes
// 12 brackets, 62 controls and one trigger, 75 entries in all, at host indices 4 to 78.
static ControlLayout BuildControlLayout() {
    ControlLayout layout;
    // Returns the host index of the entry just added. The first one, with size 1 after the push,
    // gets 4 + 1 - 1 = 4, right behind the parameters added before the layout.
    auto append = [&](int32_t kind, int32_t index) {
        layout.entries.push_back({kind, index});
        return host_index::FirstLayoutEntry + static_cast<int32_t>(layout.entries.size()) - 1;
    };
    for (int g = 0; g < kGroupCount; ++g) {
        append(LayoutEntry::GroupStart, g);
        // Group 0 starts at 4, so gAmt gets 5, gRate 6, gCuts 7, and lines gets 8 because barsOn
        // belongs to group 1. A group number outside 0 to 5 would match no pass and leave the
        // row's hostIndex at 0, which is the input layer.
        for (int r = 0; r < kControlCount; ++r)
            if (ControlCatalogue[r].group == g) layout.hostIndex[r] = append(LayoutEntry::Control, r);
        // The trigger follows the 13 controls of group 0 and comes before its end entry, so it
        // lands at host index 18 and group 1 opens at 20.
        if (g == 0) layout.hostIndex[kLayoutTrigger] = append(LayoutEntry::Trigger, 0);
        append(LayoutEntry::GroupEnd, g);
    }
    // Reserves the next index without adding an entry: 4 + 75 = 79. Whoever walks the entries has
    // to add this parameter separately, directly after them.
    layout.hostIndex[kLayoutProjectColour] =
        host_index::FirstLayoutEntry + static_cast<int32_t>(layout.entries.size());
    return layout;
}

const ControlLayout &GetControlLayout() {
    static const ControlLayout layout = BuildControlLayout();
    return layout;
}

// Works on one row at a time and keeps no state, so rows can be morphed in any order. For gLen at
// 10, morphing 25 percent toward preset 4, whose value is 48, gives 10 + 38 * 0.25 = 19.5.
double MorphControl(int row, double value, double morph, double morphTo) {
    // Written as a negated test so that NaN also returns the keyed value, as zero and negative
    // amounts do.
    if (!(morph > 0.0)) return value;
    // Clamping happens in double, before the conversion to int, so an oversized popup value can't
    // overflow the cast. 4.0 gives index 3, 0 gives the first preset and 99 the last.
    const int p = static_cast<int>(std::clamp(std::trunc(morphTo) - 1.0, 0.0, kPresetCount - 1.0));
    // Amounts above 100 percent count as 100, so the blend never runs past the preset. Negative
    // amounts have already returned.
    const double m = std::min(morph / 100.0, 1.0);
    const double f = PresetValues[p][row];
    // A checkbox is never blended: at 49 percent the keyed value is returned unchanged, and from
    // 50 percent on the preset's 0 or 1 replaces it.
    if (ControlCatalogue[row].checkbox) return m >= 0.5 ? f : value;
    // At m = 1 the blend can miss the preset by one ulp; full morph is the preset exactly.
    return (m == 1.0) ? f : value + (f - value) * m;
}

}  // namespace pelko
