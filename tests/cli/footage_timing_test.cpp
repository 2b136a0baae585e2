// Footage keeps its timing, sound, colour and pixel shape through a render:
// variable-rate phone clips, HDR and anamorphic sources, camcorder files
// joined byte for byte and broadcast captures with damaged packets, all made
// here with ffmpeg and rendered through the command as a user would.
#include <gtest/gtest.h>

#include <cmath>

#include "cli_test_util.h"
#include "media.h"

namespace pelko::test {
namespace {

using cli::PacketTime;
using cli::Rational;

// ---- where frames fall in time -----------------------------------------------

PacketTime At(int64_t pts, int64_t duration, bool key = false, std::optional<int64_t> dts = std::nullopt) {
    PacketTime p;
    p.pts = pts;
    p.dts = dts ? dts : std::optional<int64_t>(pts);
    p.duration = duration;
    p.key = key;
    return p;
}

TEST(CliFrameTiming, EachTickShowsTheFrameOnScreenAtItsTime) {
    struct Case {
        const char *what;
        std::vector<PacketTime> packets;
        Rational timeBase, rate;
        bool variable;
        std::vector<int64_t> shown;            // when variable
        std::vector<int64_t> decodedOfPacket;  // always
    };
    PacketTime discarded = At(-40, 40);
    discarded.discard = true;
    const std::vector<Case> cases = {
        {"constant", {At(0, 40), At(40, 40), At(80, 40)}, {1, 1000}, {25, 1}, false, {}, {0, 1, 2}},
        {"reordered (B-frames), constant",
         {At(0, 40, true, -40), At(120, 40, false, 0), At(40, 40, false, 40), At(80, 40, false, 80)},
         {1, 1000},
         {25, 1},
         false,
         {},
         {0, 3, 1, 2}},
        {"NTSC in milliseconds", {At(0, 33), At(33, 34), At(67, 33), At(100, 33)}, {1, 1000}, {30000, 1001}, false,
         {}, {0, 1, 2, 3}},
        {"a frame missing: the one before stays", {At(0, 40), At(40, 40), At(120, 40), At(160, 40)}, {1, 1000},
         {25, 1}, true, {0, 1, 1, 2, 3}, {0, 1, 2, 3}},
        {"30 then 10 fps", {At(0, 1), At(1, 1), At(2, 3), At(5, 3), At(8, 3)}, {1, 30}, {30, 1}, true,
         {0, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, {0, 1, 2, 3, 4}},
        {"two frames in one tick: the later is shown", {At(0, 10), At(10, 30), At(40, 40)}, {1, 1000}, {25, 1}, true,
         {1, 2}, {0, 1, 2}},
        {"joined: times start again", {At(900, 40, true), At(940, 40), At(980, 40), At(900, 40, true), At(940, 40)},
         {1, 1000}, {25, 1}, false, {}, {0, 1, 2, 3, 4}},
        {"joined after a long pause", {At(0, 40, true), At(40, 40), At(3600000, 40, true)}, {1, 1000}, {25, 1}, false,
         {}, {0, 1, 2}},
        {"outside the edit list", {discarded, At(0, 40), At(40, 40)}, {1, 1000}, {25, 1}, false, {}, {-1, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const cli::FrameTiming t = cli::TimeFrames(c.packets, c.timeBase, c.rate);
        EXPECT_TRUE(t.timed);
        EXPECT_EQ(t.variable, c.variable);
        EXPECT_EQ(t.decodedOfPacket, c.decodedOfPacket);
        if (c.variable) {
            EXPECT_EQ(t.shown, c.shown);
            EXPECT_EQ(t.frames, static_cast<int64_t>(c.shown.size()));
        }
    }
    // Without times nothing can be conformed: the file's order is the clip.
    PacketTime untimed;
    const cli::FrameTiming t = cli::TimeFrames({untimed, untimed}, {1, 1000}, {25, 1});
    EXPECT_FALSE(t.timed);
    EXPECT_FALSE(t.variable);
    EXPECT_EQ(t.decodedOfPacket, (std::vector<int64_t>{0, 1}));
}

// ---- through the command -------------------------------------------------------

// A phone clip: 30 frames at 30 fps, then 30 at 10 fps, with sound for all
// of it (3.9 s of pictures, the last shown for a tick of the container).
void MakeVariableRateClip(const fs::path &path) {
    Tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-f", "lavfi",
          "-i", "sine=frequency=440:duration=3.95", "-filter_complex",
          "[0:v]setpts='if(lt(N,30),N/30,1+(N-30)/10)/TB',trim=end_frame=60[v]", "-map", "[v]", "-map", "1:a",
          "-fps_mode", "vfr", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path.string()});
}

TEST(CliFootageTiming, VariableRateKeepsItsLengthAndAllItsSound) {
    TempDir dir;
    const fs::path in = dir.path() / "phone.mp4";
    MakeVariableRateClip(in);
    const Span inVideo = StreamSpan(in, "v:0");
    ASSERT_GT(inVideo.length(), 3.9);
    for (const char *ext : {".mp4", ".mov", ".mkv"}) {
        SCOPED_TRACE(ext);
        const fs::path out = dir.path() / (std::string("out") + ext);
        const CliResult r = RunCli(Quick({"render", in.string(), "-o", out.string()}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("variable frame rate"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("conformed to 30 fps"), std::string::npos) << r.err;
        EXPECT_EQ(Probe(out, "v:0", "r_frame_rate").at("r_frame_rate"), "30/1");
        const Span video = StreamSpan(out, "v:0"), audio = StreamSpan(out, "a:0");
        // As long as the input to a tick; its sound with it, to an audio frame.
        EXPECT_NEAR(video.length(), inVideo.length(), 1.0 / 30 + 1e-6);
        EXPECT_EQ(CountVideoFrames(out), static_cast<int>(std::lround(inVideo.length() * 30)));
        EXPECT_NEAR(audio.start, video.start, 0.03);
        EXPECT_NEAR(audio.end, video.end, 0.03);
    }
    // Another rate when asked; a constant-rate video still keeps its own.
    const fs::path ten = dir.path() / "ten.mkv";
    const CliResult r = RunCli(Quick({"render", in.string(), "-o", ten.string(), "--fps", "10"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("conformed to 10 fps"), std::string::npos) << r.err;
    EXPECT_EQ(Probe(ten, "v:0", "r_frame_rate").at("r_frame_rate"), "10/1");
    EXPECT_NEAR(StreamSpan(ten, "v:0").length(), inVideo.length(), 0.1 + 1e-6);
    EXPECT_NEAR(StreamSpan(ten, "a:0").length(), StreamSpan(ten, "v:0").length(), 0.03);
}

// A 10-bit HLG (BT.2020) source: every container says so, and none of them
// is cut to 8 bits.
TEST(CliFootageTiming, HdrTagsAndDepthReachEveryContainer) {
    TempDir dir;
    const fs::path in = dir.path() / "hlg.mp4";
    MakeVideo(in, "testsrc2=size=64x48:rate=25",
              {"-frames:v", "10", "-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le",
               "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc", "-color_range",
               "tv"});
    struct Case {
        const char *ext;
        const char *codec;
        const char *pixFmt;  // "" when several are right
        bool matrix;         // a YUV output tags its matrix too
    };
    const Case cases[] = {
        {".mp4", "hevc", "yuv420p10le", true},
        {".mov", "prores", "", true},
        {".mkv", "ffv1", "gbrp16le", false},
        {".webm", "vp9", "yuv420p10le", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ext);
        const fs::path out = dir.path() / (std::string("out") + c.ext);
        const CliResult r = RunCli(Quick({"render", in.string(), "-o", out.string()}));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto p = Probe(out, "v:0", "codec_name,pix_fmt,color_transfer,color_primaries,color_space");
        EXPECT_EQ(p.at("codec_name"), c.codec);
        if (*c.pixFmt) {
            EXPECT_EQ(p.at("pix_fmt"), c.pixFmt);
        }
        const std::string fmt = p.at("pix_fmt");
        EXPECT_TRUE(fmt.find("10") != std::string::npos || fmt.find("12") != std::string::npos ||
                    fmt.find("16") != std::string::npos)
            << fmt << " is 8-bit";
        EXPECT_EQ(p.at("color_transfer"), "arib-std-b67");
        EXPECT_EQ(p.at("color_primaries"), "bt2020");
        if (c.matrix) {
            EXPECT_EQ(p.at("color_space"), "bt2020nc");
        }
    }
    // An 8-bit source stays H.264 at 8 bits in .mp4, for every player.
    const fs::path sdr = dir.path() / "sdr.mkv", sdrOut = dir.path() / "sdr.mp4";
    MakeVideo(sdr, "testsrc2=size=64x48:rate=25", {"-frames:v", "5", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_EQ(RunCli(Quick({"render", sdr.string(), "-o", sdrOut.string()})).status, 0);
    const auto p = Probe(sdrOut, "v:0", "codec_name,pix_fmt");
    EXPECT_EQ(p.at("codec_name"), "h264");
    EXPECT_EQ(p.at("pix_fmt"), "yuv420p");
}

// Anamorphic footage (DV-like 16:11 pixels) keeps its shape in every video
// container and in image files that can say it.
TEST(CliFootageTiming, PixelAspectRatioReachesEveryOutput) {
    TempDir dir;
    const fs::path in = dir.path() / "dv.mp4";
    MakeVideo(in, "testsrc2=size=72x48:rate=25",
              {"-frames:v", "3", "-vf", "setsar=16/11", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    for (const char *ext : {".mp4", ".mov", ".mkv", ".webm"}) {
        SCOPED_TRACE(ext);
        const fs::path out = dir.path() / (std::string("out") + ext);
        const CliResult r = RunCli(Quick({"render", in.string(), "-o", out.string()}));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string sar = Probe(out, "v:0", "sample_aspect_ratio").at("sample_aspect_ratio");
        // WebM holds the display width in whole pixels: 72 x 16/11 = 104.7
        // is 105, all others hold the ratio itself.
        const size_t colon = sar.find(':');
        ASSERT_NE(colon, std::string::npos) << sar;
        const double shown = 72.0 * std::atof(sar.c_str()) / std::atof(sar.c_str() + colon + 1);
        EXPECT_NEAR(shown, 72.0 * 16 / 11, std::string(ext) == ".webm" ? 0.5 : 1e-9) << sar;
    }
    for (const char *ext : {".exr", ".dpx", ".tif"}) {
        SCOPED_TRACE(ext);
        const fs::path folder = dir.path() / (ext + 1);
        const CliResult r = RunCli(Quick({"render", in.string(), "-o", (folder / (std::string("f.%04d") + ext)).string()}));
        ASSERT_EQ(r.status, 0) << r.err;
        auto image = OIIO::ImageInput::open((folder / (std::string("f.0000") + ext)).string());
        ASSERT_TRUE(image) << OIIO::geterror();
        EXPECT_NEAR(image->spec().get_float_attribute("PixelAspectRatio", 1.0f), 16.0f / 11.0f, 1e-4f);
    }
    // Where readers disagree on its direction, it is left out, and said so.
    const CliResult png = RunCli(Quick({"render", in.string(), "-o", (dir.path() / "png" / "f.%04d.png").string()}));
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_NE(png.err.find("the pixel aspect ratio 16:11 is not written"), std::string::npos) << png.err;
    // Square pixels stay square.
    const fs::path square = dir.path() / "square.mkv", squareOut = dir.path() / "square.mov";
    MakeVideo(square, "testsrc2=size=64x48:rate=25", {"-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_EQ(RunCli(Quick({"render", square.string(), "-o", squareOut.string()})).status, 0);
    const std::string sar = Probe(squareOut, "v:0", "sample_aspect_ratio").at("sample_aspect_ratio");
    EXPECT_TRUE(sar == "1:1" || sar == "0:1" || sar == "N/A") << sar;
}

// One second of camcorder footage with sound, as a transport stream.
void MakeCamcorderFile(const fs::path &path, int tone) {
    Tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi",
          "-i", "sine=frequency=" + std::to_string(tone) + ":duration=1", "-t", "1", "-c:v", "libx264", "-pix_fmt",
          "yuv420p", "-g", "10", "-c:a", "aac", "-f", "mpegts", path.string()});
}

// The 188-byte packets of the video stream (ffmpeg's PID 0x100) from the
// first at `from` on, `count` of them, taken out: a broadcast capture that
// lost them on the way.
void DropVideoPackets(const fs::path &path, size_t from, size_t count) {
    const std::string file = ReadFile(path);
    ASSERT_EQ(file.size() % 188, 0u);
    std::string kept;
    size_t video = 0;
    for (size_t at = 0; at < file.size(); at += 188) {
        const int pid = ((static_cast<unsigned char>(file[at + 1]) & 0x1f) << 8) | static_cast<unsigned char>(file[at + 2]);
        if (pid == 0x100 && video++ >= from && video <= from + count) continue;
        kept += file.substr(at, 188);
    }
    ASSERT_LT(kept.size(), file.size());
    WriteFile(path, kept);
}

TEST(CliFootageTiming, JoinedAndDamagedTransportStreamsRenderAsPlayersShowThem) {
    struct Case {
        const char *what;
        std::function<void(const fs::path &)> make;
        std::vector<std::string> notes;  // on stderr
    };
    const Case cases[] = {
        {"two camcorder files joined byte for byte",
         [](const fs::path &p) {
             MakeCamcorderFile(p.string() + ".1", 440);
             MakeCamcorderFile(p.string() + ".2", 880);
             WriteFile(p, ReadFile(p.string() + ".1") + ReadFile(p.string() + ".2"));
         },
         // The join cuts into the first file's last packet, a frame of its
         // last group of pictures (20-24); the second file starts on a keyframe.
         {"1 damaged packet in frame 2", "affected up to the next keyframe (2", "24); --strict refuses"}},
        {"a capture that lost packets",
         [](const fs::path &p) {
             MakeCamcorderFile(p.string() + ".1", 440);
             MakeCamcorderFile(p.string() + ".2", 880);
             WriteFile(p, ReadFile(p.string() + ".1") + ReadFile(p.string() + ".2"));
             DropVideoPackets(p, 80, 3);
         },
         {"damaged packet", "decoded with concealment"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path in = dir.path() / "all.mts", out = dir.path() / "out" / "all.mkv";
        c.make(in);
        const CliResult r = RunCli(Quick({"render", in.string(), "-o", out.string()}));
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string &n : c.notes) EXPECT_NE(r.err.find(n), std::string::npos) << r.err;
        // Two seconds of pictures and of sound, whatever was lost.
        EXPECT_EQ(CountVideoFrames(out), 50);
        const Span video = StreamSpan(out, "v:0"), audio = StreamSpan(out, "a:0");
        EXPECT_NEAR(video.length(), 2.0, 1e-6);
        EXPECT_NEAR(audio.length(), video.length(), 0.05);
        EXPECT_NEAR(audio.start, video.start, 0.05);

        // --strict: the damage stops the job, and nothing is left.
        const fs::path strictOut = dir.path() / "strict" / "all.mkv";
        const CliResult strict = RunCli(Quick({"render", in.string(), "-o", strictOut.string(), "--strict"}));
        EXPECT_EQ(strict.status, 1) << strict.err;
        EXPECT_NE(strict.err.find("corrupt input packet"), std::string::npos) << strict.err;
        EXPECT_EQ(Listing(dir.path() / "strict"), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace pelko::test
