// A frame renders to the same bits whatever was rendered before, in whatever
// order, on however many threads, in whatever band order.
#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "render_fixture.h"

namespace pelko::test {
namespace {

// A busy clip: cuts every 12 frames and frequent rate glitches, so the
// replay carries glitches, cut scores and collapse kicks across frames.

void MakeBusy(RenderRig &rig) {
    rig.set(row::gRate, 1);
    rig.set(row::gLen, 10);
    rig.set(row::slice, 0.5);
}

std::unique_ptr<RenderRig> BusyRig(int workers = 2, host::RenderSettings settings = FloatOut(), int32_t width = 64) {
    auto rig = std::make_unique<RenderRig>(width, 48, 200, SceneClip(12), settings, workers);
    MakeBusy(*rig);
    return rig;
}

TEST(Determinism, AFrameIsTheSameAloneAfterOthersAndInAnyOrder) {
    const std::vector<int64_t> frames = {40, 41, 47, 48, 63, 64, 90};
    std::map<int64_t, host::Image> alone;
    for (int64_t f : frames) alone[f] = BusyRig()->render(f);

    auto inOrder = BusyRig();
    for (int64_t f : frames) EXPECT_TRUE(SameBits(inOrder->render(f), alone[f])) << "frame " << f << " in order";

    std::vector<int64_t> shuffled = frames;
    shuffled.insert(shuffled.end(), frames.begin(), frames.end());
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    auto mixed = BusyRig();
    for (int64_t f : shuffled) EXPECT_TRUE(SameBits(mixed->render(f), alone[f])) << "frame " << f << " shuffled";
    mixed->plugin.expectClean();
}

TEST(Determinism, WorkerThreadsAndBandOrderDoNotChangeABit) {
    const host::Image reference = BusyRig(1)->render(45);
    struct Case {
        int workers;
        uint32_t shuffle;
        int32_t inputPad;
    };
    for (const Case &c : {Case{1, 0, 0}, Case{2, 0, 0}, Case{8, 0, 0}, Case{2, 17, 0}, Case{8, 99, 0},
                          Case{8, 5, 24}}) {
        host::RenderSettings settings = FloatOut();
        settings.inputPadBytes = c.inputPad;
        auto rig = BusyRig(c.workers, settings);
        rig->renderer.setBandShuffle(c.shuffle);
        EXPECT_TRUE(SameBits(rig->render(45), reference))
            << c.workers << " workers, shuffle " << c.shuffle << ", input rows padded by " << c.inputPad;
        rig->plugin.expectClean();
    }
}

// Hosts recycle output worlds, so one may still hold an earlier frame (the
// emulated host lends the caller's previous output): every pixel of it is
// written, at every depth and at a width that ends in a partial block.
TEST(Determinism, AnOutputWorldHoldingOldPixelsIsWhollyOverwritten) {
    for (const host::PixelDepth depth : {host::PixelDepth::U8, host::PixelDepth::U16, host::PixelDepth::F32}) {
        host::RenderSettings settings = FloatOut();
        settings.depth = depth;
        auto rig = BusyRig(2, settings, 70);
        const host::Image fresh = rig->render(45);
        host::Image out = rig->render(44);
        std::fill(out.data.begin(), out.data.end(), uint8_t{0xA5});  // NaN in float, mid grey otherwise
        const uint8_t *memory = out.data.data();
        ASSERT_EQ(rig->renderer.render(45, out), PF_Err_NONE);
        EXPECT_EQ(out.data.data(), memory) << "a new world, not the one lent";
        EXPECT_TRUE(SameBits(out, fresh)) << host::DepthName(depth);
        rig->plugin.expectClean();
    }
}

TEST(Determinism, ParallelRendersOfABatchMatchSerialOnes) {
    // Four host threads render interleaved frames at once through one module
    // and one shared worker pool with shuffled bands.
    const std::vector<int64_t> frames = {30, 31, 32, 44, 45, 46, 60, 61, 62, 75, 76, 77};
    std::map<int64_t, host::Image> serial;
    {
        auto rig = BusyRig(1);
        for (int64_t f : frames) serial[f] = rig->render(f);
    }
    auto rig = BusyRig(4);
    rig->renderer.setBandShuffle(3);
    std::vector<host::Image> parallel(frames.size());
    std::vector<PF_Err> results(frames.size(), -1);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = t; i < frames.size(); i += 4) results[i] = rig->renderer.render(frames[i], parallel[i]);
        });
    for (auto &th : threads) th.join();
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(results[i], PF_Err_NONE);
        EXPECT_TRUE(SameBits(parallel[i], serial[frames[i]])) << "frame " << frames[i];
    }
    // Every render asked for the working-space gamma; the same answer is
    // logged once.
    EXPECT_EQ(CountLines(rig->plugin.logLines(), "working space gamma "), 1);
    rig->plugin.expectClean();
}

TEST(Determinism, AChunkStartingAnywhereEndsLikeTheWholeRun) {
    // A whole run 0..120 in order, and a chunk 90..120 started in a fresh
    // module: the frames they share are the same. A narrow frame keeps the
    // 152 renders cheap (samples per line follow the aspect ratio).
    auto whole = BusyRig(2, FloatOut(), 16), chunk = BusyRig(2, FloatOut(), 16);
    std::map<int64_t, host::Image> run;
    for (int64_t f = 0; f <= 120; ++f) run[f] = whole->render(f);
    for (int64_t f = 90; f <= 120; ++f) EXPECT_TRUE(SameBits(chunk->render(f), run[f])) << "frame " << f;
    whole->plugin.expectClean();
    chunk->plugin.expectClean();
}

}  // namespace
}  // namespace pelko::test
