// The timeline as an editor reads it: why a glitch fired (cut score, rate
// chance, the threshold as keyed), how long it shows in whole frames, which
// glitch a frame holds, and where the clip ends.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "cli_test_util.h"
#include "timeline_json.h"

namespace pelko::test {
namespace {

// A number field of a JSON line; NaN when absent or null.
double Field(const std::string &line, const std::string &name, size_t from = 0) {
    const std::string key = "\"" + name + "\": ";
    const size_t at = line.find(key, from);
    if (at == std::string::npos || line.compare(at + key.size(), 4, "null") == 0) return std::nan("");
    return std::stod(line.substr(at + key.size()));
}

class CliTimelineEditor : public ::testing::Test {
protected:
    void SetUp() override {
        // Scene changes every 10 frames, frames 0..39.
        WriteSequence(dir.path() / "in", "f.", ".png", 0, 39, OIIO::TypeDesc::UINT8, Scenes(10), 48, 32);
    }
    CliResult run(std::vector<std::string> extra) {
        std::vector<std::string> a = {"timeline", (dir.path() / "in" / "f.%04d.png").string(), "-q",
                                      "--set", "Cut sensitivity=0:0.1,39:0.3", "--set", "gRate=0.8",
                                      "--trigger", "5"};
        a.insert(a.end(), extra.begin(), extra.end());
        return RunCli(a);
    }
    TempDir dir;
};

TEST_F(CliTimelineEditor, JsonSaysWhyAndForHowLong) {
    const CliResult r = run({"--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"cutSensitivity\": 0.1,\n  \"clipEnd\": 39,"), std::string::npos);
    const auto frames = FrameLines(r.out);
    ASSERT_EQ(frames.size(), 40u);
    int started = 0, held = 0;
    std::map<int64_t, int64_t> startOf;  // frame -> start of the glitch it holds
    for (const auto &[f, line] : frames) {
        SCOPED_TRACE(line);
        // The threshold as keyed: 0.1 at frame 0 to 0.3 at frame 39.
        EXPECT_NEAR(Field(line, "cutSensitivity"), 0.1 + 0.2 * static_cast<double>(f) / 39, 1e-4);
        EXPECT_FALSE(std::isnan(Field(line, "cutScore")));
        // The look-ahead reads frames 40..44 from frame 35 on.
        EXPECT_EQ(line.find("\"lookAheadPastEnd\": true") != std::string::npos, f >= 35);
        const size_t s = line.find("\"started\": {");
        if (s != std::string::npos) {
            ++started;
            const double length = Field(line, "length", s), tail = Field(line, "tail", s);
            EXPECT_EQ(Field(line, "frames", s), std::ceil(std::max(length, 1.0)));
            EXPECT_EQ(Field(line, "tailFrames", s), std::max(0.0, std::ceil(length + tail) - std::ceil(std::max(length, 1.0))));
            EXPECT_EQ(Field(line, "heldStart"), static_cast<double>(f));
        }
        if (line.find("\"held\": \"none\"") == std::string::npos) {
            ++held;
            const double from = Field(line, "heldStart");
            ASSERT_FALSE(std::isnan(from));
            ASSERT_LE(from, static_cast<double>(f));
            EXPECT_NE(frames.at(static_cast<int64_t>(from)).find("\"started\": {"), std::string::npos);
        } else {
            EXPECT_TRUE(std::isnan(Field(line, "heldStart")));
        }
        const double chance = Field(line, "rateChance");
        if (!std::isnan(chance)) {
            EXPECT_GE(chance, 0.0);
            EXPECT_LE(chance, 1.0);
        }
    }
    EXPECT_GT(started, 1);
    EXPECT_GT(held, started);
    EXPECT_NE(frames.at(5).find("\"kind\": \"trigger\""), std::string::npos);
    EXPECT_TRUE(std::isnan(Field(frames.at(5), "rateChance")));  // the trigger started it first
}

TEST_F(CliTimelineEditor, TextGivesWholeFrames) {
    const CliResult r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex started(R"(glitch, (\d+(\.\d+)?) frames?( \+ (\d+) tail)?:)");
    int seen = 0;
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), started), end; it != end; ++it) {
        EXPECT_FALSE((*it)[2].matched) << it->str();  // no fraction of a frame
        ++seen;
    }
    EXPECT_GT(seen, 1) << r.out;
}

TEST_F(CliTimelineEditor, ThresholdLineFollowsTheKeys) {
    const fs::path png = dir.path() / "t.png";
    const CliResult r = run({"-o", png.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture p = ReadPicture(png);
    // Plot layout: frames from x 110, 8 px each (40 frames and the 5 past
    // the end); the cuts lane spans y 78..117, scaled to twice the highest
    // threshold (0.6 here).
    auto lineY = [](double s) { return 118 - static_cast<int>(std::lround(s / 0.6 * 40)); };
    auto isLine = [&](int x, int y) {
        return std::lround(p.at(x, y, 0) * 255) == 200 && std::lround(p.at(x, y, 1) * 255) == 80 &&
               std::lround(p.at(x, y, 2) * 255) == 80;
    };
    for (int f : {0, 20, 39}) {
        const int x = 110 + 8 * f + 1;
        const int y = lineY(0.1 + 0.2 * f / 39.0);
        EXPECT_TRUE(isLine(x, y)) << "frame " << f << " y " << y;
        if (f == 39) {
            EXPECT_FALSE(isLine(x, lineY(0.1))) << "frame 39 kept frame 0's threshold";
        }
    }
    // The clip's end: the picture lane past frame 39 is black.
    EXPECT_EQ(p.at(110 + 8 * 42, 40, 0), 0.0f);
    EXPECT_EQ(p.at(110 + 8 * 42, 40, 1), 0.0f);
}

}  // namespace
}  // namespace pelko::test
