// The diagnostic log, observed through lines the module writes when the
// user picks a preset ("preset N chosen").
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/plugin_host.h"

namespace pelko::test {
namespace {

// A failed ASSERT leaves only this helper, so the calling test carries on with its next statement.
void PickPreset(host::Host &h, int preset) {
    h.params().setValue(1, preset);
    ASSERT_EQ(h.userChangedParam(1, 0), 0);
}

// A file that is missing or cannot be opened gives an empty list, not an error.
std::vector<std::string> RawLines(const std::filesystem::path &file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Log, LinesAreTimeStampedThenTheMessage) {
    PluginHost p;
    PickPreset(p.host(), 13);
    const auto lines = RawLines(p.logPath());
    ASSERT_EQ(lines.size(), 2u);
    for (const auto &line : lines) EXPECT_TRUE(std::regex_match(line, std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d .+)"))) << line;
    // "HH:MM:SS " takes 9 characters, so the message starts at index 9.
    EXPECT_EQ(lines[1].substr(9), "preset 13 chosen");
}

TEST(Log, ThreeHundredAndOneLinesThenSilenceEvenAfterTheFileIsDeleted) {
    PluginHost p;  // global setup wrote line 1
    for (int i = 0; i < 300; ++i) PickPreset(p.host(), 1 + i % 16);
    EXPECT_EQ(RawLines(p.logPath()).size(), 301u);
    PickPreset(p.host(), 5);
    EXPECT_EQ(RawLines(p.logPath()).size(), 301u);
    // The count of lines spent lives in the module, not in the file, so deleting the file must not
    // start a new log.
    std::filesystem::remove(p.logPath());
    PickPreset(p.host(), 6);
    EXPECT_FALSE(std::filesystem::exists(p.logPath()));
}

TEST(Log, UnusableDirectoryIsSilentAndStillSpendsTheBudget) {
    PluginHost p;
    ::setenv("TMPDIR", (p.logDir() / "missing" / "deeper").c_str(), 1);
    for (int i = 0; i < 10; ++i) PickPreset(p.host(), 2);
    ::setenv("TMPDIR", p.logDir().c_str(), 1);
    // Setup and the ten lost lines have spent 11 of the 301, which leaves 290: the last 10 of
    // these 300 picks write nothing.
    for (int i = 0; i < 300; ++i) PickPreset(p.host(), 3);
    EXPECT_EQ(RawLines(p.logPath()).size(), 1u + 290u);
}

TEST(Log, ConcurrentWritersGiveWholeLines) {
    PluginHost p;
    auto worker = [&](int preset) {
        for (int i = 0; i < 100; ++i) {
            p.host().params().setValue(1, preset);
            p.host().userChangedParam(1, 0);
        }
    };
    std::thread a(worker, 4), b(worker, 11);
    a.join();
    b.join();
    const auto lines = RawLines(p.logPath());
    // One line from global setup plus 2 x 100 picks. The loop below starts at 1 to pass over the
    // setup line.
    ASSERT_EQ(lines.size(), 201u);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(\d\d:\d\d:\d\d preset (4|11) chosen)"))) << lines[i];
}

TEST(Log, NeverFollowsAPlantedLinkInTheSharedTemporaryDirectory) {
    // Global setup writes the first line, so it is held back until the link is in place.
    PluginHost p({.globalSetup = false});
    TempDir elsewhere;
    const auto target = elsewhere.path() / "victim.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // anything links to it.
    std::ofstream(target) << "keep\n";
    std::filesystem::create_symlink(target, p.logPath());
    ASSERT_EQ(p.host().globalSetup(), 0);
    ASSERT_EQ(p.host().paramsSetup(), 0);
    PickPreset(p.host(), 1);
    EXPECT_EQ(RawLines(target), std::vector<std::string>{"keep"});

    // A hard link looks like a regular file when opened, so refusing symbolic links alone would
    // not pass this half.
    std::filesystem::remove(p.logPath());
    std::filesystem::create_hard_link(target, p.logPath());
    PickPreset(p.host(), 2);
    EXPECT_EQ(RawLines(target), std::vector<std::string>{"keep"});
}

}  // namespace
}  // namespace pelko::test
