// Running the built pelko-crt on small generated clips and reading back
// what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "process.h"
#include "support/support.h"

namespace pelko::test {

namespace fs = std::filesystem;

struct CliResult {
    // Stays -1 until the process has been waited for, so an unfilled result does not pass for
    // success.
    int status = -1;
    std::string out;
    std::string err;
};

inline CliResult RunCli(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {PELKO_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    cli::Process p(argv, {.pipeStdin = false, .pipeStdout = true});
    CliResult r;
    // Output is read to its end before the wait. The other way round, a child that filled the pipe
    // would block and never exit. Standard error is fetched last, so that messages written on the
    // way out are included.
    r.out = p.readAll();
    r.status = p.wait();
    r.err = p.errorText(1 << 16);
    return r;
}

// Runs a tool (ffmpeg, ffprobe) and returns its output; fails the test when
// it does not succeed.
inline std::string Tool(const std::vector<std::string> &argv) {
    cli::RunResult r = cli::Run(argv);
    // An EXPECT, since ASSERT cannot return from a function with a value. The test goes on with
    // whatever output there was.
    EXPECT_EQ(r.status, 0) << argv[0] << " failed: " << r.err;
    return r.out;
}

// A small test-pattern video: ffmpeg's testsrc2 with extra output options.
inline void MakeVideo(const fs::path &path, const std::string &source, const std::vector<std::string> &options) {
    // ffmpeg applies options to the file that follows them, so "-f lavfi" must stand before the
    // source, and the caller's options between the source and the output path.
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    a.insert(a.end(), options.begin(), options.end());
    a.push_back(path.string());
    Tool(a);
}

// One stream's fields from ffprobe ("codec_name", "r_frame_rate", ...).
inline std::map<std::string, std::string> Probe(const fs::path &path, const std::string &stream, const std::string &entries) {
    // Without the wrappers ffprobe prints one "key=value" line per field, such as
    // "r_frame_rate=25/1".
    const std::string out = Tool({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                  "stream=" + entries, "-of", "default=noprint_wrappers=1", path.string()});
    std::map<std::string, std::string> kv;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // A last line without a newline still counts; it ends where the text does.
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        const size_t eq = line.find('=');
        // The split is at the first "=", so a value may contain more of them. Lines without one
        // are skipped, and a repeated key keeps its last value.
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return kv;
}

// First and last instant of a stream's packets, in seconds: what a player
// plays, whatever the container says about durations.
struct Span {
    double start = 0, end = 0;
    double length() const { return end - start; }
};
inline Span StreamSpan(const fs::path &path, const std::string &stream) {
    const std::string out = Tool({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                  "packet=pts_time,duration_time", "-of", "csv=p=0", path.string()});
    // Reversed extremes, so the first packet sets both ends. With no packets they remain, and
    // length() is hugely negative.
    Span s{1e30, -1e30};
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        // atof stops at the comma, so the whole line serves for the first number.
        // "0.040000,0.040000" starts at 0.04 and ends at 0.08.
        const double pts = std::atof(line.c_str()), dur = std::atof(line.c_str() + comma + 1);
        // Packets come in decoding order, which differs from display order when there are
        // B-frames, so the first and last lines need not hold the extremes.
        s.start = std::min(s.start, pts);
        s.end = std::max(s.end, pts + dur);
    }
    return s;
}

inline int CountVideoFrames(const fs::path &path) {
    // -count_frames decodes the stream, so this is the number of frames that really decode, not
    // what the container claims. Empty output counts as 0.
    const std::string out = Tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                  "stream=nb_read_frames", "-of", "csv=p=0", path.string()});
    return std::atoi(out.c_str());
}

struct Picture {
    OIIO::ImageSpec imageSpec;
    std::vector<float> px;  // imageSpec.nchannels per pixel
    // Rows from the top, channels interleaved, no range check. In a picture 48 wide with 3
    // channels, at(2, 1, 1) reads px[(1 * 48 + 2) * 3 + 1], which is px[151].
    float at(int x, int y, int c) const {
        return px[(static_cast<size_t>(y) * static_cast<size_t>(imageSpec.width) + static_cast<size_t>(x)) *
                      static_cast<size_t>(imageSpec.nchannels) +
                  static_cast<size_t>(c)];
    }
};

