// Footage as users bring it: every container and stream shape ffmpeg writes
// here either decodes to the frames a direct ffmpeg decode gives (same size,
// same count, same pixels) or is refused with a message that is true.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "cli_test_util.h"
#include "error.h"
#include "media.h"
#include "sources.h"

namespace pelko::test {
namespace {

// Ogg's page checksum: CRC-32, polynomial 0x04c11db7, not reflected, over the
// page with its checksum field zeroed.
void FixOggPageCrc(std::string &file, size_t page) {
    const auto segments = static_cast<unsigned char>(file[page + 26]);
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i) length += static_cast<unsigned char>(file[page + 27 + i]);
    std::memset(&file[page + 22], 0, 4);
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint32_t>(static_cast<unsigned char>(file[page + i])) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int b = 0; b < 4; ++b) file[page + 22 + static_cast<size_t>(b)] = static_cast<char>((crc >> (8 * b)) & 0xff);
}

// A Theora picture region moved right by `x` pixels: the Ogg header still says
// the picture's width, ffmpeg's decoder writes the region plus the offset.
void OffsetTheoraPicture(const fs::path &p, int x) {
    std::string file = ReadFile(p);
    const size_t header = file.find("\x80theora");
    ASSERT_NE(header, std::string::npos);
    file[header + 20] = static_cast<char>(x);  // PICX
    const size_t page = file.rfind("OggS", header);
    ASSERT_NE(page, std::string::npos);
    FixOggPageCrc(file, page);
    WriteFile(p, file);
}

// Phone footage: the track's display matrix turns the stored picture a
// quarter turn (this ffmpeg no longer writes it from -metadata rotate).
void RotateQuarterTurn(const fs::path &p) {
    std::string file = ReadFile(p);
    const size_t tkhd = file.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    const std::string identity("\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                               "\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00",
                               24);
    const std::string quarter("\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                              "\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                              24);
    const size_t m = file.find(identity, tkhd);
    ASSERT_NE(m, std::string::npos);
    file.replace(m, identity.size(), quarter);
    WriteFile(p, file);
}

