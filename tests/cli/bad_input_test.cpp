// Bad input gets a clear message and a non-zero exit, and nothing that looks
// complete is left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cli_test_util.h"

namespace pelko::test {
namespace {

// No output, and no temporary file either, anywhere under dir.
void ExpectNothingWritten(const fs::path &dir, const std::vector<std::string> &inputs) {
    // Names are compared without their folder, so the frames in seq/ match as plain "f.0001.png".
    // Each leftover is its own failure, so one run lists them all.
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Folders are passed over: a refused command may leave an empty output folder, but no file
        // in it.
        if (e.is_directory() || std::find(inputs.begin(), inputs.end(), name) != inputs.end()) continue;
        ADD_FAILURE() << "left behind: " << e.path();
    }
}

// The fixture builds its inputs afresh for each test, so a test may write or overwrite files under
// dir without touching another's.
class CliBadInput : public ::testing::Test {
protected:
    void SetUp() override {
        // The 40 frames are numbered 0-39. The refused range 30-45, the one-image message and the
        // wait for "/40 frames" all depend on that count.
        MakeVideo(dir.path() / "good.mkv", "testsrc2=size=64x48:rate=25",
                  {"-frames:v", "40", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10"});
        const std::string bytes = ReadFile(dir.path() / "good.mkv");
        // Cut mid-cluster: the header is whole, the frames end early.
        WriteFile(dir.path() / "truncated.mkv", bytes.substr(0, bytes.size() * 3 / 5));
        // Every 400th byte after the header flipped: the demuxer copes, the
        // decoder does not.
        std::string corrupt = bytes;
        // XOR with 0xff inverts all eight bits, so a chosen byte is sure to change: 0x41 becomes
        // 0xbe. Starting at 3000 keeps the header readable, so the failure comes from decoding and
        // not from opening the file.
        for (size_t i = 3000; i < corrupt.size(); i += 400) corrupt[i] = static_cast<char>(corrupt[i] ^ 0xff);
        WriteFile(dir.path() / "corrupt.mkv", corrupt);
        WriteFile(dir.path() / "garbage.mp4", "this is not a video");
        fs::create_directories(dir.path() / "folder.mp4");
        WriteSequence(dir.path() / "seq", "f.", ".png", 1, 6, OIIO::TypeDesc::UINT8, Scenes(), 32, 24);
        // The gap lies inside the range 1-6, so the frames on both sides exist and frame 4 counts
        // as missing, not as the end of the sequence.
        fs::remove(dir.path() / "seq" / "f.0004.png");
        WriteFile(dir.path() / "plain.txt", "a file, not a folder");
    }
    std::string in(const std::string &name) const { return (dir.path() / name).string(); }
    // SetUp does not create "out". A command that succeeds has to make it, and a test that puts a
    // file there first must create it itself.
    std::string out(const std::string &name) const { return (dir.path() / "out" / name).string(); }
    TempDir dir;
    // Files SetUp leaves in place, by bare name. f.0004.png is absent because it was removed, so a
    // command that wrote it back would be reported.
    const std::vector<std::string> inputs = {"good.mkv", "truncated.mkv", "corrupt.mkv", "garbage.mp4",
                                             "plain.txt", "f.0001.png", "f.0002.png", "f.0003.png",
                                             "f.0005.png", "f.0006.png"};
};

TEST_F(CliBadInput, EachIsRefusedWithAMessageAndNothingWritten) {
    // In this table status 2 goes with arguments that are wrong or do not fit the input, and
    // status 1 with files and folders that cannot be used. The message need only be part of
    // standard error.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"render", in("absent.mp4"), "-o", out("o.mp4")}, 1, "absent.mp4: no such file"},
        {{"render", in("folder.mp4"), "-o", out("o.mp4")}, 1, "is a directory"},
        {{"render", in("garbage.mp4"), "-o", out("o.mp4")}, 1, "not a video ffprobe can read"},
        {{"render", in("truncated.mkv"), "-o", out("o.mp4")}, 1, "damaged or incomplete"},
        {{"render", in("corrupt.mkv"), "-o", out("o.mkv")}, 1, "decoding failed at frame"},
        {{"render", in("seq/f.%04d.png"), "-o", out("o.mov")}, 1, "frame 4 is missing (" + in("seq/f.0004.png")},
        {{"render", in("seq/nothing.%04d.png"), "-o", out("o.mov")}, 1, "no files match"},
        {{"render", in("good.mkv"), "-o", out("o.mp4"), "--preset", "Teletext"}, 2, "unknown preset 'Teletext'"},
        {{"render", in("good.mkv"), "-o", out("o.mp4"), "--set", "wobble=1"}, 2, "unknown control 'wobble'"},
        {{"render", in("good.mkv"), "-o", out("o.mp4"), "--set", "Quality (lines)=80"}, 2, "between 90 and 720"},
        {{"render", in("good.mkv"), "-o", out("o.mp4"), "--frames", "30-45"}, 2, "has frames 0-39"},
        {{"render", in("good.mkv"), "-o", out("o.avi")}, 2, "unknown output type '.avi'"},
        {{"render", in("good.mkv"), "-o", out("o.png")}, 2, "names one image but 40 frames"},
        {{"render", in("good.mkv"), "-o", in("plain.txt") + "/o.mp4"}, 1, "is not a directory"},
        {{"render", in("good.mkv"), "-o", "/proc/pelko-crt-test/o.mp4"}, 1, "cannot create the output directory"},
        {{"render", in("good.mkv"), "-o", in("good.mkv"), "--overwrite"}, 1, "the output would replace the input"},
        {{"timeline", in("good.mkv"), "-o", out("t.jpg")}, 2, "writes a PNG"},
        {{"render", in("good.mkv"), "-o", out("o.mp4"), "--fps", "24"}, 2, "a video keeps its own rate"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const auto &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        // Quick adds its own --set after the case's arguments, so the message must still name the
        // case's mistake with a valid setting following it.
        const CliResult r = RunCli(Quick(c.args));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One line, from the command itself, not a crash report.
        EXPECT_EQ(r.err.rfind("pelko-crt: ", 0), 0u) << r.err;
        // Nothing is deleted between cases, so a leftover is reported again by the later ones; the
        // first trace that shows it names the command at fault.
        ExpectNothingWritten(dir.path(), inputs);
    }
}

TEST_F(CliBadInput, MissingSequenceFramesCanBeRenderedBlack) {
    const CliResult r = RunCli(Quick({"render", in("seq/f.%04d.png"), "-o", out("o.%04d.png"), "--allow-missing"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("frame 4 is missing"), std::string::npos) << r.err;
    // The listing is sorted and compared whole, so frame 4 must be there under its own number and
    // no extra file may be.
    EXPECT_EQ(Listing(dir.path() / "out"),
              (std::vector<std::string>{"o.0001.png", "o.0002.png", "o.0003.png", "o.0004.png", "o.0005.png", "o.0006.png"}));
}

TEST_F(CliBadInput, ExistingOutputIsKeptUnlessOverwriteIsGiven) {
    fs::create_directories(dir.path() / "out");
    WriteFile(out("o.mkv"), "precious");
    CliResult r = RunCli(Quick({"render", in("good.mkv"), "-o", out("o.mkv"), "--frames", "0-1"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("o.mkv exists; add --overwrite"), std::string::npos) << r.err;
    // Comparing the content, not just the existence, shows that the file was not opened for
    // writing before the refusal.
    EXPECT_EQ(ReadFile(out("o.mkv")), "precious");

    // A sequence is refused when any of its frames exists.
    WriteFile(out("s.0001.png"), "precious");
    // Frame 0 is free and frame 1 is taken. The absent s.0000.png below proves that the whole
    // range is checked before the first frame is written.
    r = RunCli(Quick({"render", in("good.mkv"), "-o", out("s.%04d.png"), "--frames", "0-3"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("s.0001.png exists"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out("s.0000.png")));

    // The same command as the first one plus --overwrite. The range is inclusive, so 0-1 gives the
    // two frames counted below.
    r = RunCli(Quick({"render", in("good.mkv"), "-o", out("o.mkv"), "--frames", "0-1", "--overwrite"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountVideoFrames(out("o.mkv")), 2);
}

// A full disk, simulated by a file-size limit the child inherits: the write
// fails, the message says why, and the half-written file is gone.
TEST_F(CliBadInput, AFullDiskFailsCleanly) {
    // Holds the lowered limit for one scope and puts the old state back on any way out, so the
    // test process can write its own files again.
    struct Limit {
        explicit Limit(rlim_t bytes) {
            getrlimit(RLIMIT_FSIZE, &saved);
            // Starting from the saved values leaves the hard limit alone. A process without
            // privileges could not raise that again, and the restore would fail.
            rlimit l = saved;
            l.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &l);
            // SIGXFSZ kills a process by default. Ignored, it lets the write fail with "File too
            // large" instead, and an ignored signal stays ignored in the program the child
            // executes.
            oldHandler = signal(SIGXFSZ, SIG_IGN);
        }
        ~Limit() {
            setrlimit(RLIMIT_FSIZE, &saved);
            signal(SIGXFSZ, oldHandler);
        }
        rlimit saved{};
        sighandler_t oldHandler;
    };
    for (const std::string name : {"o.mkv", "o.%04d.tif"}) {
        SCOPED_TRACE(name);
        CliResult r;
        {
            // The inner block ends the limit as soon as the command has returned, before the
            // checks run.
            Limit limit(4096);
            r = RunCli(Quick({"render", in("good.mkv"), "-o", out(name), "--frames", "0-5"}));
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("too large"), std::string::npos) << r.err;
        ExpectNothingWritten(dir.path(), inputs);
    }
}

// Ctrl-C stops the render; a video is not left half-written, and a sequence
// keeps only frames that were finished.
TEST_F(CliBadInput, InterruptedRendersLeaveNoIncompleteFile) {
    for (const std::string name : {"o.mp4", "o.%04d.png"}) {
        SCOPED_TRACE(name);
        // RunCli returns only after the command has exited, so the process is started directly
        // here to have a pid to signal while it works.
        std::vector<std::string> argv = {PELKO_CLI_PATH, "render", in("good.mkv"), "-o", out(name), "--jobs", "1"};
        cli::Process p(argv, {.pipeStdin = false, .pipeStdout = true});
        // Wait until frames are being written, then interrupt.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The deadline keeps a render that never reports progress from hanging the test. After it
        // the signal is sent all the same, and the checks below decide.
        while (p.errorText().find("/40 frames") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(p.pid(), SIGINT);
        const int status = p.wait();
        // 130 is the shell convention for a program ended by SIGINT: 128 plus signal number 2.
        ASSERT_EQ(status, 130) << p.errorText();
        EXPECT_NE(p.errorText().find("interrupted after"), std::string::npos) << p.errorText();
        for (const std::string &f : Listing(dir.path() / "out")) {
            EXPECT_EQ(f.find(".part"), std::string::npos) << "temporary file left: " << f;
            EXPECT_NE(f, "o.mp4");
            // The size test comes first because size() - 4 would wrap around for a shorter name
            // and substr would throw. For "o.0001.png" the last four characters start at 6.
            if (f.size() > 4 && f.substr(f.size() - 4) == ".png") {
                // ReadPicture reads all the pixels and has its own expectations, so a PNG cut
                // short fails there even when its header gives a good width.
                EXPECT_GT(ReadPicture(dir.path() / "out" / f).imageSpec.width, 0);
            }
        }
        // The second round must not find the first one's files in its listing.
        fs::remove_all(dir.path() / "out");
    }
}

}  // namespace
}  // namespace pelko::test