inline Picture ReadPicture(const fs::path &path) {
    Picture p;
    auto in = OIIO::ImageInput::open(path.string());
    EXPECT_TRUE(in) << "cannot open " << path << ": " << OIIO::geterror();
    // The empty picture has width 0 and no pixels, so callers can test the width but must not call
    // at().
    if (!in) return p;
    p.imageSpec = in->spec();
    p.px.resize(static_cast<size_t>(p.imageSpec.width) * static_cast<size_t>(p.imageSpec.height) *
                static_cast<size_t>(p.imageSpec.nchannels));
    // OpenImageIO converts to float while reading, with integer samples scaled to 0-1, so pictures
    // of different depths can be compared.
    EXPECT_TRUE(in->read_image(0, 0, 0, p.imageSpec.nchannels, OIIO::TypeDesc::FLOAT, p.px.data()));
    return p;
}

// Writes an RGB image whose pixel (x, y) of frame is colour(frame, x, y).
using Colour = std::function<void(int frame, int x, int y, float rgb[3])>;
// Returns void because the ASSERTs need it. A failed one leaves only this function; the caller
// carries on.
inline void WritePicture(const fs::path &path, int w, int h, OIIO::TypeDesc type, int frame, const Colour &colour,
                         int channels = 3) {
    std::vector<float> px(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(channels));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float rgb[3];
            colour(frame, x, y, rgb);
            float *p = &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) *
                           static_cast<size_t>(channels)];
            // With fewer than three channels the remaining colours are dropped. A fourth channel
            // is opaque alpha.
            for (int c = 0; c < channels && c < 3; ++c) p[c] = rgb[c];
            if (channels == 4) p[3] = 1.0f;
        }
    auto out = OIIO::ImageOutput::create(path.string());
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec imageSpec(w, h, channels, type);
    ASSERT_TRUE(out->open(path.string(), imageSpec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
    // Closing can still write buffered data, so its result counts as much as that of the write.
    ASSERT_TRUE(out->close());
}

// Moving bars whose scene changes every `cut` frames (0: never); frames in
// [darkFrom, darkTo) are black.
inline Colour Scenes(int cut = 0, int darkFrom = -1, int darkTo = -1) {
    // Captured by value, because the function returned outlives these parameters.
    return [=](int f, int x, int y, float rgb[3]) {
        const int scene = cut > 0 ? f / cut : 0;
        // With the defaults of -1 the range is empty and no frame is dark.
        const bool dark = f >= darkFrom && f < darkTo;
        // Bars are 8 pixels wide and move left one pixel per frame. A new scene shifts the pattern
        // by three bars: at x = 16 in frame 0 the bar is 2, and in scene 1 with f = 2 it is (2 +
        // 3) % 7 = 5.
        const int bar = ((x + f) / 8 + scene * 3) % 7;
        // The low three bits of the bar pick which channels are bright. Dim red also rises slowly
        // with y, so rows differ.
        rgb[0] = dark ? 0.0f : ((bar & 1) ? 0.9f : 0.1f + 0.004f * y);
        rgb[1] = dark ? 0.0f : ((bar & 2) ? 0.85f : 0.15f);
        rgb[2] = dark ? 0.0f : ((bar & 4) ? 0.8f : 0.2f);
    };
}

inline void WriteSequence(const fs::path &dir, const std::string &prefix, const std::string &ext, int first, int last,
                          OIIO::TypeDesc type, const Colour &colour, int w = 48, int h = 32) {
    fs::create_directories(dir);
    // Both ends are included: 1 to 6 writes six files, "f.0001.png" to "f.0006.png".
    for (int f = first; f <= last; ++f) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%04d%s", prefix.c_str(), f, ext.c_str());
        WritePicture(dir / name, w, h, type, f, colour);
    }
}

inline std::string ReadFile(const fs::path &p) {
    // A file that cannot be opened reads as an empty string, without an error.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the bytes are there for the next
// command. The parent folder must exist.
inline void WriteFile(const fs::path &p, const std::string &bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Files in a folder, names only, sorted.
inline std::vector<std::string> Listing(const fs::path &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception.
    for (const auto &e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Options that keep renders of tiny clips quick; the look is not under test.
inline std::vector<std::string> Quick(std::vector<std::string> args) {
    // The argument is a copy, so the caller's list stays as it was.
    args.insert(args.end(), {"--set", "lines=90", "-q"});
    return args;
}

}  // namespace pelko::test