// Two captures of different sizes, one after the other in one stream: the
// bytes of the two files one after the other.
void AppendLargerCapture(const fs::path &p) {
    const fs::path second = p.parent_path() / ("second" + p.extension().string());
    MakeVideo(second, "testsrc2=size=96x72:rate=25", {"-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    WriteFile(p, ReadFile(p) + ReadFile(second));
    fs::remove(second);
}

// The same joined by ffmpeg, as spanned camcorder files are: one transport
// stream whose packet counters run on across the join.
void JoinLargerCapture(const fs::path &p) {
    const fs::path first = p.parent_path() / ("first" + p.extension().string());
    const fs::path second = p.parent_path() / ("second" + p.extension().string());
    fs::rename(p, first);
    MakeVideo(second, "testsrc2=size=96x72:rate=25", {"-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    Tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "concat:" + first.string() + "|" + second.string(), "-c",
          "copy", p.string()});
    fs::remove(first);
    fs::remove(second);
}

void WriteSubtitles(const fs::path &p) {
    const fs::path srt = p.parent_path() / "words.srt";
    WriteFile(srt, "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
    Tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", srt.string(), p.string()});
}

struct Shape {
    const char *name;  // the extension picks the container
    const char *source;
    std::vector<std::string> options;
    std::function<void(const fs::path &)> after;  // patches the written file
    int width = 0, height = 0, frames = 0;         // as decoded; 0 frames: refused when probed
    const char *refusal = "";                      // with frames: refused when decoded
    bool sound = false;                            // with an audio track as long as the pictures
    const char *conform = "";  // the frames as ffmpeg's fps filter gives them ("fps=25"): a variable rate
    double seconds = 0;        // how long the pictures last, when not frames at the source's rate
};

const char *const kBars = "testsrc2=size=64x48:rate=25";
constexpr bool kSound = true;
const std::vector<std::string> kH264 = {"-frames:v", "5", "-c:v", "libx264", "-pix_fmt", "yuv420p"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Shape> &Shapes() {
    static const std::vector<Shape> shapes = {
        // Containers.
        {"h264.mp4", kBars, kH264, {}, 64, 48, 5, "", kSound},
        {"h264.mov", kBars, kH264, {}, 64, 48, 5, "", kSound},
        {"h264.mkv", kBars, kH264, {}, 64, 48, 5, "", kSound},
        {"vp9.webm", kBars, {"-frames:v", "5", "-c:v", "libvpx-vp9", "-deadline", "realtime"}, {}, 64, 48, 5, "", kSound},
        // With sound, ffmpeg's AVI leaves the second frame's slot empty:
        // the first stays on screen for it.
        {"mjpeg.avi", kBars, {"-frames:v", "5", "-c:v", "mjpeg"}, {}, 64, 48, 6, "", kSound, "fps=25"},
        {"mpeg2.mxf", kBars, {"-frames:v", "5", "-c:v", "mpeg2video", "-r", "25"}, {}, 64, 48, 5},
        {"mpeg2.mpg", kBars, {"-frames:v", "5", "-c:v", "mpeg2video"}, {}, 64, 48, 5, "", kSound},
        {"h264.flv", kBars, kH264, {}, 64, 48, 5, "", kSound},
        {"raw.y4m", kBars, {"-frames:v", "5", "-pix_fmt", "yuv420p"}, {}, 64, 48, 5},
        {"anim.gif", kBars, {"-frames:v", "5"}, {}, 64, 48, 5},
        {"ffv1.nut", kBars, {"-frames:v", "5", "-c:v", "ffv1"}, {}, 64, 48, 5, "", kSound},
        {"theora.ogv", kBars, {"-frames:v", "5", "-c:v", "libtheora"}, {}, 64, 48, 5, "", kSound},
        {"h264.ts", kBars, kH264, {}, 64, 48, 5, "", kSound},
        {"mpeg2.ts", kBars, {"-frames:v", "5", "-c:v", "mpeg2video"}, {}, 64, 48, 5, "", kSound},
        {"h264.mts", kBars, With(kH264, {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}), {}, 64, 48, 5, "", kSound},
        {"h264.m2ts", kBars, With(kH264, {"-f", "mpegts", "-mpegts_m2ts_mode", "1"}), {}, 64, 48, 5, "", kSound},
        // Stream shapes.
        {"odd.mkv", "testsrc=size=63x47:rate=25", {"-frames:v", "5", "-c:v", "libx264", "-pix_fmt", "yuv444p"}, {},
         63, 47, 5},
        {"anamorphic.mp4", kBars, With(kH264, {"-vf", "setsar=16/11"}), {}, 64, 48, 5, "", kSound},
        {"rotated.mp4", kBars, kH264, RotateQuarterTurn, 48, 64, 5},
        // Frame 2 left out: frame 1 stays on screen for two ticks.
        {"vfr.mkv", "testsrc2=size=64x48:rate=25",
         {"-frames:v", "5", "-vf", "select='not(eq(n\\,2))'", "-fps_mode", "vfr", "-c:v", "libx264", "-pix_fmt",
          "yuv420p"},
         {}, 64, 48, 6, "", kSound, "fps=25"},
        // A phone clip: ten frames at 30 fps, then ten at 10 fps.
        {"vfr_30_10.mp4", "testsrc2=size=64x48:rate=30",
         {"-vf", "setpts='if(lt(N\\,10)\\,N/30\\,1/3+(N-10)/10)/TB',trim=end_frame=20", "-fps_mode", "vfr",
          "-c:v", "libx264", "-pix_fmt", "yuv420p"},
         {}, 64, 48, 38, "", kSound, "fps=30"},
        // Two fields to a frame halve the rate to 12.5 fps, which MPEG-2 codes as 12.
        {"interlaced.mpg", kBars,
         {"-frames:v", "5", "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-vf", "tinterlace=4"}, {},
         64, 48, 5, "", false, "", 5.0 / 12},
        {"theora_offset.ogv", "testsrc2=size=214x160:rate=25", {"-frames:v", "5", "-c:v", "libtheora"},
         [](const fs::path &p) { OffsetTheoraPicture(p, 4); }, 218, 160, 5},
        {"size_change.ts", kBars, {"-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"}, JoinLargerCapture,
         64, 48, 6},
        // Joined byte for byte, the packet counters jump at the join: ffmpeg
        // flags the packet as corrupt and decodes it as players do.
        {"size_change_cat.ts", kBars, {"-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
         AppendLargerCapture, 64, 48, 6},
        {"size_change.h264", kBars, {"-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"}, AppendLargerCapture,
         64, 48, 6},
        {"10bit_422.mov", kBars, {"-frames:v", "5", "-c:v", "prores_ks", "-profile:v", "3"}, {}, 64, 48, 5, "", kSound},
        {"10bit_444.mkv", kBars, {"-frames:v", "5", "-c:v", "ffv1", "-pix_fmt", "yuv444p10le"}, {}, 64, 48, 5, "", kSound},
        {"444.mp4", kBars, {"-frames:v", "5", "-c:v", "libx264", "-pix_fmt", "yuv444p"}, {}, 64, 48, 5, "", kSound},
        {"alpha_prores4444.mov", "testsrc2=size=64x48:rate=25,format=rgba,colorchannelmixer=aa=0.5",
         {"-frames:v", "5", "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"}, {}, 64, 48, 5},
        {"alpha_png.mov", "testsrc2=size=64x48:rate=25,format=rgba,colorchannelmixer=aa=0.5",
         {"-frames:v", "5", "-c:v", "png"}, {}, 64, 48, 5},
        // Nothing to render.
        {"audio.wav", "sine=frequency=440:duration=0.2", {}, {}, 0, 0, 0, "has no video stream"},
        {"audio.m4a", "sine=frequency=440:duration=0.2", {"-c:a", "aac"}, {}, 0, 0, 0, "has no video stream"},
        {"subtitles.mkv", nullptr, {}, WriteSubtitles, 0, 0, 0, "has no video stream"},
    };
    return shapes;
}

// Seconds the shape's pictures last: its frames at its source's rate.
double PictureSeconds(const Shape &s) {
    if (s.seconds > 0) return s.seconds;
    const bool thirty = s.source && std::string(s.source).find("rate=30") != std::string::npos;
    return s.frames / (thirty ? 30.0 : 25.0);
}

void Make(const fs::path &path, const Shape &s) {
    if (s.source) MakeVideo(path, s.source, s.options);
    if (s.sound) {
        // The sound is added to the written pictures, in the container's
        // own audio codec: written together, ffmpeg ends the file when the
        // pictures end and cuts the sound short.
        const fs::path pictures = path.parent_path() / ("pictures" + path.extension().string());
        fs::rename(path, pictures);
        Tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", pictures.string(), "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(PictureSeconds(s)), "-map", "0:v",
              "-map", "1:a", "-c:v", "copy", path.string()});
        fs::remove(pictures);
    }
    if (s.after) s.after(path);
}

// ffmpeg's own decode of every frame, as 8-bit ARGB at the given size (what
// a player shows: a stream that changes size mid-way is scaled), with exact
// chroma and rounding but ffmpeg's own choice of matrix and range.
std::vector<std::string> DirectDecode(const fs::path &path, int w, int h, const std::string &conform = "") {
    const std::string raw = Tool({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-map", "0:v:0",
                                  "-fps_mode", "passthrough", "-vf",
                                  (conform.empty() ? "" : conform + ",") + "scale=" + std::to_string(w) + ":" +
                                      std::to_string(h) + ":flags=accurate_rnd+full_chroma_int+bitexact",
                                  "-f", "rawvideo", "-pix_fmt", "argb", "-"});
    const size_t frame = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    std::vector<std::string> frames;
    EXPECT_EQ(raw.size() % frame, 0u) << "the direct decode is not whole " << w << "x" << h << " frames";
    for (size_t at = 0; at + frame <= raw.size(); at += frame) frames.push_back(raw.substr(at, frame));
    return frames;
}

void PrintTo(const Shape &s, std::ostream *os) { *os << s.name; }

class CliMediaShapes : public ::testing::TestWithParam<Shape> {
protected:
    TempDir dir;
};

TEST_P(CliMediaShapes, DecodeLikeFfmpegOrAreRefusedTruthfully) {
    const Shape &s = GetParam();
    const fs::path path = dir.path() / s.name;
    Make(path, s);
    if (HasFailure()) return;
    if (s.frames == 0) {
        try {
            cli::ProbeVideo(path.string());
            FAIL() << "accepted " << s.name;
        } catch (const cli::CliError &e) {
            EXPECT_NE(std::string(e.what()).find(s.refusal), std::string::npos) << e.what();
        }
        return;
    }
    const cli::VideoInfo info = cli::ProbeVideo(path.string());
    if (*s.refusal) {
        // Damage the probe does not see: the decode says so, and no frame
        // comes out.
        cli::VideoSource source(path.string(), info, host::PixelDepth::U8);
        host::Image img;
        EXPECT_FALSE(source.frame(0, img));
        EXPECT_NE(source.failure().find(s.refusal), std::string::npos) << source.failure();
        return;
    }
    EXPECT_EQ(info.width, s.width);
    EXPECT_EQ(info.height, s.height);
    EXPECT_EQ(info.frames, s.frames);
    EXPECT_EQ(info.variableRate, *s.conform != 0);
    const std::vector<std::string> direct = DirectDecode(path, s.width, s.height, s.conform);
    ASSERT_EQ(static_cast<int>(direct.size()), s.frames);

    cli::VideoSource source(path.string(), info, host::PixelDepth::U8);
    for (int64_t f = 0; f < s.frames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        host::Image img;
        ASSERT_TRUE(source.frame(f, img)) << source.failure();
        ASSERT_EQ(img.width, s.width);
        ASSERT_EQ(img.height, s.height);
        // The decode here states the matrix and range ffmpeg would guess;
        // the two may round apart by a step, a misread frame (sheared,
        // shifted, another frame) is off by tens.
        const auto &ref = direct[static_cast<size_t>(f)];
        double sum = 0;
        int worstAlpha = 0;
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x) {
                const uint8_t *p = img.row(y) + 4 * x;
                const auto *q = reinterpret_cast<const uint8_t *>(ref.data()) + (static_cast<size_t>(y) * static_cast<size_t>(img.width) + static_cast<size_t>(x)) * 4;
                worstAlpha = std::max(worstAlpha, std::abs(p[0] - q[0]));
                for (int c = 1; c < 4; ++c) sum += std::abs(p[c] - q[c]);
            }
        EXPECT_LE(worstAlpha, 1);
        EXPECT_LT(sum / (3.0 * img.width * img.height), 1.0);
    }
    host::Image past;
    EXPECT_FALSE(source.frame(s.frames, past));
    EXPECT_EQ(source.failure(), "");
}

// Through the command: every shape renders as long as its pictures last,
// with its sound as long and ending with them (the sound is a codec frame or
// so off where its codec cuts in whole frames).
TEST_P(CliMediaShapes, RenderLastsAsLongAsTheInputWithItsSound) {
    const Shape &s = GetParam();
    const fs::path in = dir.path() / s.name, out = dir.path() / "out" / "o.mkv";
    Make(in, s);
    if (HasFailure()) return;
    const CliResult r = RunCli(Quick({"render", in.string(), "-o", out.string()}));
    if (s.frames == 0) {
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(s.refusal), std::string::npos) << r.err;
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountVideoFrames(out), s.frames);
    const Span video = StreamSpan(out, "v:0");
    EXPECT_NEAR(video.length(), PictureSeconds(s), 1e-3);
    const bool sound = !Probe(out, "a:0", "codec_type").empty();
    ASSERT_EQ(sound, s.sound);
    if (!sound) return;
    const Span audio = StreamSpan(out, "a:0");
    constexpr double kCodecFrames = 0.05;
    EXPECT_NEAR(audio.length(), PictureSeconds(s), kCodecFrames);
    EXPECT_NEAR(audio.end, video.end, kCodecFrames);
}

// Through the command, for the shapes that once went wrong: the exit
// status, the message, and what is on disk afterwards.
TEST(CliMediaShapeRenders, RenderWholeOrRefuseLeavingNothing) {
    struct Case {
        const char *shape;
        int status;
        const char *message;  // for a refusal; else a note on stderr
        bool strict = false;
    };
    const Case cases[] = {
        {"h264.mts", 0, ""},
        {"theora_offset.ogv", 0, ""},
        {"size_change.ts", 0, "changes its picture size at frame 3 (to 96x72); frames from there are scaled to 64x48"},
        {"size_change_cat.ts", 0, "changes its picture size at frame 3 (to 96x72)"},
        {"size_change_cat.ts", 0, "1 damaged packet in frame "},
        {"size_change_cat.ts", 1, "corrupt input packet", true},
        {"audio.wav", 1, "has no video stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shape);
        const Shape *shape = nullptr;
        for (const Shape &s : Shapes())
            if (std::string(s.name) == c.shape) shape = &s;
        ASSERT_NE(shape, nullptr);
        TempDir dir;
        const fs::path in = dir.path() / shape->name, out = dir.path() / "out" / "o.mkv";
        Make(in, *shape);
        std::vector<std::string> args = {"render", in.string(), "-o", out.string()};
        if (c.strict) args.push_back("--strict");
        const CliResult r = RunCli(Quick(args));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(CountVideoFrames(out), shape->frames);
            const auto p = Probe(out, "v:0", "width,height");
            EXPECT_EQ(p.count("width") ? p.at("width") : "", std::to_string(shape->width));
            EXPECT_EQ(p.count("height") ? p.at("height") : "", std::to_string(shape->height));
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // Notes on what was found may come first; the refusal is one line.
            const size_t line = r.err.rfind("pelko-crt: ");
            EXPECT_TRUE(line == 0 || (line != std::string::npos && r.err[line - 1] == '\n')) << r.err;
            EXPECT_EQ(Listing(dir.path() / "out"), std::vector<std::string>{});
        }
    }
}

// A decoder whose output stops part way through a frame: an error naming
// the frame, never a frame made of what arrived.
TEST(CliVideoSourceReads, AnOutputEndingInsideAFrameIsAnError) {
    TempDir dir;
    const fs::path fake = dir.path() / "ffmpeg";
    // One and a half 8x4 ARGB frames, then a clean exit.
    std::ofstream(fake) << "#!/bin/sh\nhead -c 192 /dev/zero\nexit 0\n";
    fs::permissions(fake, fs::perms::owner_all);
    const char *path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);
    cli::VideoInfo info;
    info.width = 8;
    info.height = 4;
    info.pixFmt = "yuv420p";
    info.frames = 3;
    cli::VideoSource source((dir.path() / "clip.mp4").string(), info, host::PixelDepth::U8);
    host::Image img;
    EXPECT_TRUE(source.frame(0, img));
    EXPECT_FALSE(source.frame(1, img));
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(source.failure().find("the decoder's output ends inside frame 1 (64 bytes of a 8x4 frame)"),
              std::string::npos)
        << source.failure();
}

INSTANTIATE_TEST_SUITE_P(Footage, CliMediaShapes, ::testing::ValuesIn(Shapes()),
                         [](const ::testing::TestParamInfo<Shape> &i) {
                             std::string n = i.param.name;
                             for (char &c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
}  // namespace pelko::test
