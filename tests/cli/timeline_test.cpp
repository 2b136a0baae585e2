// pelko-crt timeline: the effect's scheduler replayed on the input's
// thumbnails, per frame, as JSON and as a plot.
#include <gtest/gtest.h>

#include <sstream>

#include "cli_test_util.h"
#include "timeline_json.h"

namespace pelko::test {
namespace {

bool Has(const std::string &line, const std::string &what) { return line.find(what) != std::string::npos; }

class CliTimeline : public ::testing::Test {
protected:
    void SetUp() override {
        // A hard cut between frames 19 and 20, numbered from 100.
        WriteSequence(dir.path() / "in", "f.", ".png", 100, 139, OIIO::TypeDesc::UINT8, Scenes(20), 48, 32);
    }
    CliResult run(std::vector<std::string> extra) {
        std::vector<std::string> a = {"timeline", (dir.path() / "in" / "f.%04d.png").string(), "--json"};
        a.insert(a.end(), extra.begin(), extra.end());
        return RunCli(a);
    }
    TempDir dir;
};

TEST_F(CliTimeline, FindsTheCutAndTheGlitchItStarts) {
    // Only cuts start glitches here: no rate, no look-ahead hits.
    const CliResult r = run({"--set", "gRate=0", "--set", "gPre=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto frames = FrameLines(r.out);
    ASSERT_EQ(frames.size(), 40u);
    EXPECT_EQ(frames.begin()->first, 100);
    for (const auto &[f, line] : frames) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Has(line, "\"cut\": true"), f == 120);
        // The look-ahead sees the cut from five frames before it, and the end
        // of the clip (the host's transparent frames after it) as a cut too.
        EXPECT_EQ(Has(line, "\"cutSoon\": true"), (f >= 115 && f <= 119) || f >= 135);
        if (f == 120) {
            EXPECT_TRUE(Has(line, "\"started\": {\"kind\": \"cut\""));
        } else if (f < 120) {
            EXPECT_TRUE(Has(line, "\"started\": null"));
        }
    }
    EXPECT_TRUE(Has(frames.at(120), "\"breakdowns\": {\""));
    EXPECT_TRUE(Has(frames.at(121), "\"held\": \"cut\""));
}

TEST_F(CliTimeline, TriggersStartGlitchesAndStrengthZeroStartsNone) {
    CliResult r = run({"--set", "gRate=0", "--set", "gPre=0", "--set", "gCuts=off", "--frames", "100-115",
                       "--trigger", "108"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto frames = FrameLines(r.out);
    ASSERT_EQ(frames.size(), 16u);
    for (const auto &[f, line] : frames) {
        EXPECT_EQ(Has(line, "\"trigger\": true"), f == 108) << line;
        EXPECT_EQ(Has(line, "\"started\": {\"kind\": \"trigger\""), f == 108) << line;
    }

    r = run({"--set", "gAmt=0", "--trigger", "108"});
    ASSERT_EQ(r.status, 0) << r.err;
    frames = FrameLines(r.out);
    ASSERT_EQ(frames.size(), 40u);
    for (const auto &[f, line] : frames) {
        EXPECT_TRUE(Has(line, "\"started\": null")) << line;
        EXPECT_TRUE(Has(line, "\"drive\": 0,")) << line;
    }
}

TEST_F(CliTimeline, PlotAndTextListing) {
    const fs::path png = dir.path() / "t.png";
    CliResult r = RunCli({"timeline", (dir.path() / "in" / "f.%04d.png").string(), "-o", png.string(), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture p = ReadPicture(png);
    EXPECT_GT(p.imageSpec.width, 400);
    EXPECT_GT(p.imageSpec.height, 200);

    r = RunCli({"timeline", (dir.path() / "in" / "f.%04d.png").string(), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  120  cut (distance"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("40 frames, 1 cut,"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace pelko::test
