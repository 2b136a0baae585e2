// pelko-crt bench: how fast the effect renders frames of the built-in demo
// clip on this machine, one frame at a time, as a host would ask for them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <thread>
#include <vector>

#include "commands.h"
#include "demo_clip.h"
#include "error.h"
#include "host/renderer.h"
#include "host/worker_pool.h"
#include "render_loop.h"

namespace pelko::cli {

int BenchCommand(const std::vector<std::string> &args) {
    RenderOptions o = ParseDemoArgs(args);
    if (!o.output.empty() || !o.contactSheet.empty()) throw UsageError("bench measures only; it writes no files");
    int64_t first = 100, last = 124;  // a stretch of the demo with cuts and glitches
    if (o.frames) {
        first = o.frames->first;
        last = o.frames->open ? DemoClip::kFrames - 1 : o.frames->last;
        if (first < 0 || last >= DemoClip::kFrames || last < first)
            throw UsageError("--frames: the demo has frames 0-" + std::to_string(DemoClip::kFrames - 1));
    }
    const host::PixelDepth depth = o.depth.value_or(host::PixelDepth::U8);

    Session session;
    session.setTimeBase(Rational{DemoClip::kRate, 1}, 0);
    session.applyLook(o.look);
    DrawnSource source(DemoClip::kWidth, DemoClip::kHeight, host::PixelDepth::U8, DemoClip::kFrames, DrawDemoFrame,
                       depth);
    host::RenderSettings settings;
    settings.depth = depth;
    settings.downsampleX = settings.downsampleY = o.downsample;
    settings.workingSpaceGamma = o.look.workingGamma.value_or(2.2f);
    host::Renderer renderer(session.host(), source, settings, o.workers);

    std::cout << "Rendering demo frames " << first << "-" << last << " at " << (DemoClip::kWidth + o.downsample - 1) / o.downsample
              << "x" << (DemoClip::kHeight + o.downsample - 1) / o.downsample << ", " << host::DepthName(depth) << ", "
              << renderer.pool().threads() << " worker thread(s), one frame at a time\n";
    // The first frame also draws and converts its whole window of input
    // frames; later ones add one new frame each, as in a sequential render.
    std::vector<double> ms;
    host::Image out;
    for (int64_t i = first; i <= last; ++i) {
        if (Interrupted) throw CliError("interrupted", kExitInterrupted);
        const auto t0 = std::chrono::steady_clock::now();
        if (PF_Err err = renderer.render(i, out)) throw CliError("the effect failed on frame " + std::to_string(i) +
                                                                 " (error " + std::to_string(err) + ")");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    const double firstMs = ms.front();
    std::vector<double> steady(ms.begin() + (ms.size() > 1 ? 1 : 0), ms.end());
    std::sort(steady.begin(), steady.end());
    const double mean = std::accumulate(steady.begin(), steady.end(), 0.0) / static_cast<double>(steady.size());
    char line[256];
    std::snprintf(line, sizeof line,
                  "first frame %.0f ms (fills the window)\nthen %zu frames: mean %.1f ms, median %.1f ms, min %.1f ms, "
                  "max %.1f ms, %.2f frames/s\n",
                  firstMs, steady.size(), mean, steady[steady.size() / 2], steady.front(), steady.back(),
                  1000.0 / mean);
    std::cout << line;
    return kExitOk;
}

}  // namespace pelko::cli
