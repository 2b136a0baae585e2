// The command line and the names it accepts, checked before anything runs.
#include <gtest/gtest.h>

#include <fstream>

#include "cli_test_util.h"
#include "controls/catalogue.h"
#include "error.h"
#include "media.h"
#include "options.h"

namespace pelko::test {
namespace {

using cli::UsageError;

// A preset resolves from its number, from its name in either case, or from both together, with
// outer spaces ignored. The whole text has to match.
TEST(CliOptions, PresetsByNumberAndName) {
    const std::pair<const char *, int> cases[] = {
        {"1", 1}, {"16", 16}, {"Tape", 13}, {"tape", 13}, {"13 Tape", 13}, {" Security cam ", 8}, {"camera roll", 16},
    };
    // Numbers count from 1, so "16" is the last preset, and "0" and "17" lie just outside.
    for (const auto &[text, preset] : cases) EXPECT_EQ(cli::ResolvePreset(text), preset) << text;
    // "Tapes" is refused rather than matched on its first four letters, and "2 Tape" because
    // number and name disagree: Tape is 13.
    for (const char *bad : {"0", "17", "-1", "Tapes", "", "2 Tape"}) EXPECT_THROW(cli::ResolvePreset(bad), UsageError) << bad;
}

// Keys and display names both lead to the same row, whatever their case, and a display name
// includes its bracketed part.
TEST(CliOptions, ControlsByKeyOrDisplayName) {
    EXPECT_EQ(cli::ResolveControl("gAmt"), row::gAmt);
    EXPECT_EQ(cli::ResolveControl("gamt"), row::gAmt);
    EXPECT_EQ(cli::ResolveControl("Glitch strength"), row::gAmt);
    EXPECT_EQ(cli::ResolveControl("quality (lines)"), row::lines);
    EXPECT_EQ(cli::ResolveControl("Chroma shift (colour footage)"), row::cdelay);
    // The beginning of "Glitch strength" is not enough: a partial name throws instead of picking
    // the nearest control.
    EXPECT_THROW(cli::ResolveControl("glitch"), UsageError);
}

TEST(CliOptions, OutOfRangeValuesAreRefusedWithTheRange) {
    // Written as try and catch because the text of the error is checked as well as its type.
    try {
        cli::ParseSetting("lines=1000");
        // FAIL returns from the test, so an accepted value cannot slip past the catch block
        // unnoticed.
        FAIL() << "accepted";
    } catch (const UsageError &e) {
        EXPECT_NE(std::string(e.what()).find("between 90 and 720"), std::string::npos) << e.what();
    }
    // Both ends are inside the range; keys are checked one by one.
    EXPECT_NO_THROW(cli::ParseSetting("cdelay=-4"));
    // The limits themselves are accepted, so the comparison has to be inclusive at both ends.
    EXPECT_NO_THROW(cli::ParseSetting("cdelay=4"));
    // The key at frame 0 is valid, but 4.5 at frame 10 exceeds 4, and one bad key refuses the
    // whole setting.
    EXPECT_THROW(cli::ParseSetting("cdelay=0:0,10:4.5"), UsageError);
    EXPECT_THROW(cli::ParseSetting("gCuts=2"), UsageError);  // a checkbox
    // NaN compares false with both limits, so a plain "below or above" check would let it through.
    EXPECT_THROW(cli::ParseSetting("gAmt=nan"), UsageError);
    EXPECT_THROW(cli::ParseSetting("gAmt="), UsageError);
    EXPECT_THROW(cli::ParseSetting("gAmt"), UsageError);
}

TEST(CliOptions, ConstantsCheckboxesAndKeyframes) {
    // A value with no frame becomes a single key with keyed false, so constants and curves are
    // both read from keys.
    const cli::ControlSetting c = cli::ParseSetting("Glitch strength=0.5");
    EXPECT_EQ(c.row, row::gAmt);
    EXPECT_FALSE(c.value.keyed);
    // ASSERT stops here on a wrong count, before keys[0] is read from a vector that may be empty.
    ASSERT_EQ(c.value.keys.size(), 1u);
    EXPECT_EQ(c.value.keys[0].value, 0.5);

    // Checkbox words are stored as numbers, 0.0 for off and 1.0 for on, like the value of a
    // slider.
    EXPECT_EQ(cli::ParseSetting("gCuts=off").value.keys[0].value, 0.0);
    EXPECT_EQ(cli::ParseSetting("gCuts=on").value.keys[0].value, 1.0);

    // Keys in any order come out sorted by frame.
    const cli::ControlSetting k = cli::ParseSetting("gAmt=48:1,0:0.2,24:0");
    EXPECT_TRUE(k.value.keyed);
    ASSERT_EQ(k.value.keys.size(), 3u);
    EXPECT_EQ(k.value.keys[0].frame, 0);
    EXPECT_EQ(k.value.keys[1].frame, 24);
    EXPECT_EQ(k.value.keys[2].frame, 48);
    // Each value moves with its frame: 0:0.2 was written second and comes out first.
    EXPECT_EQ(k.value.keys[0].value, 0.2);
    EXPECT_THROW(cli::ParseSetting("gAmt=0:0.2,0:1"), UsageError);  // keyed twice
    // A frame that is not a number refuses the setting even though the key before it is sound.
    EXPECT_THROW(cli::ParseSetting("gAmt=0:0.2,x:1"), UsageError);
}

TEST(CliOptions, FrameRangesAndTriggers) {
    const cli::FrameRange r = cli::ParseFrameRange("100-199");
    EXPECT_EQ(r.first, 100);
    EXPECT_EQ(r.last, 199);
    EXPECT_FALSE(r.open);
    // A single number is a range that ends on itself.
    EXPECT_EQ(cli::ParseFrameRange("42").last, 42);
    // A trailing dash leaves the end open.
    EXPECT_TRUE(cli::ParseFrameRange("1001-").open);
    // A reversed range is an error; its ends are not swapped.
    EXPECT_THROW(cli::ParseFrameRange("10-5"), UsageError);
    EXPECT_THROW(cli::ParseFrameRange("a-b"), UsageError);

    EXPECT_EQ(cli::ParseTriggers("40,120"), (std::vector<int64_t>{40, 120}));
    // Frames 40 and 41 leave no off frame between two triggers, and the command line refuses such
    // neighbours.
    EXPECT_THROW(cli::ParseRenderArgs({"in.mp4", "-o", "out.mp4", "--trigger", "40,41"}), UsageError);
    // An empty entry is an error, not skipped.
    EXPECT_THROW(cli::ParseTriggers("40,,41"), UsageError);
}

TEST(CliOptions, CommandLinesThatAreRefused) {
    // The entries with an extra option also carry an input and an output, so the refusal has to
    // come from that option.
    const std::vector<std::vector<std::string>> bad = {
        {},                                                   // no input
        {"in.mp4"},                                           // no output
        {"a.mp4", "b.mp4", "-o", "c.mp4"},                    // two inputs
        {"in.mp4", "-o", "out.mp4", "--depth", "12"},
        {"in.mp4", "-o", "out.mp4", "--downsample", "3"},
        {"in.mp4", "-o", "out.mp4", "--colour", "sepia"},
        {"in.mp4", "-o", "out.mp4", "--jobs", "0"},
        {"in.mp4", "-o", "out.mp4", "--morph", "120"},
        {"in.mp4", "-o", "out.mp4", "--morph-to", "Nope"},
        {"in.mp4", "-o", "out.mp4", "--contact-sheet", "sheet.jpg"},
        {"in.mp4", "-o", "out.mp4", "--bogus"},
        {"in.mp4", "-o"},
    };
    for (const auto &args : bad) {
        // The joined arguments name the failing entry in the test's output.
        std::string line;
        for (const auto &a : args) line += a + " ";
        EXPECT_THROW(cli::ParseRenderArgs(args), UsageError) << line;
    }
    // The accepted counterpart: several options at once, with --morph-to naming one preset by name
    // and the other by number.
    const cli::RenderOptions o = cli::ParseRenderArgs({"in.mp4", "-o", "out.mp4", "--depth", "32", "--downsample",
                                                       "2", "--morph", "50%", "--morph-to", "0:Arcade,50:3",
                                                       "--colour", "linear", "-j", "3", "-y"});
    EXPECT_EQ(o.depth, host::PixelDepth::F32);
    EXPECT_EQ(o.downsample, 2);
    // A percentage is kept on the 0 to 100 scale, so "50%" is 50.0 and not 0.5.
    EXPECT_EQ(o.look.morph->keys[0].value, 50.0);
    // Arcade is preset 7; names become numbers while parsing.
    EXPECT_EQ(o.look.morphTo->keys[0].value, 7.0);
    EXPECT_EQ(o.look.morphTo->keys[1].value, 3.0);
    EXPECT_EQ(o.look.colour, cli::ColourMode::Linear);
    EXPECT_EQ(o.jobs, 3);
    EXPECT_TRUE(o.overwrite);
}

// bench alone takes --size; a size is two whole numbers within the limits.
TEST(CliOptions, BenchSize) {
    const cli::RenderOptions o = cli::ParseBenchArgs({"--size", "1920x1080", "--workers", "2", "-p", "7"});
    // Reading through an empty optional is undefined, hence ASSERT before the two lines below.
    ASSERT_TRUE(o.size.has_value());
    EXPECT_EQ(o.size->first, 1920);
    EXPECT_EQ(o.size->second, 1080);
    EXPECT_EQ(o.workers, 2);
    // Without --size the field stays empty, so a caller can tell "not given" from a chosen size.
    EXPECT_FALSE(cli::ParseBenchArgs({}).size.has_value());
    // 16 and 8192 are the accepted ends; 15 and 8193 in the list below are one step outside.
    EXPECT_EQ(cli::ParseSize(" 16X8192 "), (std::pair<int32_t, int32_t>{16, 8192}));
    for (const char *bad : {"1920", "1920x", "x1080", "15x100", "100x8193", "-640x360", "640x360x2", "axb", ""}) {
        try {
            cli::ParseSize(bad);
            // ADD_FAILURE records the failure and carries on, so the remaining strings are still
            // tried.
            ADD_FAILURE() << "'" << bad << "' was accepted";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find("--size takes WIDTHxHEIGHT"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(cli::ParseDemoArgs({"--size", "640x360"}), UsageError);
    EXPECT_THROW(cli::ParseRenderArgs({"in.mp4", "-o", "out.mp4", "--size", "640x360"}), UsageError);
    EXPECT_THROW(cli::ParseBenchArgs({"clip.mp4"}), UsageError);
}

TEST(CliMedia, FrameRates) {
    const std::tuple<const char *, int64_t, int64_t> good[] = {
        {"25", 25, 1},         {"30000/1001", 30000, 1001}, {"29.97", 30000, 1001}, {"23.976", 24000, 1001},
        {"12.5", 25, 2},       {"50/2", 25, 1},             {"59.94", 60000, 1001},
    };
    // Rates are exact fractions: "29.97" becomes 30000/1001 rather than 2997/100, and "50/2" is
    // reduced to 25/1.
    for (const auto &[text, num, den] : good) {
        const auto r = cli::ParseRate(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r->num, num) << text;
        EXPECT_EQ(r->den, den) << text;
    }
    // Digits past what a rate can be (found by the parser fuzzer: an
    // uncaught conversion error that reached the user as "stoll").
    for (const char *bad : {"0", "abc", "-5", "1/0", "25fps", "", "1888888888888888888030",
                            "99999999999999999999.5", "188888888888888.5", "1/99999999999999999999"})
        EXPECT_FALSE(cli::ParseRate(bad)) << bad;
}

TEST(CliMedia, SequencePatternsAndTheFilesTheyMatch) {
    // The width in %04d is a minimum: 7 is padded to 0007, while 12345 keeps all five digits.
    const auto p = cli::ParseSequencePattern("shots/shot.%04d.exr");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path(7), "shots/shot.0007.exr");
    EXPECT_EQ(p->path(12345), "shots/shot.12345.exr");
    // Each # stands for one digit of width, so #### pads like %04d.
    EXPECT_EQ(cli::ParseSequencePattern("frame_####.png")->path(42), "frame_0042.png");
    EXPECT_EQ(cli::ParseSequencePattern("f.%d.tif")->path(42), "f.42.tif");
    EXPECT_FALSE(cli::ParseSequencePattern("f.%s.png"));
    // A width no file name has (found by the parser fuzzer: "stoi" reached the user).
    EXPECT_FALSE(cli::ParseSequencePattern("f.%44444444444d.png"));
    EXPECT_FALSE(cli::ParseSequencePattern("f.%100d.png"));
    // Two separate runs of # are refused, as a pattern has one place for the frame number.
    EXPECT_FALSE(cli::ParseSequencePattern("f.##.#.png"));
    EXPECT_EQ(cli::KindOfPath("shot.%04d.exr"), cli::MediaKind::Sequence);
    // A # in a video's name does not turn it into a sequence.
    EXPECT_EQ(cli::KindOfPath("take#1.mp4"), cli::MediaKind::Video);
    EXPECT_EQ(cli::KindOfPath("plate.DPX"), cli::MediaKind::Still);

    TempDir dir;
    for (const char *name : {"s.0001.png", "s.0002.png", "s.0010.png", "s.12345.png", "s.001.png", "s.0003.jpg",
                             "t.0004.png", "s.0x05.png"})
        std::ofstream(dir.path() / name) << "x";
    // Only names are matched, as the files hold just an "x". Left out are s.001 (too few digits),
    // s.0003.jpg (extension), t.0004 (prefix) and s.0x05 (not all digits); 12345 stays because it
    // outgrew the width.
    const auto frames = cli::ListSequenceFrames(*cli::ParseSequencePattern((dir.path() / "s.####.png").string()));
    EXPECT_EQ(frames, (std::vector<int64_t>{1, 2, 10, 12345}));
}

}  // namespace
}  // namespace pelko::test
