// Whole-frame renders through the emulated host and the real module, as a
// host runs them: pre-render, then render with a replay of the window.
#include <benchmark/benchmark.h>

#include <memory>

#include "controls/catalogue.h"
#include "host/host.h"
#include "host/module.h"
#include "host/renderer.h"

namespace {

using namespace pelko;

// Members are destroyed in reverse order of declaration, so the renderer goes before the source
// and host it was built on, and the module goes last. Keep that order when adding members.
struct Rig {
    std::unique_ptr<host::Module> module;
    std::unique_ptr<host::Host> host;
    std::unique_ptr<host::GeneratedSource> source;
    std::unique_ptr<host::Renderer> renderer;

    Rig(int32_t w, int32_t h, host::PixelDepth depth, int preset, int workers) {
        host::OpenedEffect effect = host::OpenEffect(PELKO_MODULE_PATH);
        module = std::move(effect.module);
        host = std::move(effect.host);
        // The value is stored before the change is reported, so the effect's response finds the
        // new preset in place.
        host->params().setValue(1, preset);
        host->userChangedParam(1, 0);
        source = std::make_unique<host::GeneratedSource>(w, h, depth, 1000, [](int64_t i, host::Image &img) {
            for (int32_t y = 0; y < img.height; ++y)
                for (int32_t x = 0; x < img.width; ++x) {
                    img.set(x, y, 0, 1.0f);
                    img.set(x, y, 1, static_cast<float>((x + i * 3) % 256) / 255.0f);
                    img.set(x, y, 2, static_cast<float>(y % 256) / 255.0f);
                    // Stripes 64 pixels wide that swap every 24 frames: x = 130 gives (2 + 4) % 2
                    // = 0 at frame 100 and (2 + 5) % 2 = 1 at frame 120.
                    img.set(x, y, 3, static_cast<float>(((x / 64) + (i / 24)) % 2));
                }
        });
        host::RenderSettings settings;
        settings.depth = depth;
        renderer = std::make_unique<host::Renderer>(*host, *source, settings, workers);
    }
};

// args: width, height, depth bits, preset
void BM_RenderFrame(benchmark::State &state) {
    const auto depth = static_cast<host::PixelDepth>(state.range(2));
    Rig rig(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), depth,
            static_cast<int>(state.range(3)), 0);
    // The rig is built before the timed loop, so loading and set-up are not measured. Each
    // iteration asks for the next frame, never the same one twice.
    int64_t frame = 100;
    host::Image out;
    for (auto _ : state) {
        rig.renderer->render(frame++, out);
        benchmark::DoNotOptimize(out.data.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// With real time, the rate divides by wall time, so work done on other threads counts too.
BENCHMARK(BM_RenderFrame)
    ->Args({1920, 1080, 8, 2})
    ->Args({1920, 1080, 32, 2})
    ->Args({1920, 1080, 8, 7})
    ->Args({1280, 720, 8, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
