// pelko-crt's command line as a user types it: the first mistake on a line
// is the one named, help asked for anywhere wins over any mistake, and the
// farm hands render's options on exactly as typed.
#include <gtest/gtest.h>

#include "cli_test_util.h"
#include "farm.h"

namespace pelko::test {
namespace {

TEST(CliCommandLine, TheFirstMistakeIsNamed) {
    TempDir dir;
    WriteSequence(dir.path() / "in", "f.", ".png", 0, 3, OIIO::TypeDesc::UINT8, Scenes(2), 16, 12);
    const std::string in = (dir.path() / "in" / "f.%04d.png").string();
    const std::string out = (dir.path() / "out" / "o.%04d.png").string();
    struct Case {
        std::vector<std::string> args;
        std::string line;  // the whole of standard error
        int status = 2;
    };
    const std::vector<Case> cases = {
        // An option at the end without its value, before any value is checked.
        {{"render", in, "-o", out, "--depth", "7", "--set"}, "--set needs a value"},
        {{"render", in, "-o", out, "--depth", "7", "--preset", "99"}, "--depth must be 8, 16 or 32; got '7'"},
        {{"render", in, "-o", out, "-j", "0"}, "-j must be a whole number from 1 to 64; got '0'"},
        {{"render", in, "-o", out, "--jobs", "0"}, "--jobs must be a whole number from 1 to 64; got '0'"},
        // "--" ends nothing, and a switch takes no value.
        {{"render", "--", in, "-o", out}, "unknown option -- (see pelko-crt --help)"},
        {{"render", in, "-o", out, "--quiet=1"}, "unknown option --quiet=1 (see pelko-crt --help)"},
        {{"timeline", in, "--json=yes"}, "unknown option --json=yes (see pelko-crt --help)"},
        {{"render", in, "-o", out, "--json"}, "unknown option --json (see pelko-crt --help)"},
        {{"timeline", in, "-j", "2"}, "timeline renders no pixels; --jobs does not apply"},
        // A command's name later on the line is a word like any other.
        {{"render", "demo", "-o", out}, "demo: no such file", 1},
        {{"bench", "render"}, "bench takes no input file; it renders its own clip"},
        {{"presets", "--"}, "unknown preset '--' (see pelko-crt presets)"},
        {{"params", "-x"}, "params takes no arguments"},
        {{"about", "--", "x"}, "about takes no arguments"},
        {{"launch"}, "unknown command 'launch' (render, demo, timeline, presets, params, about, bench, farm)"},
        {{"farm", "submit", in, "-o", out, "--chunks", "2", "--", "x"}, "unknown option -- (see pelko-crt --help)"},
        {{"farm", "submit", in, "-o", out, "--chunks", "2", "--preset"}, "--preset needs a value"},
        {{"farm", "submit", in, "-o", out, "--chunks", "x", "--sbatch"}, "--chunks must be a whole number from 1 to 100000; got 'x'"},
        {{"farm", "retry", "--", "x"}, "unknown option -- (see pelko-crt farm retry --help)"},
        {{"farm", "join", "a", "-q", "b"}, "farm join takes one farm folder"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const auto &a : c.args) line += " " + a;
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << line;
        EXPECT_EQ(r.err, "pelko-crt: " + c.line + "\n") << line;
        EXPECT_EQ(r.out, "") << line;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST(CliCommandLine, HelpAnywhereWins) {
    const std::string usage = RunCli({"--help"}).out;
    ASSERT_NE(usage.find("Usage:\n  pelko-crt render INPUT -o OUTPUT [options]"), std::string::npos) << usage;
    const std::string farm = RunCli({"farm", "--help"}).out;
    ASSERT_NE(farm.find("pelko-crt farm: render one shot"), std::string::npos) << farm;
    const std::string retry = RunCli({"farm", "retry", "--help"}).out;
    ASSERT_NE(retry.find("pelko-crt farm retry FARM"), std::string::npos) << retry;
    struct Case {
        std::vector<std::string> args;
        const std::string &text;
    };
    const std::vector<Case> cases = {
        {{"render", "in.mp4", "-o", "out.mp4", "--depth", "7", "--help"}, usage},
        {{"render", "--set", "-h"}, usage},  // even where a value is due
        {{"launch", "--help"}, usage},
        {{"timeline", "-q", "--allow-module-mismatch", "-h"}, usage},
        {{"help"}, usage},
        {{"farm", "-h", "submit"}, farm},
        {{"farm", "help"}, farm},
        {{"farm", "retry", "x", "--chunk", "-h"}, retry},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const auto &a : c.args) line += " " + a;
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
        EXPECT_EQ(r.out, c.text) << line;
        EXPECT_EQ(r.err, "") << line;
    }
    // Nothing at all: the help, and the status of a wrong command line.
    const CliResult none = RunCli({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, usage);
    const CliResult farmAlone = RunCli({"farm"});
    EXPECT_EQ(farmAlone.status, 2);
    EXPECT_EQ(farmAlone.out, farm);
}

// Render's options reach every chunk as typed and in their order, between
// the farm's own options and the input wherever they stand.
TEST(CliCommandLine, FarmHandsRenderOptionsOnAsTyped) {
    TempDir dir;
    WriteSequence(dir.path() / "in", "f.", ".png", 0, 3, OIIO::TypeDesc::UINT8, Scenes(2), 16, 12);
    const std::string in = (dir.path() / "in" / "f.%04d.png").string();
    const std::string out = (dir.path() / "o.%04d.png").string(), folder = (dir.path() / "farm").string();
    const CliResult r = RunCli({"farm", "submit", "--farm-dir", folder, "-p", "3", in, "--chunks", "2", "--strict", "-o", out, "--set", "gAmt=0.5",
                                "--dry-run", "-j", "1", "--sbatch", "--partition=x", "--workers", "2", "-f", "1-3", "-q",
                                "--morph-to", "-1"});
    ASSERT_EQ(r.status, 2) << r.err;  // preset -1 does not exist: checked as render would, nothing written
    EXPECT_NE(r.err.find("there is no preset -1"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder));

    const CliResult ok = RunCli({"farm", "submit", "-p", "3", in, "--farm-dir", folder, "--chunks", "2", "--strict", "-o", out, "--set",
                                 "gAmt=0.5", "--dry-run", "-j", "1", "--sbatch", "--partition=x", "--workers", "2", "-f",
                                 "1-3", "-q"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    std::ifstream file(folder + "/farm.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const cli::FarmManifest farm = cli::ParseManifest(text, "farm.json");
    EXPECT_EQ(farm.renderArgs, (std::vector<std::string>{"-p", "3", in, "--strict", "--set", "gAmt=0.5", "-j", "1",
                                                         "--workers", "2", "-q"}));
    EXPECT_EQ(farm.sbatchArgs, (std::vector<std::string>{"--partition=x"}));
    EXPECT_EQ(farm.input, in);
    EXPECT_EQ(farm.output, out);
    EXPECT_EQ(farm.frames.first, 1);
    EXPECT_EQ(farm.frames.last, 3);
    EXPECT_EQ(farm.chunks.size(), 2u);
}

}  // namespace
}  // namespace pelko::test
