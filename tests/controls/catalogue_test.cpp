// Properties of the fixed control tables and the layout built from them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "controls/catalogue.h"

namespace pelko {
namespace {

// Walks the table by index, because a key's lookup must lead back to the very row it came from.
TEST(Catalogue, KeysAreUniqueAndNamesFitTheHostsField) {
    std::set<std::string> keys;
    for (int r = 0; r < kControlCount; ++r) {
        const ParamSpec &s = ControlCatalogue[r];
        SCOPED_TRACE(s.key);
        // insert reports false for a key already seen, so a duplicate fails at its second row.
        EXPECT_TRUE(keys.insert(s.key).second);
        EXPECT_EQ(FindControlByKey(s.key), r);
        EXPECT_LE(std::string(s.name).size(), 31u);
        EXPECT_GE(s.group, 0);
        EXPECT_LT(s.group, kGroupCount);
        EXPECT_LT(s.min, s.max);
    }
    // -1 is the answer for no such key, and the empty string is no exception.
    EXPECT_EQ(FindControlByKey("nope"), -1);
    EXPECT_EQ(FindControlByKey(""), -1);
}

TEST(Catalogue, OnlyGCutsIsACheckboxAndEighteenRowsAreHidden) {
    // Compared in both directions: a hidden row that is not listed here fails, and so does a
    // listed row that is shown.
    const std::set<std::string> hidden = {"gCuts", "barsOn", "peak",   "csoft",    "colorize", "hsize",
                                          "beam",  "maskC",  "pitch",  "decay",    "bloomW",   "bleed",
                                          "black", "field",  "lineKeep", "gSens",  "gEdge",    "gPre"};
    int checkboxes = 0;
    for (const ParamSpec &s : ControlCatalogue) {
        EXPECT_EQ(s.hidden, hidden.count(s.key) == 1) << s.key;
        // The flag adds 0 or 1, so the sum is the number of checkboxes.
        checkboxes += s.checkbox;
    }
    EXPECT_EQ(checkboxes, 1);
    EXPECT_TRUE(ControlCatalogue[row::gCuts].checkbox);
    EXPECT_EQ(ControlCatalogue[row::gCuts].min, 0.0);
    EXPECT_EQ(ControlCatalogue[row::gCuts].max, 1.0);
}

// Both ends of the range are allowed. A checkbox row is held to more: a value such as 0.5 lies
// inside its range but is neither off nor on.
TEST(Catalogue, EveryPresetValueLiesInsideItsRowsRange) {
    for (int p = 0; p < kPresetCount; ++p)
        for (int r = 0; r < kControlCount; ++r) {
            const ParamSpec &s = ControlCatalogue[r];
            const double v = PresetValues[p][r];
            SCOPED_TRACE(std::string(PresetNames[p]) + " " + s.key);
            EXPECT_GE(v, s.min);
            EXPECT_LE(v, s.max);
            if (s.checkbox) {
                EXPECT_TRUE(v == 0.0 || v == 1.0) << v;
            }
        }
}

TEST(Catalogue, PresetNamesCarryTheirNumber) {
    for (int p = 0; p < kPresetCount; ++p) {
        const std::string name = PresetNames[p];
        // The table counts from 0 and the names from 1, so index 1 must begin with "2 ". The space
        // is part of the check: it keeps "1" from matching "16 Camera roll".
        const std::string number = std::to_string(p + 1) + " ";
        EXPECT_EQ(name.compare(0, number.size(), number), 0) << name;
        // Something must follow the number and its space.
        EXPECT_GT(name.size(), number.size());
    }
    EXPECT_STREQ(PresetNames[1], "2 Pelko");
    EXPECT_STREQ(PresetNames[15], "16 Camera roll");
}

// PresetBlock takes the number shown to users, from 1, so preset 13 is row 12 of PresetValues.
TEST(Catalogue, PresetBlockIsThePresetsRow) {
    for (int p = 1; p <= kPresetCount; ++p) {
        const ParamBlock b = PresetBlock(p);
        for (int r = 0; r < kControlCount; ++r) EXPECT_EQ(b[r], PresetValues[p - 1][r]) << p << " " << r;
    }
    // Literal values tie the number to the intended preset; the loop alone would still pass if two
    // rows of the table were swapped.
    const ParamBlock tape = PresetBlock(13);
    EXPECT_EQ(tape[row::smear], 0.7);
    EXPECT_EQ(tape[row::cdelay], 2.5);
    EXPECT_EQ(tape[row::gAmt], 0.6);
}

// 0 means no match, which is free to use because presets count from 1.
TEST(Catalogue, FindPresetByNumberNameOrBoth) {
    struct Case {
        const char *text;
        int preset;
    };
    // Leading zeros, outer blanks and letter case do not matter. A number and a name must agree
    // ("13 Arcade" fails), part of a name is not enough ("Tap"), and a number too long for an
    // integer gives 0 rather than a wrapped value.
    for (const Case &c : {Case{"13", 13}, Case{"013", 13}, Case{"Tape", 13}, Case{"13 Tape", 13},
                          Case{"  security CAM\t", 8}, Case{"16 Camera roll", 16}, Case{"1", 1}, Case{"0", 0},
                          Case{"17", 0}, Case{"", 0}, Case{"   ", 0}, Case{"13 Arcade", 0}, Case{"Tap", 0},
                          Case{"-1", 0}, Case{"123456789012345678901234567890", 0}})
        EXPECT_EQ(FindPreset(c.text), c.preset) << '"' << c.text << '"';
    // Each full name, as the table spells it, finds its own number.
    for (int p = 1; p <= kPresetCount; ++p) EXPECT_EQ(FindPreset(PresetNames[p - 1]), p);
}

// The fifth value of a row is its maximum, and it alone separates the made-up rows below: above 40
// gives no decimals, below 1 gives three, anything else two.
TEST(Catalogue, DecimalsFollowTheSlidersMaximum) {
    struct Case {
        int row;
        int decimals;
    };
    for (Case c : {Case{row::lines, 0}, {row::seed, 0}, {row::gLen, 0}, {row::noise, 3}, {row::curve, 3},
                   {row::decay, 3}, {row::gAmt, 2}, {row::pitch, 2}, {row::exp, 2}, {row::grain, 3}})
        EXPECT_EQ(SliderDecimals(ControlCatalogue[c.row]), c.decimals) << ControlCatalogue[c.row].key;
    // The boundaries themselves: 40 and 1 are both "otherwise".
    EXPECT_EQ(SliderDecimals({"k", "n", 0, 0, 40, false, false}), 2);
    // Just past each boundary: 40.5 drops the decimals, and 0.999 below gets three.
    EXPECT_EQ(SliderDecimals({"k", "n", 0, 0, 40.5, false, false}), 0);
    EXPECT_EQ(SliderDecimals({"k", "n", 0, 0, 1, false, false}), 2);
    EXPECT_EQ(SliderDecimals({"k", "n", 0, 0, 0.999, false, false}), 3);
}

// The entries take host indices from 4 on, so the 75 of them fill 4 to 78 and the project colour
// follows at 79. The literal indices make a moved, added or removed entry fail here.
TEST(ControlLayout, SeventyFiveEntriesAndTheFixedHostIndices) {
    const ControlLayout &l = GetControlLayout();
    EXPECT_EQ(l.entries.size(), 75u);
    EXPECT_EQ(l.hostIndex[kLayoutTrigger], 18);
    EXPECT_EQ(l.hostIndex[kLayoutProjectColour], 79);
    struct Case {
        int row;
        int hostIndex;
    };
    for (Case c : {Case{row::gAmt, 5}, {row::gLen, 67}, {row::fBend, 17}, {row::barsOn, 21}, {row::gRate, 6},
                   {row::fDrop, 14}, {row::zoom, 36}, {row::bloomW, 50}, {row::bleed, 53}, {row::grain, 63},
                   {row::gSens, 66}, {row::fSync, 70}, {row::fColor, 77}})
        EXPECT_EQ(l.hostIndex[static_cast<size_t>(c.row)], c.hostIndex) << ControlCatalogue[c.row].key;
    // Each call returns the same object, so references to the layout stay good.
    EXPECT_EQ(&l, &GetControlLayout());
}

// Reads the entries as a stream and keeps the open group and the last row seen in it, checking
// each entry against that state.
TEST(ControlLayout, EveryRowOnceInsideItsOwnGroupInRowOrder) {
    const ControlLayout &l = GetControlLayout();
    std::vector<int> seen(kControlCount, 0);
    // open is the group being read, or -1 between groups.
    int open = -1, lastGroup = -1, lastRow = -1, triggers = 0;
    for (size_t k = 0; k < l.entries.size(); ++k) {
        const LayoutEntry e = l.entries[k];
        // The first entry has host index 4; entry 14, for example, has 18, the trigger's.
        const int hostIndex = 4 + static_cast<int>(k);
        switch (e.kind) {
        case LayoutEntry::GroupStart:
            EXPECT_EQ(open, -1) << "groups do not nest";
            EXPECT_EQ(e.index, lastGroup + 1) << "groups in order";
            open = lastGroup = e.index;
            // Row order is checked within one group only, so a later group may begin with a lower
            // row.
            lastRow = -1;
            break;
        case LayoutEntry::GroupEnd:
            EXPECT_EQ(e.index, open);
            open = -1;
            break;
        case LayoutEntry::Control:
            ASSERT_GE(e.index, 0);
            ASSERT_LT(e.index, kControlCount);
            // Also fails for a control outside any group, since open is then -1 and catalogue
            // groups start at 0.
            EXPECT_EQ(ControlCatalogue[e.index].group, open) << ControlCatalogue[e.index].key;
            EXPECT_GT(e.index, lastRow) << "row order inside a group";
            lastRow = e.index;
            seen[static_cast<size_t>(e.index)]++;
            EXPECT_EQ(l.hostIndex[static_cast<size_t>(e.index)], hostIndex);
            break;
        case LayoutEntry::Trigger:
            EXPECT_EQ(open, 0) << "the trigger closes the Main group";
            EXPECT_EQ(e.index, 0);
            // The entry after the trigger must close the group, so no control can come behind it.
            EXPECT_EQ(l.entries[k + 1].kind, LayoutEntry::GroupEnd);
            EXPECT_EQ(l.hostIndex[kLayoutTrigger], hostIndex);
            ++triggers;
            break;
        default: ADD_FAILURE() << "kind " << e.kind;
        }
    }
    // The last group was closed, and as groups come in order from 0, reaching the last number
    // means none was left out.
    EXPECT_EQ(open, -1);
    EXPECT_EQ(lastGroup, kGroupCount - 1);
    EXPECT_EQ(triggers, 1);
    // Exactly once: 0 would be a control missing from the layout, 2 a control shown twice.
    for (int r = 0; r < kControlCount; ++r) EXPECT_EQ(seen[static_cast<size_t>(r)], 1) << ControlCatalogue[r].key;
}

}  // namespace
}  // namespace pelko
