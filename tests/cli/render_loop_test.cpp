// The render loop in-process: failures the effect absorbs (a plain copy of
// the input instead of a render) and failures of the source stop the run
// before the frame is written.
#include <gtest/gtest.h>

#include "cli_test_util.h"
#include "effect_log.h"
#include "error.h"
#include "host/renderer.h"
#include "render_loop.h"

namespace pelko::test {
namespace {

struct RecordingSink final : cli::FrameSink {
    void write(int64_t number, const host::Image &) override { written.push_back(number); }
    void finish() override { finished = true; }
    void abort() override { aborted = true; }
    std::vector<int64_t> written;
    bool finished = false, aborted = false;
};

void Draw(int64_t i, host::Image &img) {
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x) {
            uint8_t *p = img.row(y) + 4 * x;
            p[0] = 255;
            p[1] = static_cast<uint8_t>(40 + 8 * i);
            p[2] = static_cast<uint8_t>(x * 8);
            p[3] = static_cast<uint8_t>(y * 8);
        }
}

// Frames 0..count-1 of a drawn clip through the loop; returns the error text.
std::string RunLoop(cli::Session &session, cli::CachedSource &source, RecordingSink &sink, int jobs) {
    host::RenderSettings settings;
    host::Renderer renderer(session.host(), source, settings, 1);
    cli::RenderRun run;
    run.session = &session;
    run.renderer = &renderer;
    run.source = &source;
    run.sink = &sink;
    run.firstIndex = 0;
    run.lastIndex = source.frameCount() - 1;
    run.jobs = jobs;
    run.need = cli::NeededFrom(session, run.firstIndex, run.lastIndex);
    try {
        cli::RunRender(run);
    } catch (const cli::CliError &e) {
        return e.what();
    }
    return "";
}

TEST(CliRenderLoop, FramesGoOutInOrderWhateverFinishesFirst) {
    cli::EffectLog log;
    cli::Session session;
    session.setTimeBase({25, 1}, 0);
    session.applyLook({});
    cli::DrawnSource source(24, 16, host::PixelDepth::U8, 9, Draw, host::PixelDepth::U8);
    RecordingSink sink;
    EXPECT_EQ(RunLoop(session, source, sink, 3), "");
    EXPECT_EQ(sink.written, (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(sink.aborted);
}

TEST(CliRenderLoop, APlainCopyFromAFailedRenderIsNeverWritten) {
    cli::EffectLog log;
    cli::Session session;
    session.setTimeBase({25, 1}, 0);
    session.applyLook({});
    cli::DrawnSource source(24, 16, host::PixelDepth::U8, 6, Draw, host::PixelDepth::U8);
    // The host's band iteration fails: the effect returns a copy of its input
    // and logs the failure instead of reporting an error.
    host::Fault fault;
    fault.code = PF_Err_OUT_OF_MEMORY;
    session.host().faults().inject("iterate_generic", fault);
    RecordingSink sink;
    const std::string error = RunLoop(session, source, sink, 1);
    EXPECT_NE(error.find("the effect could not render frame 0"), std::string::npos) << error;
    EXPECT_NE(error.find("render failed"), std::string::npos) << error;
    EXPECT_TRUE(sink.written.empty());
    EXPECT_TRUE(sink.aborted);
}

TEST(CliRenderLoop, ASourceFailureStopsTheRunWithItsMessage) {
    cli::EffectLog log;
    cli::Session session;
    session.setTimeBase({25, 1}, 0);
    session.applyLook({});
    TempDir dir;
    WriteSequence(dir.path(), "f.", ".png", 0, 7, OIIO::TypeDesc::UINT8, Scenes(), 24, 16);
    std::ofstream(dir.path() / "f.0005.png") << "damaged";
    const auto pattern = *cli::ParseSequencePattern((dir.path() / "f.%04d.png").string());
    cli::SequenceSource source(pattern, 0, 7, cli::ImageFileInfo{24, 16, host::PixelDepth::U8, {}},
                               host::PixelDepth::U8, false);
    RecordingSink sink;
    const std::string error = RunLoop(session, source, sink, 2);
    EXPECT_NE(error.find("f.0005.png: cannot read"), std::string::npos) << error;
    // Frame 5 is first read as a look-ahead thumbnail of frame 0: nothing
    // is written once any read fails.
    EXPECT_TRUE(sink.written.empty()) << sink.written.size();
    EXPECT_TRUE(sink.aborted);
}

}  // namespace
}  // namespace pelko::test
