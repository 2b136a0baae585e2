// pelko-host, the program the Windows build is checked with, run on Linux:
// wrong command lines and modules are refused with a message and their own
// exit status, the three file formats hold the same pixels, and --compare
// catches a single changed byte.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/simd.h"
#include "support/support.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;

// A status of -1 means there was no exit status to read: the pipe could not be opened, or the
// command did not exit normally. The tests expect 0, 1 or 2, so -1 matches none of them.
struct Result {
    int status = -1;
    std::string output;  // standard output and error together
};

// Makes one shell word of s. Inside single quotes the shell takes every character literally except
// the quote itself, which is written by closing the quotes, adding an escaped quote and opening
// them again: it's becomes 'it'\''s'. An empty string becomes '' and so still reaches the program
// as an argument, which the case with an empty --frames value needs.
std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the tool through the shell and waits for it to end. The child inherits this process's
// environment, which is how the TMPDIR set by the fixture and the PELKO_SIMD set by a test reach
// it.
Result RunHost(const std::vector<std::string> &args) {
    std::string cmd = Quote(PELKO_HOST_TOOL);
    for (const std::string &a : args) cmd += " " + Quote(a);
    cmd += " 2>&1";
    Result r;
    std::FILE *pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    // The pipe is read to its end before pclose; closing it earlier could cut off a child that is
    // still writing.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose gives a wait status, not the exit code: on Linux an exit with 2 arrives as 0x200, and
    // WEXITSTATUS takes the 2 out of it.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A file that cannot be opened reads as an empty vector, not as an error. Two missing files
// therefore compare equal, so a caller must also check the size or that something was read.
std::vector<uint8_t> Read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The host keeps its log out of the shared temporary folder while the tests run.
class PelkoHost : public ::testing::Test {
protected:
    // setenv copies the string, so the path need not outlive this call. The variable stays set
    // after the test, and the next test's SetUp replaces it with its own folder.
    void SetUp() override { ::setenv("TMPDIR", dir.path().c_str(), 1); }
    // The folder that holds the module, not the module file: the tool is given a folder and finds
    // the module and its property list there.
    std::string module = fs::path(ModulePath()).parent_path().string();
    TempDir dir;
};

// A wrong command line ends with status 2, the message and the usage text. Status 1 is kept for a
// correct command line whose module is refused or whose frames differ.
TEST_F(PelkoHost, RefusesWrongCommandLines) {
    const std::string out = (dir.path() / "f-##.raw").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The limits are probed just outside their range where they have one: the clip's frames run
    // from 0 to 47, so 48 is the first one refused, and 17 is the first preset past 16. The .pfm
    // row gives no --depth and is refused because the default depth is not 32.
    const Case cases[] = {
        {{}, "no command"},
        {{"paint"}, "unknown command 'paint'"},
        {{"render"}, "render needs the module's path"},
        {{"render", module}, "exactly one of --out and --compare"},
        {{"render", module, "--out", out, "--compare", out}, "exactly one of --out and --compare"},
        {{"render", module, "--depth", "12", "--out", out}, "--depth is 8, 16 or 32"},
        {{"render", module, "--frames", "48", "--out", out}, "a frame must be a whole number from 0 to 47"},
        {{"render", module, "--frames", "9-3", "--out", out}, "--frames 9-3 ends before it starts"},
        {{"render", module, "--frames", "", "--out", out}, "--frames names no frame"},
        {{"render", module, "--size", "8x8", "--out", out}, "the width must be a whole number from 16"},
        {{"render", module, "--size", "640", "--out", out}, "--size takes WIDTHxHEIGHT"},
        {{"render", module, "--preset", "17", "--out", out}, "--preset must be a whole number from 1 to 16"},
        {{"render", module, "--downsample", "3", "--out", out}, "--downsample is 1, 2 or 4"},
        {{"render", module, "--working-gamma", "2.2x", "--out", out}, "--working-gamma must be a number from 0 to 10"},
        {{"render", module, "--working-gamma", "-1", "--out", out}, "--working-gamma must be a number from 0 to 10"},
        {{"render", module, "--out", (dir.path() / "f.png").string()}, "the extension must be .raw, .ppm or .pfm"},
        {{"render", module, "--depth", "32", "--out", (dir.path() / "f.ppm").string()}, "PPM holds 8- and 16-bit"},
        {{"render", module, "--out", (dir.path() / "f.pfm").string()}, "PFM holds 32-bit renders only"},
        {{"render", module, "--frames", "1-2", "--out", (dir.path() / "f.raw").string()}, "a run of '#'"},
        {{"describe", module, "--depth", "8"}, "unknown option '--depth' for describe"},
        {{"frames", "--out", (dir.path() / "c.raw").string()}, "frames writes 8-bit .ppm files"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const auto &a : c.args) line += " " + a;
        const Result r = RunHost(c.args);
        EXPECT_EQ(r.status, 2) << line << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << line << "\n" << r.output;
        EXPECT_NE(r.output.find("usage: pelko-host"), std::string::npos) << line;
    }
    // The fixture points TMPDIR at this same folder, so a log file left there by a refused command
    // would fail this check too.
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a refused command wrote something";
}

// The line is read in order: the first wrong word is the one named, a word
// in the module's place is never taken for an option (nor an option for the
// module), and "--" ends nothing.
TEST_F(PelkoHost, NamesTheFirstWrongWord) {
    const std::string out = (dir.path() / "f-##.raw").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Several rows hold two mistakes, and their order decides the answer. With --bogus before
    // --depth 12 the unknown option is named; swapped, the depth is. Likewise --preset 0 is
    // reported before the missing value of --out, so a value has to be checked when it is read,
    // not after the whole line is parsed.
    const Case cases[] = {
        {{"--help"}, "unknown command '--help'"},
        {{"bogus", "render", module, "--out", out}, "unknown command 'bogus'"},
        {{"render", "--size", "64x36", module, "--out", out}, "render needs the module's path"},
        {{"describe", "--expect", "x", module}, "describe needs the module's path"},
        {{"render", module, "--bogus", "--depth", "12", "--out", out}, "unknown option '--bogus' for render"},
        {{"render", module, "--depth", "12", "--bogus", "--out", out}, "--depth is 8, 16 or 32"},
        {{"render", module, "--out", out, "--", "--time"}, "unknown option '--' for render"},
        {{"render", module, "describe", "--out", out}, "unknown option 'describe' for render"},
        {{"frames", module, "--out", (dir.path() / "c.ppm").string()}, "unknown option '" + module + "' for frames"},
        {{"render", module, "--preset", "3", "--out"}, "--out needs a value"},
        {{"render", module, "--preset", "0", "--out"}, "--preset must be a whole number from 1 to 16, not '0'"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const auto &a : c.args) line += " " + a;
        const Result r = RunHost(c.args);
        EXPECT_EQ(r.status, 2) << line << "\n" << r.output;
        // The prefix and the newline are part of the search, so the message must fill its whole
        // line; the previous test looks for a fragment only.
        EXPECT_NE(r.output.find("pelko-host: " + c.message + "\n"), std::string::npos) << line << "\n" << r.output;
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << "a refused command wrote something";

    // A value may look like an option, and may follow its option after '='.
    const std::string spaced = (dir.path() / "s-##.ppm").string(), joined = (dir.path() / "j-##.ppm").string();
    ASSERT_EQ(RunHost({"frames", "--size", "32x18", "--frames", "3", "--out", spaced}).status, 0);
    ASSERT_EQ(RunHost({"frames", "--size=32x18", "--frames=3", "--out=" + joined}).status, 0);
    EXPECT_EQ(Read(dir.path() / "s-03.ppm"), Read(dir.path() / "j-03.ppm"));
    // Without this the comparison above would also pass if neither file had been written, as both
    // would read as empty.
    EXPECT_FALSE(Read(dir.path() / "s-03.ppm").empty());
}

// Three stages of loading fail in turn: no module in the folder, a module without its property
// list, and a list too short to parse. The command line is right each time, so the status is 1,
// not 2.
TEST_F(PelkoHost, RefusesModulesAHostWouldNotLoad) {
    const fs::path lone = dir.path() / "lone";
    fs::create_directories(lone);
    fs::copy_file(ModulePath(), lone / "PelkoCRT.so");  // no property list beside it
    const fs::path bad = dir.path() / "bad";
    fs::create_directories(bad);
    fs::copy_file(ModulePath(), bad / "PelkoCRT.so");
    // The length is given because the literal holds zero bytes; without it the string would end
    // after the first byte. The unnamed stream is closed at the end of the statement, so the file
    // is complete before the tool reads it.
    std::ofstream(bad / "PelkoCRT.pipl", std::ios::binary) << std::string("\x01\x00\x00\x00", 4);
    struct Case {
        fs::path module;
        std::string message;
    };
    const Case cases[] = {
        {dir.path() / "none", "effect module not found"},
        {lone, "cannot read property list"},
        {bad, "property list is truncated"},
    };
    for (const Case &c : cases) {
        const Result r = RunHost({"describe", c.module.string()});
        EXPECT_EQ(r.status, 1) << c.module << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.module << "\n" << r.output;
    }
}

// Every format holds the render's colour channels exactly; raw also alpha.
TEST_F(PelkoHost, FormatsHoldTheSamePixels) {
    struct Case {
        int depth;
        const char *other;  // .ppm or .pfm
    };
    const int32_t w = 48, h = 32;
    for (const Case c : {Case{8, ".ppm"}, Case{16, ".ppm"}, Case{32, ".pfm"}}) {
        SCOPED_TRACE(c.depth);
        const fs::path raw = dir.path() / ("f" + std::to_string(c.depth) + ".raw");
        const fs::path other = dir.path() / ("f" + std::to_string(c.depth) + c.other);
        // The two files come from separate runs of the same frame, so the comparison below also
        // needs the render to repeat itself exactly.
        for (const fs::path &p : {raw, other}) {
            const Result r = RunHost({"render", module, "--size", "48x32", "--preset", "7", "--depth",
                                      std::to_string(c.depth), "--frames", "15", "--out", p.string()});
            ASSERT_EQ(r.status, 0) << r.output;
        }
        const std::vector<uint8_t> a = Read(raw), b = Read(other);
        // Bytes per channel. Raw has no header and four channels per pixel, so at 8 bits the file
        // is 48 * 32 * 4 = 6144 bytes, and at 32 bits four times that.
        const size_t channel = c.depth == 8 ? 1 : c.depth == 16 ? 2 : 4;
        ASSERT_EQ(a.size(), static_cast<size_t>(w * h) * 4 * channel);
        // 16-bit channels run from 0 to 32768, not 65535, so that is the PPM's maximum value. In
        // PFM the negative scale marks little-endian floats.
        const std::string header = c.depth == 8    ? "P6\n48 32\n255\n"
                                   : c.depth == 16 ? "P6\n48 32\n32768\n"
                                                   : "PF\n48 32\n-1.0\n";
        ASSERT_EQ(b.size(), header.size() + static_cast<size_t>(w * h) * 3 * channel);
        // The size check before this one keeps the slice, and the pixel offsets further down,
        // inside b.
        ASSERT_EQ(std::string(b.begin(), b.begin() + static_cast<long>(header.size())), header);
        int opaque = 0, differing = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Raw pixels are stored alpha first, top row first, so colour k lies at channel k
                // + 1 here and at channel k in the other file.
                const uint8_t *argb = a.data() + (static_cast<size_t>(y * w + x) * 4) * channel;
                // PFM stores the bottom row first.
                const int32_t row = c.depth == 32 ? h - 1 - y : y;
                // At 8 bits the header takes 13 bytes, so pixel (1, 0) starts at byte 13 + 3 = 16.
                const uint8_t *rgb = b.data() + header.size() + (static_cast<size_t>(row * w + x) * 3) * channel;
                for (int k = 0; k < 3; ++k) {
                    const uint8_t *src = argb + static_cast<size_t>(k + 1) * channel;
                    const uint8_t *dst = rgb + static_cast<size_t>(k) * channel;
                    bool same;
                    if (c.depth == 16)  // PPM is big-endian
                        same = dst[0] == src[1] && dst[1] == src[0];
                    else
                        same = std::memcmp(src, dst, channel) == 0;
                    differing += same ? 0 : 1;
                }
                // Full alpha is 255 at 8 bits, 32768 (0x8000, stored as 00 80) at 16 bits and 1.0f
                // (0x3f800000, stored as 00 00 80 3f) at 32 bits. The raw file is little-endian,
                // so the low byte comes first.
                const bool full = c.depth == 8    ? argb[0] == 255
                                  : c.depth == 16 ? argb[0] == 0 && argb[1] == 0x80
                                                  : std::memcmp(argb, "\x00\x00\x80\x3f", 4) == 0;
                opaque += full ? 1 : 0;
            }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(opaque, w * h) << "the output's alpha is not opaque";
    }
}

TEST_F(PelkoHost, CompareCatchesOneChangedByte) {
    const std::string pattern = (dir.path() / "p-##.raw").string();
    // Two frames are rendered so that one can be damaged while the other must still be reported as
    // the same.
    const std::vector<std::string> look = {"--size", "64x36", "--preset", "14", "--depth", "16", "--frames", "2,26"};
    // Writing and comparing use the same arguments apart from the mode, so any difference comes
    // from the files and not from the settings.
    auto run = [&](const char *mode) {
        std::vector<std::string> args = {"render", module};
        args.insert(args.end(), look.begin(), look.end());
        args.insert(args.end(), {mode, pattern});
        return RunHost(args);
    };
    ASSERT_EQ(run("--out").status, 0);
    Result same = run("--compare");
    EXPECT_EQ(same.status, 0) << same.output;
    EXPECT_NE(same.output.find("frame 26: same as"), std::string::npos) << same.output;

    const fs::path second = dir.path() / "p-26.raw";
    std::vector<uint8_t> bytes = Read(second);
    // A 16-bit ARGB pixel takes 8 bytes: alpha in 0 and 1, red in 2 and 3, low byte first. That
    // gives (20 * 64 + 30) * 8 + 3 = 10483, and the tool must work back from this byte to pixel
    // 30,20.
    const size_t at = (static_cast<size_t>(20) * 64 + 30) * 8 + 3;  // pixel (30, 20), red's high byte
    // Flipping a bit changes the byte whatever it held; writing a fixed value might leave it as it
    // was.
    bytes[at] ^= 0x01;
    // The temporary stream closes at the end of the statement, so the changed file is on disk
    // before the next comparison opens it.
    std::ofstream(second, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    const Result changed = run("--compare");
    EXPECT_EQ(changed.status, 1) << changed.output;
    EXPECT_NE(changed.output.find("frame 2: same as"), std::string::npos) << changed.output;
    EXPECT_NE(changed.output.find("frame 26: differs from " + second.string() +
                                  ": 1 bytes differ, the first at byte " + std::to_string(at) + " (pixel 30,20)"),
              std::string::npos)
        << changed.output;
    EXPECT_NE(changed.output.find("1 of 2 frames differ"), std::string::npos) << changed.output;
}

// The module renders with every vector extension the machine has (forced
// lower through PELKO_SIMD) and with one and two worker threads: the frames
// are the same bits as the plain, one-thread render's.
TEST_F(PelkoHost, EveryVectorLevelAndWorkerCountRendersTheSameBits) {
    struct Look {
        std::vector<std::string> args;
    };
    const Look looks[] = {
        {{"--preset", "2", "--depth", "8", "--frames", "13-15,30"}},
        {{"--preset", "7", "--depth", "32", "--frames", "26,40"}},
        {{"--preset", "14", "--depth", "16", "--frames", "20,47"}},
    };
    struct Run {
        const char *simd;
        SimdLevel level;
        const char *workers;
    };
    // Plain with one worker is missing here because it is the reference. With it, these runs cover
    // the three levels at both worker counts.
    const Run runs[] = {{"plain", SimdLevel::Plain, "2"},  {"avx2", SimdLevel::Avx2, "1"},
                        {"avx2", SimdLevel::Avx2, "2"},    {"avx512", SimdLevel::Avx512, "1"},
                        {"avx512", SimdLevel::Avx512, "2"}};
    const std::string pattern = (dir.path() / "v-##.raw").string();
    for (const Look &look : looks) {
        // The variable must be set before the child starts, as the child takes its copy of the
        // environment then. It is removed again so that later runs are not forced to this level.
        auto render = [&](const char *simd, const char *workers, const char *mode) {
            std::vector<std::string> args = {"render", module, "--size", "96x54", "--workers", workers};
            args.insert(args.end(), look.args.begin(), look.args.end());
            args.insert(args.end(), {mode, pattern});
            ::setenv("PELKO_SIMD", simd, 1);
            Result r = RunHost(args);
            ::unsetenv("PELKO_SIMD");
            return r;
        };
        const Result reference = render("plain", "1", "--out");
        // The files this run writes are what the later runs are compared with, so going on without
        // them would be pointless.
        ASSERT_EQ(reference.status, 0) << reference.output;
        for (const Run &run : runs) {
            // On a machine without AVX2 the two-worker plain run is the one that remains.
            if (run.level > SupportedSimd()) continue;  // it would run the best level it has
            const Result r = render(run.simd, run.workers, "--compare");
            EXPECT_EQ(r.status, 0) << run.simd << ", " << run.workers << " workers, " << look.args[1] << ": "
                                   << r.output;
            EXPECT_EQ(r.output.find("differ"), std::string::npos) << r.output;
        }
    }
}

// The clip has motion within a shot and hard cuts between shots.
TEST_F(PelkoHost, GeneratedClipMovesAndCuts) {
    const std::string pattern = (dir.path() / "c-##.ppm").string();
    ASSERT_EQ(RunHost({"frames", "--size", "64x36", "--frames", "0-47", "--out", pattern}).status, 0);
    auto frame = [&](int f) {
        char name[16];
        std::snprintf(name, sizeof name, "c-%02d.ppm", f);
        return Read(dir.path() / name);
    };
    // Takes f from 1 up, since it reads frame f - 1 as well. The loop indexes both files by the
    // length of the first, which relies on the frames having one size. The few header bytes are
    // counted in the total but are the same in both.
    auto changed = [&](int f) {  // share of bytes that differ from the frame before
        const auto a = frame(f - 1), b = frame(f);
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
        return static_cast<double>(n) / static_cast<double>(a.size());
    };
    for (int f = 1; f < 48; ++f) {
        // The cuts make the shots 0-13, 14-25, 26-33 and 34-47. Each file is 13 + 64 * 36 * 3 =
        // 6925 bytes, so a cut must change more than 4155 of them, while inside a shot one changed
        // byte is enough.
        const bool cut = f == 14 || f == 26 || f == 34;
        SCOPED_TRACE(f);
        EXPECT_GT(changed(f), 0.0) << "no motion";
        if (cut) {
            EXPECT_GT(changed(f), 0.6) << "no cut";
        }
    }
}

}  // namespace
}  // namespace pelko::test
