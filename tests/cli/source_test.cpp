// Frame sources: the sliding cache decodes each frame once in a sequential
// render and stays bounded; files come in at their own depth.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <thread>

#include "cli_test_util.h"
#include "error.h"
#include "sources.h"

namespace pelko::test {
namespace {

// A drawn clip that counts how often each frame is drawn.
struct CountingClip {
    explicit CountingClip(int64_t frames, host::PixelDepth renderDepth = host::PixelDepth::U8)
        : draws(static_cast<size_t>(frames)),
          source(8, 4, host::PixelDepth::U8, frames,
                 [this](int64_t i, host::Image &img) {
                     draws[static_cast<size_t>(i)]++;
                     for (int32_t y = 0; y < img.height; ++y)
                         for (int32_t x = 0; x < img.width; ++x) {
                             img.row(y)[4 * x] = 255;
                             img.row(y)[4 * x + 1] = static_cast<uint8_t>(i);
                         }
                 },
                 renderDepth) {}
    std::vector<std::atomic<int>> draws;
    cli::DrawnSource source;
};

TEST(CliFrameCache, SequentialWindowsDecodeEachFrameOnce) {
    CountingClip clip(120);
    // What a render of frame f reads: a window from f - 40 to f + 5 (clipped),
    // with the window's start moving forward as frames finish.
    for (int64_t f = 0; f < 115; ++f) {
        const int64_t first = std::max<int64_t>(0, f - 40);
        clip.source.keepFrom(first);
        for (int64_t k = first; k <= std::min<int64_t>(f + 5, 119); ++k) {
            host::Image img;
            ASSERT_TRUE(clip.source.frame(k, img));
            ASSERT_EQ(img.row(0)[1], static_cast<uint8_t>(k));
        }
    }
    for (size_t i = 0; i < clip.draws.size(); ++i) EXPECT_EQ(clip.draws[i].load(), 1) << "frame " << i;
    EXPECT_LE(clip.source.peakCachedFrames(), 47u);  // the window, never the clip
}

TEST(CliFrameCache, FramesBehindTheWindowAreProducedAgainNotLost) {
    CountingClip clip(20);
    host::Image img;
    ASSERT_TRUE(clip.source.frame(3, img));
    clip.source.keepFrom(10);
    ASSERT_TRUE(clip.source.frame(3, img));  // a non-sequential request still works
    EXPECT_EQ(img.row(0)[1], 3);
    EXPECT_EQ(clip.draws[3].load(), 2);
    EXPECT_FALSE(clip.source.frame(20, img));  // outside the clip is the host's
    EXPECT_FALSE(clip.source.frame(-1, img));
}

TEST(CliFrameCache, ThreadsAskingForTheSameFramesShareOneDecode) {
    CountingClip clip(64, host::PixelDepth::F32);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int64_t k = 0; k < 64; ++k) {
                const int64_t i = (k * 7 + t * 13) % 64;
                host::Image img;
                if (!clip.source.frame(i, img) || img.depth != host::PixelDepth::F32 ||
                    std::abs(img.get(0, 0, 1) - static_cast<float>(i) / 255.0f) > 1e-6f)
                    wrong++;
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (size_t i = 0; i < clip.draws.size(); ++i) EXPECT_EQ(clip.draws[i].load(), 1) << "frame " << i;
}

// A video decoded by an ffmpeg child: one decoder for a sequential render,
// and a jump back (a restart mid-file) gives the same pixels as reading on.
TEST(CliVideoSource, OneDecoderForwardAndExactFramesAfterARestart) {
    TempDir dir;
    const fs::path path = dir.path() / "v.mp4";
    MakeVideo(path, "testsrc2=size=32x24:rate=25", {"-frames:v", "30", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "7", "-bf", "2"});
    const cli::VideoInfo info = cli::ProbeVideo(path.string());
    ASSERT_EQ(info.frames, 30);
    ASSERT_EQ(info.depth, host::PixelDepth::U8);

    std::vector<host::Image> forward(30);
    {
        cli::VideoSource v(path.string(), info, host::PixelDepth::U8);
        for (int64_t f = 0; f < 30; ++f) {
            v.keepFrom(std::max<int64_t>(0, f - 8));
            for (int64_t k = std::max<int64_t>(0, f - 8); k <= std::min<int64_t>(f + 5, 29); ++k)
                ASSERT_TRUE(v.frame(k, forward[static_cast<size_t>(k)])) << v.failure();
        }
        EXPECT_EQ(v.decoderStarts(), 1);
        EXPECT_EQ(v.framesProduced(), 30);
    }
    cli::VideoSource v(path.string(), info, host::PixelDepth::U16);
    host::Image img;
    v.keepFrom(20);
    ASSERT_TRUE(v.frame(25, img));
    // Behind the window now: the decoder starts again at 13 and reads on.
    for (int64_t k : {13, 14, 20}) {
        ASSERT_TRUE(v.frame(k, img)) << v.failure();
        const host::Image expect = host::ConvertDepth(forward[static_cast<size_t>(k)], host::PixelDepth::U16);
        EXPECT_EQ(img.depth, host::PixelDepth::U16);
        EXPECT_EQ(img.data, expect.data) << "frame " << k;
    }
    EXPECT_EQ(v.decoderStarts(), 2);
    EXPECT_EQ(v.failure(), "");
}

TEST(CliImageFiles, ReadAtTheirOwnDepth) {
    TempDir dir;
    struct Case {
        const char *name;
        OIIO::TypeDesc type;
        host::PixelDepth depth;
        float tolerance;
    };
    const Case cases[] = {
        {"a.png", OIIO::TypeDesc::UINT8, host::PixelDepth::U8, 0.5f / 255},
        {"b.png", OIIO::TypeDesc::UINT16, host::PixelDepth::U16, 1.0f / 32768},
        {"c.tif", OIIO::TypeDesc::UINT16, host::PixelDepth::U16, 1.0f / 32768},
        {"d.exr", OIIO::TypeDesc::HALF, host::PixelDepth::F32, 1e-3f},
        {"e.exr", OIIO::TypeDesc::FLOAT, host::PixelDepth::F32, 1e-6f},
        {"f.dpx", OIIO::TypeDesc::UINT16, host::PixelDepth::U16, 1.0f / 32768},
        {"g.jpg", OIIO::TypeDesc::UINT8, host::PixelDepth::U8, 0.1f},  // lossy, chroma subsampled
    };
    const Colour ramp = [](int, int x, int y, float rgb[3]) {
        rgb[0] = x / 15.0f;
        rgb[1] = y / 7.0f;
        rgb[2] = 0.25f;
    };
    for (const Case &c : cases) {
        const fs::path path = dir.path() / c.name;
        WritePicture(path, 16, 8, c.type, 0, ramp);
        const host::Image img = cli::ReadImageFile(path.string());
        EXPECT_EQ(img.depth, c.depth) << c.name;
        ASSERT_EQ(img.width, 16) << c.name;
        ASSERT_EQ(img.height, 8) << c.name;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                float rgb[3];
                ramp(0, x, y, rgb);
                ASSERT_NEAR(img.get(x, y, 0), 1.0f, 1e-6f) << c.name;  // opaque: the files have no alpha
                for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(img.get(x, y, ch + 1), rgb[ch], c.tolerance) << c.name;
            }
    }
}

// Half-float files go straight into half frames, with the bytes the float
// read and host::ExactHalf give; files that would stay float are left to them.
TEST(CliImageFiles, HalfFilesReadStraightToTheHalfFrameTheFloatPathKeeps) {
    TempDir dir;
    struct Case {
        const char *name;
        int channels;
        float alpha;  // of pixel (1, 1); the others are opaque
        float red;    // of pixel (2, 1)
        bool direct;  // read straight to half
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"grey", 1, 1.0f, 0.5f, false},  // another layout: the float path
        {"rgb", 3, 1.0f, 0.5f, true},
        {"rgba opaque and clear", 4, 0.0f, -2.5f, true},
        {"rgba partial alpha", 4, 0.25f, 0.5f, false},
        {"rgb NaN", 3, 1.0f, nan, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / (std::string(c.name) + ".exr");
        std::vector<float> px(static_cast<size_t>(6 * 3 * c.channels));
        for (size_t i = 0; i < px.size(); ++i) px[i] = 0.1f * static_cast<float>(i % 7);
        auto at = [&](int x, int y, int ch) -> float & { return px[static_cast<size_t>((y * 6 + x) * c.channels + ch)]; };
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x)
                if (c.channels == 4) at(x, y, 3) = 1.0f;
        if (c.channels == 4) at(1, 1, 3) = c.alpha;
        at(2, 1, 0) = c.red;
        auto out = OIIO::ImageOutput::create(path.string());
        ASSERT_TRUE(out);
        OIIO::ImageSpec header(6, 3, c.channels, OIIO::TypeDesc::HALF);
        if (c.channels == 4) header.alpha_channel = 3;
        ASSERT_TRUE(out->open(path.string(), header));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
        ASSERT_TRUE(out->close());

        const std::optional<host::Image> direct = cli::ReadExactHalfImageFile(path.string());
        const std::optional<host::Image> viaFloat = host::ExactHalf(cli::ReadImageFile(path.string()));
        ASSERT_EQ(direct.has_value(), c.direct);
        if (!c.direct) continue;
        ASSERT_TRUE(viaFloat.has_value());
        EXPECT_EQ(direct->depth, host::PixelDepth::F16);
        EXPECT_EQ(direct->rowBytes, viaFloat->rowBytes);
        EXPECT_EQ(direct->data, viaFloat->data);
    }
    // Not half float: nothing.
    WritePicture(dir.path() / "float.exr", 4, 2, OIIO::TypeDesc::FLOAT, 0, Scenes());
    EXPECT_FALSE(cli::ReadExactHalfImageFile((dir.path() / "float.exr").string()).has_value());
}

TEST(CliImageFiles, UnreadableFilesSayWhy) {
    TempDir dir;
    const fs::path junk = dir.path() / "junk.exr";
    std::ofstream(junk) << "not an image";
    try {
        cli::ReadImageFile(junk.string());
        FAIL() << "read junk";
    } catch (const cli::CliError &e) {
        EXPECT_NE(std::string(e.what()).find("junk.exr"), std::string::npos) << e.what();
    }
    EXPECT_THROW(cli::ReadImageFile((dir.path() / "absent.png").string()), cli::CliError);
}

}  // namespace
}  // namespace pelko::test
