// A host renders several frames at once while, on other threads, other
// instances of the effect are set up, presets are chosen and the log is
// written: the frames come out as they do alone, and nothing is lost or torn.
// The sanitizer pass runs this under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include "render_fixture.h"

namespace pelko::test {
namespace {

std::unique_ptr<RenderRig> GlitchyRig() {
    auto rig = std::make_unique<RenderRig>(64, 48, 120, SceneClip(12), FloatOut(), 2);
    rig->set(row::gRate, 1);
    rig->set(row::gLen, 10);
    return rig;
}

TEST(Concurrency, FourFramesRenderWhileSetupPresetsAndTheLogRunOnOtherThreads) {
    const std::vector<int64_t> frames = {30, 45, 60, 75};
    std::map<int64_t, host::Image> alone;
    {
        auto rig = GlitchyRig();
        for (int64_t f : frames) alone[f] = rig->render(f);
    }

    auto rig = GlitchyRig();
    host::Module &module = rig->plugin.module();
    // Other instances of the effect in the same loaded module, as a host
    // applying the effect to more layers while the first one renders.
    host::Host setupHost(module), presetHost(module), failingHost(module);
    ASSERT_EQ(presetHost.paramsSetup(), PF_Err_NONE);
    ASSERT_EQ(failingHost.paramsSetup(), PF_Err_NONE);
    host::GeneratedSource failingSource(32, 24, host::PixelDepth::U8, 50, SceneClip());
    host::Renderer failingRenderer(failingHost, failingSource, {}, 1);
    // Every render on this instance loses its output world: the effect logs
    // the failure each time.
    failingHost.faults().inject("checkout_output", host::Fault{});

    std::atomic<bool> rendering{true};
    std::atomic<int> setups{0}, presets{0}, failures{0};
    std::vector<std::thread> others;
    others.emplace_back([&] {
        while (rendering) {
            EXPECT_EQ(setupHost.paramsSetup(), PF_Err_NONE);
            ++setups;
        }
    });
    // The log keeps a few hundred lines per process: the two writers are
    // paced so that both are in it while the frames render.
    others.emplace_back([&] {
        for (int preset = 1; rendering; preset = preset % 16 + 1) {
            presetHost.params().setValue(1, preset);
            EXPECT_EQ(presetHost.userChangedParam(1, 0), PF_Err_NONE);
            ++presets;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    others.emplace_back([&] {
        for (int64_t f = 0; rendering; f = (f + 1) % 50) {
            host::Image out;
            EXPECT_NE(failingRenderer.render(f, out), PF_Err_NONE);
            ++failures;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    std::vector<host::Image> together(frames.size());
    std::vector<PF_Err> results(frames.size(), -1);
    std::vector<std::thread> renders;
    for (size_t i = 0; i < frames.size(); ++i)
        renders.emplace_back([&, i] { results[i] = rig->renderer.render(frames[i], together[i]); });
    for (auto &t : renders) t.join();
    rendering = false;
    for (auto &t : others) t.join();

    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(results[i], PF_Err_NONE) << "frame " << frames[i];
        EXPECT_TRUE(SameBits(together[i], alone[frames[i]])) << "frame " << frames[i];
    }
    EXPECT_GT(setups.load(), 0);
    EXPECT_GT(presets.load(), 0);
    EXPECT_GT(failures.load(), 0);
    rig->plugin.expectClean();
    for (host::Host *h : {&setupHost, &presetHost})
        for (const auto &v : h->takeViolations()) ADD_FAILURE() << "host: " << v;

    // Both writers are in the log, in whole lines.
    const auto lines = rig->plugin.logLines();
    const std::regex preset(R"(preset \d+ chosen)"), lost(R"(render: no output world, err -?\d+)");
    int chosen = 0, failed = 0;
    for (const std::string &l : lines) {
        if (l.rfind("preset ", 0) == 0) {
            EXPECT_TRUE(std::regex_match(l, preset)) << l;
            ++chosen;
        } else if (l.rfind("render: ", 0) == 0) {
            EXPECT_TRUE(std::regex_match(l, lost)) << l;
            ++failed;
        }
    }
    EXPECT_GT(chosen, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace pelko::test
