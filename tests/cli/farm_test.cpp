// pelko-crt farm without a scheduler: how frames split into chunks, the job
// script's quoting, the manifest, the command line, and the job script run
// by hand (as on another scheduler) through a failed chunk to a join.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cli_test_util.h"
#include "error.h"
#include "farm.h"
#include "options.h"

namespace pelko::test {
namespace {

using cli::FrameSpan;

// Exercises the farm code at two levels: direct calls into cli with small values, and whole
// commands run through RunCli or bash in a TempDir. Splitting, quoting and manifest text are
// checked alone first, because the last test depends on all of them at once: submit writes
// farm.json and job.sh, the script renders chunks, and join puts them together. Files are read in
// binary so that comparisons are byte for byte, and one that cannot be opened reads as an empty
// string.
std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CliFarm, FramesSplitIntoContiguousChunks) {
    struct Case {
        int64_t first, last;
        int chunks;
        std::vector<FrameSpan> expect;
    };
    // Both ends of a span are included, and leftover frames go to the earliest chunks: 1001-1010
    // is 10 frames, so 3 chunks take 4, 3 and 3. Asking for more chunks than frames gives an empty
    // list, not an exception.
    const std::vector<Case> cases = {
        {0, 47, 3, {{0, 15}, {16, 31}, {32, 47}}},
        {1001, 1010, 3, {{1001, 1004}, {1005, 1007}, {1008, 1010}}},
        {0, 4, 5, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {7, 7, 1, {{7, 7}}},
        {0, 2, 4, {}},  // more chunks than frames
    };
    for (const Case &c : cases)
        EXPECT_EQ(cli::SplitFrames(c.first, c.last, c.chunks), c.expect) << c.first << "-" << c.last << " / " << c.chunks;
}

TEST(CliFarm, ChunkListsReadAndWriteAsSbatchArrays) {
    // Read against a farm of five chunks, 0 to 4. The result is sorted and free of duplicates, so
    // "3,1,1" becomes 1, 3.
    const std::vector<std::pair<std::string, std::vector<int>>> good = {
        {"2", {2}}, {"0-2", {0, 1, 2}}, {"3,1,1", {1, 3}}, {"0,2-4", {0, 2, 3, 4}}, {"all", {0, 1, 2, 3, 4}}};
    for (const auto &[text, chunks] : good) EXPECT_EQ(cli::ParseChunkList(text, 5), chunks) << text;
    // With five chunks the last index is 4, so "5" is one too far. Reversed and half-open ranges
    // are refused, and so is empty text, which must not pass for "no chunks" or "all".
    for (const char *bad : {"5", "-1", "2-1", "x", "", "1,,2", "1-"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(cli::ParseChunkList(bad, 5), cli::UsageError);
    }
    EXPECT_EQ(cli::ChunkListText({0, 1, 2, 5}), "0-2,5");
    // Only runs of three or more become a range: 1,2 stays a pair while 6,7,8 turns into 6-8.
    EXPECT_EQ(cli::ChunkListText({1, 2, 4, 6, 7, 8}), "1,2,4,6-8");
    EXPECT_EQ(cli::ChunkListText({3}), "3");
}

// Bash reads every quoted word back as exactly the text, and runs nothing
// hidden in it.
TEST(CliFarm, ShellQuotingSurvivesBash) {
    TempDir dir;
    const std::vector<std::string> words = {
        "plain/path.mp4", "with space", "it's", "\"double\"", "$(touch INJECTED)", "`touch INJECTED`", "a;touch INJECTED",
        "line\nbreak", "back\\slash", "*", "~", "-o", "", "=x", "%04d #1 !x ${x} $'\\n'"};
    // The script moves into the temporary folder first, so a touch that did run would leave
    // INJECTED where the check below looks. Without the exit, a failed cd would let it land
    // elsewhere.
    std::string script = "cd " + cli::ShellQuote(dir.path().string()) + " || exit 9\nw=(";
    for (const std::string &w : words) script += " " + cli::ShellQuote(w);
    // Words are separated by NUL because one of them holds a newline, and no bash argument can
    // hold a NUL. The empty word still shows up, as a lone terminator.
    script += " )\nprintf '%s\\0' \"${w[@]}\"\n";
    const std::string out = Tool({"bash", "-c", script});
    std::vector<std::string> back;
    for (size_t start = 0; start < out.size();) {
        const size_t end = out.find('\0', start);
        back.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(back, words);
    EXPECT_FALSE(fs::exists(dir.path() / "INJECTED"));
    // A word of harmless characters comes back without quotes, which keeps the job script
    // readable.
    EXPECT_EQ(cli::ShellQuote("shot.%04d.exr"), "shot.%04d.exr");
}

// Every option render reads a value for is known as one, so that submit
// passes values on without taking them for its own options.
TEST(CliFarm, EveryRenderOptionWithAValueIsKnown) {
    // The options come from the help text itself, so one added there is checked here without
    // touching this test.
    const std::string usage = cli::UsageText();
    int checked = 0;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        // "  -p, --preset P          ..." / "      --depth 8|16|32  ..."
        // Only the option table's own lines, not wrapped descriptions.
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || indent > 6 || line[indent] != '-') continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        // Three words are enough for the longest form, "-p," "--preset" "P". A line with only a
        // long option has its name and value in the first two.
        for (std::string x; words >> x && w.size() < 3;) w.push_back(x);
        // Stops one short because each option is judged by the word after it. For "-p, --preset
        // P", k=0 loses its comma and is skipped as a short option, then k=1 pairs --preset with
        // P.
        for (size_t k = 0; k + 1 < w.size(); ++k) {
            std::string opt = w[k];
            if (!opt.empty() && opt.back() == ',') opt.pop_back();
            if (opt.rfind("--", 0) != 0) continue;
            const std::string &next = w[k + 1];
            // A placeholder is told from a description by its first character: a capital as in P,
            // or a digit as in 8|16|32. Help lines must keep to that form. The cast is needed
            // because isupper and isdigit are undefined for negative char values.
            const bool value = !next.empty() && (std::isupper(static_cast<unsigned char>(next[0])) || std::isdigit(static_cast<unsigned char>(next[0])));
            EXPECT_EQ(cli::RenderOptionTakesValue(opt), value) << line;
            if (value) {
                ++checked;
                try {
                    // The option stands last, so there is nothing left for it to read. A parser
                    // that returns normally has treated it as a plain flag.
                    cli::ParseRenderArgs({"in.mp4", "-o", "out.mp4", opt});
                    ADD_FAILURE() << opt << " took no value";
                } catch (const cli::UsageError &e) {
                    EXPECT_NE(std::string(e.what()).find("needs a value"), std::string::npos) << opt << ": " << e.what();
                }
            }
        }
    }
    // If the layout of the help changed and the loop matched nothing, every check above would pass
    // unseen; this floor catches that.
    EXPECT_GE(checked, 12);
}

TEST(CliFarm, ManifestRoundTripsAndMustTileTheFrames) {
    cli::FarmManifest m;
    m.program = "/opt/pelko/bin/pelko-crt";
    m.workdir = "/jobs/shot 12";
    m.folder = "/jobs/shot 12/out.mp4.farm";
    // The quotes in the name must be escaped in the JSON and come back unchanged, here and inside
    // renderArgs.
    m.input = "in \"1\".mov";
    m.output = "out.mp4";
    m.renderArgs = {"in \"1\".mov", "--preset", "Tape", "--set", "noise=0:0.1,40:0.3"};
    m.frames = {0, 99};
    m.depth = 16;
    m.intermediate = "chunk.mkv";
    m.chunks = cli::SplitFrames(0, 99, 3);
    m.overwrite = true;
    m.sbatchArgs = {"--partition=render"};
    m.submissions = {{"12", {0, 1, 2}, "13"}, {"20", {1}, "21"}};
    const cli::FarmManifest back = cli::ParseManifest(cli::ManifestText(m), "farm.json");
    // Comparing text with text covers whatever the writer puts out, but would miss a field it
    // leaves out on both sides. The direct comparisons below close that hole for the fields they
    // name.
    EXPECT_EQ(cli::ManifestText(back), cli::ManifestText(m));
    EXPECT_EQ(back.renderArgs, m.renderArgs);
    EXPECT_EQ(back.chunks, m.chunks);
    ASSERT_EQ(back.submissions.size(), 2u);
    EXPECT_EQ(back.submissions[1].chunks, std::vector<int>{1});

    struct Broken {
        const char *what;
        std::function<void(cli::FarmManifest &)> change;
    };
    // SplitFrames(0, 99, 3) gives 0-33, 34-66 and 67-99. Moving the second start to 35 leaves
    // frame 34 in no chunk, moving it to 33 puts that frame in two, and the shortened last chunk
    // ends at 98.
    const std::vector<Broken> broken = {
        {"a gap", [](cli::FarmManifest &f) { f.chunks[1].first += 1; }},
        {"an overlap", [](cli::FarmManifest &f) { f.chunks[1].first -= 1; }},
        {"short of the end", [](cli::FarmManifest &f) { f.chunks.back().last -= 1; }},
        {"no chunks", [](cli::FarmManifest &f) { f.chunks.clear(); }},
        {"a depth of 12", [](cli::FarmManifest &f) { f.depth = 12; }},
    };
    for (const Broken &b : broken) {
        SCOPED_TRACE(b.what);
        // Each case starts from a fresh copy of the good manifest, so one breakage cannot hide
        // behind another.
        cli::FarmManifest f = m;
        b.change(f);
        EXPECT_THROW(cli::ParseManifest(cli::ManifestText(f), "farm.json"), cli::CliError);
    }
    // Valid JSON with a value of the wrong type must end in the same CliError as text that is no
    // JSON at all.
    EXPECT_THROW(cli::ParseManifest("{\"program\": 3}", "farm.json"), cli::CliError);
    EXPECT_THROW(cli::ParseManifest("not json", "farm.json"), cli::CliError);
}

// File names are bytes: one from an old Latin-1 disk is not UTF-8, which
// JSON requires; the manifest keeps it byte for byte all the same.
TEST(CliFarm, NamesThatAreNotUtf8RoundTripByteForByte) {
    const std::vector<std::string> names = {
        "caf\xe9/shot.mov",        // Latin-1
        "\xc3\x28.mov",            // a broken two-byte sequence
        "\xed\xa0\x80.mov",        // a surrogate
        "\xc0\xaf.mov",            // an overlong slash
        "plain \xc3\xa9t\xc3\xa9.mov",  // good UTF-8 stays a string
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        cli::FarmManifest m;
        m.program = "/opt/pelko-crt";
        m.workdir = "/jobs/" + name;
        m.input = name;
        m.output = "out/" + name;
        m.renderArgs = {name, "--preset", "Tape"};
        m.frames = {0, 9};
        m.intermediate = "chunk.mkv";
        m.chunks = cli::SplitFrames(0, 9, 2);
        m.contactSheet = name + ".png";
        // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its
        // own, and the text is needed afterwards.
        std::string text;
        ASSERT_NO_THROW(text = cli::ManifestText(m));
        const cli::FarmManifest back = cli::ParseManifest(text, "farm.json");
        EXPECT_EQ(back.input, m.input);
        EXPECT_EQ(back.output, m.output);
        EXPECT_EQ(back.workdir, m.workdir);
        EXPECT_EQ(back.renderArgs, m.renderArgs);
        EXPECT_EQ(back.contactSheet, m.contactSheet);
    }
    // The object form with "bytes" is checked as well: contents that do not decode are an error,
    // not a damaged name.
    EXPECT_THROW(cli::ParseManifest(R"({"program": {"bytes": "6x"}})", "farm.json"), cli::CliError);
}

TEST(CliFarm, SubmitTakesAnInputWhoseNameIsNotUtf8) {
    TempDir dir;
    const fs::path plates = dir.path() / "caf\xe9";
    WriteSequence(plates, "f.", ".png", 0, 5, OIIO::TypeDesc::UINT8, Scenes(3), 16, 12);
    const std::string in = (plates / "f.%04d.png").string();
    const fs::path farm = dir.path() / "farm";
    // A dry run still creates the farm folder and its manifest, which the next steps read.
    const CliResult r = RunCli(Quick({"farm", "submit", in, "-o", (plates / "o.%04d.png").string(), "--chunks", "2",
                                      "--farm-dir", farm.string(), "--dry-run"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const cli::FarmManifest back = cli::ParseManifest(ReadFile(farm / "farm.json"), "farm.json");
    EXPECT_EQ(back.input, in);
    // Status has to load that manifest again, and succeeds although no chunk has been rendered
    // yet.
    const CliResult status = RunCli({"farm", "status", farm.string()});
    EXPECT_EQ(status.status, 0) << status.err;
}

TEST(CliFarm, WrongCommandLinesAreRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    WriteSequence(dir.path() / "in", "f.", ".png", 0, 5, OIIO::TypeDesc::UINT8, Scenes(3), 16, 12);
    const std::string in = (dir.path() / "in" / "f.%04d.png").string();
    const std::string out = (dir.path() / "out" / "o.%04d.png").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 2 means the command line is wrong, 1 that it was understood but the folder is no
    // farm. The sequence holds frames 0-5, so 7 chunks and frames 2-9 both ask for too much, and
    // with 2 chunks only 0 and 1 can be redone.
    const std::vector<Case> cases = {
        {{"farm"}, 2, ""},
        {{"farm", "launch"}, 2, "unknown farm command 'launch'"},
        {{"farm", "submit", in, "-o", out}, 2, "needs --chunks N"},
        {{"farm", "submit", in, "-o", out, "--chunks", "0"}, 2, "--chunks must be a whole number"},
        {{"farm", "submit", in, "-o", out, "--chunks", "7"}, 2, "there are only 6 frames"},
        {{"farm", "submit", in, "-o", out, "--chunks", "2", "--frames", "2-9"}, 2, "has frames 0-5"},
        {{"farm", "submit", in, "-o", out, "--chunks", "2", "--preset", "Nope"}, 2, "unknown preset 'Nope'"},
        {{"farm", "submit", in, "--chunks", "2"}, 2, "no output given"},
        {{"farm", "submit", in, "-o", out, "--chunks", "2", "--redo", "4", "--dry-run"}, 2, "there is no chunk 4"},
        {{"farm", "join", (dir.path() / "in").string()}, 1, "not a farm folder"},
        {{"farm", "status"}, 2, "takes one farm folder"},
        {{"farm", "retry", (dir.path() / "in").string(), "--bogus"}, 2, "unknown option --bogus"},
    };
    for (const Case &c : cases) {
        // The bare "farm" case has no second argument, so it must not be indexed.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + " " + c.message : c.args[0]);
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // An empty message is found in any text, so for bare "farm" only the status counts.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "out"));
    }
    // Each command teaches itself.
    for (const char *command : {"submit", "status", "retry", "join"}) {
        const CliResult r = RunCli({"farm", command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find(std::string("pelko-crt farm ") + command), std::string::npos) << r.out;
    }
}

// Identifies a folder beyond its name, so that one left in place can be told from one made anew.
// Returns 0 when the path cannot be read.
ino_t Inode(const fs::path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What a user of another scheduler does with --dry-run: run the job script
// by hand. Paths with spaces, quotes and shell syntax stay paths.
TEST(CliFarm, JobScriptRunsByHandThroughAFailedChunkToTheWholeRender) {
    TempDir dir;
    const fs::path odd = dir.path() / "it's \"odd\" $(touch INJECTED) `touch INJECTED`; x\nline";
    const fs::path plates = odd / "plates";
    WriteSequence(plates, "f.", ".png", 0, 29, OIIO::TypeDesc::UINT16, Scenes(9), 40, 30);
    const std::string in = (plates / "f.%04d.png").string();
    const fs::path farm = odd / "farm $HOME";
    const fs::path out = odd / "out" / "o.%04d.tif";
    // Shared by the submit and the single render at the end; the pixel comparison only means
    // something if both use the same look.
    const std::vector<std::string> look = Quick({"--trigger", "15", "--set", "gRate=1"});
    auto withLook = [&](std::vector<std::string> a) {
        a.insert(a.end(), look.begin(), look.end());
        return a;
    };

    const CliResult dry = RunCli(withLook({"farm", "submit", in, "-o", out.string(), "--chunks", "3", "--farm-dir",
                                           farm.string(), "--dry-run"}));
    ASSERT_EQ(dry.status, 0) << dry.err;
    // What the dry run prints is exactly the script it saved, so either can be handed to another
    // scheduler.
    EXPECT_EQ(dry.out, ReadFile(farm / "job.sh"));
    EXPECT_NE(dry.out.find("--dependency=afterok:ARRAY_JOB"), std::string::npos);
    EXPECT_FALSE(fs::exists(farm / "chunks" / "0"));
    const std::string script = (farm / "job.sh").string();
    auto job = [&](std::vector<std::string> a) {
        a.insert(a.begin(), {"bash", script});
        return cli::Run(a);
    };

    // Chunks 0 and 2 render; chunk 1 then fails on a frame gone missing.
    ASSERT_EQ(job({"chunk", "0"}).status, 0);
    ASSERT_EQ(job({"chunk", "2"}).status, 0);
    // Thirty frames in 3 chunks are 0-9, 10-19 and 20-29, so frame 12 belongs to chunk 1 alone.
    // The new name no longer fits the f.%04d.png pattern.
    const fs::path frame12 = plates / "f.0012.png", aside = plates / "aside";
    fs::rename(frame12, aside);
    const cli::RunResult failed = job({"chunk", "1"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("frame 12 is missing"), std::string::npos) << failed.err;
    // The marker holds the render's exit status, the number that status and join report below.
    EXPECT_EQ(ReadFile(farm / "chunks" / "1.failed"), "1\n");
    // A failed chunk leaves nothing under the name a finished one has.
    EXPECT_FALSE(fs::exists(farm / "chunks" / "1"));

    const CliResult status = RunCli({"farm", "status", farm.string()});
    EXPECT_NE(status.out.find("render exit status 1"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("2 of 3 chunks done, 1 failed"), std::string::npos) << status.out;

    const CliResult refused = RunCli({"farm", "join", farm.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("chunk 1 (frames 10-19) failed (render exit status 1)"), std::string::npos) << refused.err;
    // Join checks every chunk before it writes, so a refusal leaves no partial output.
    EXPECT_TRUE(Listing(odd / "out").empty()) << "the join wrote something";

    // A finished chunk is kept unless asked; the failed one runs again.
    fs::rename(aside, frame12);
    // Taken before the second run: the same inode afterwards shows the folder was not rendered
    // again and swapped in.
    const ino_t chunk0 = Inode(farm / "chunks" / "0");
    const cli::RunResult kept = job({"chunk", "0"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_NE(kept.out.find("is finished; kept"), std::string::npos) << kept.out;
    EXPECT_EQ(Inode(farm / "chunks" / "0"), chunk0);
    ASSERT_EQ(job({"chunk", "1"}).status, 0);
    // A successful run clears the marker of the earlier failure.
    EXPECT_FALSE(fs::exists(farm / "chunks" / "1.failed"));

    // Submitting the same farm again would keep all three; another look is
    // refused, so one output never mixes two.
    const CliResult other = RunCli(Quick({"farm", "submit", in, "-o", out.string(), "--chunks", "3", "--farm-dir",
                                          farm.string(), "--dry-run", "--preset", "Tape"}));
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("holds a farm with other render options"), std::string::npos) << other.err;

    const cli::RunResult joined = job({"join"});
    ASSERT_EQ(joined.status, 0) << joined.err;
    const CliResult whole = RunCli(withLook({"render", in, "-o", (dir.path() / "whole" / "o.%04d.tif").string()}));
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (int f = 0; f < 30; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "o.%04d.tif", f);
        const Picture a = ReadPicture(dir.path() / "whole" / name), b = ReadPicture(odd / "out" / name);
        EXPECT_EQ(b.imageSpec.format, OIIO::TypeDesc::UINT16) << name;
        // Equal without tolerance: a chunk starting at frame 10 or 20 must give the very pixels of
        // a render that ran from frame 0.
        EXPECT_EQ(a.px, b.px) << name;
    }
    // Exactly the 30 frames, with no temporary or leftover files beside them.
    EXPECT_EQ(Listing(odd / "out").size(), 30u);
    // Looks in each folder where a stray touch could have landed, including the one the test
    // itself runs in.
    for (const fs::path &d : {dir.path(), odd, farm, fs::current_path()}) EXPECT_FALSE(fs::exists(d / "INJECTED")) << d;
}

}  // namespace
}  // namespace pelko::test
