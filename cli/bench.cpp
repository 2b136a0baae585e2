// pelko-crt bench: how fast the effect renders frames of the built-in demo
// clip on this machine, one frame at a time, as a host would ask for them.
// Every input frame the renders read is drawn and converted before the clock
// starts, so the times are the effect's and the host's checkouts only.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <vector>

#include "commands.h"
#include "demo_clip.h"
#include "error.h"
#include "host/renderer.h"
#include "host/worker_pool.h"
#include "render_loop.h"

namespace pelko::cli {
namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Where a frame's time went, in ms: the effect's stages as it reports them,
// with the host's pixel checkouts (made inside the thumbnail and replay
// stages) moved to the host's share, which also holds the pre-render and
// everything else outside the effect's stages.
struct StageSplit {
    double replay = 0, raster = 0, glow = 0, tube = 0, host = 0;
};

StageSplit Split(const host::RenderRecord &r, double totalMs) {
    auto ms = [&](A_long stage) { return 1000.0 * r.stageSeconds[static_cast<size_t>(stage)]; };
    auto checkoutMs = [&](A_long stage) { return 1000.0 * r.stageCheckoutSeconds[static_cast<size_t>(stage)]; };
    StageSplit s;
    // Only the checkouts made inside these stages come out of them: this
    // frame's own, made before the first stage (a downsampled or converted
    // frame costs a pass over it), is the host's already.
    s.replay = ms(PelkoStage_THUMBS) - checkoutMs(PelkoStage_THUMBS) + ms(PelkoStage_REPLAY) -
               checkoutMs(PelkoStage_REPLAY);
    s.raster = ms(PelkoStage_RASTER);
    s.glow = ms(PelkoStage_GLOW);
    s.tube = ms(PelkoStage_TUBE);
    s.host = totalMs - (s.replay + s.raster + s.glow + s.tube);
    return s;
}

}  // namespace

int BenchCommand(const RenderOptions &o) {
    if (!o.output.empty() || !o.contactSheet.empty()) throw UsageError("bench measures only; it writes no files");
    int64_t first = 100, last = 124;  // a stretch of the demo with cuts and glitches, every window full
    if (o.frames) {
        first = o.frames->first;
        last = o.frames->open ? DemoClip::kFrames - 1 : o.frames->last;
        if (first < 0 || last >= DemoClip::kFrames || last < first)
            throw UsageError("--frames: the demo has frames 0-" + std::to_string(DemoClip::kFrames - 1));
    }
    const host::PixelDepth depth = o.depth.value_or(host::PixelDepth::U8);
    const int32_t width = o.size ? o.size->first : DemoClip::kWidth;
    const int32_t height = o.size ? o.size->second : DemoClip::kHeight;

    Session session;
    session.setTimeBase(Rational{DemoClip::kRate, 1}, 0);
    session.applyLook(o.look);

    // The frames the renders read: every window's first frame up to the
    // thumbnails after the last frame.
    int64_t from = first, to = std::min<int64_t>(last + 5, DemoClip::kFrames - 1);
    for (int64_t i = first; i <= last; ++i) from = std::min<int64_t>(from, session.windowAt(i).first);
    from = std::max<int64_t>(from, 0);

    DrawnSource source(width, height, host::PixelDepth::U8, DemoClip::kFrames, DrawDemoFrame, depth);
    host::RenderSettings settings;
    settings.depth = depth;
    settings.downsampleX = settings.downsampleY = o.downsample;
    settings.workingSpaceGamma = o.look.workingGamma.value_or(2.2f);
    const int32_t w = (width + o.downsample - 1) / o.downsample;
    const int32_t h = (height + o.downsample - 1) / o.downsample;
    host::Renderer renderer(session.host(), source, settings, o.workers);
    renderer.measureStages();

    std::cout << "Rendering demo frames " << first << "-" << last << " at " << w << "x" << h << ", "
              << host::DepthName(depth) << ", " << renderer.pool().threads()
              << " worker thread(s), one frame at a time; input frames " << from << "-" << to
              << " drawn beforehand" << std::endl;
    // The source keeps every frame it has drawn (nothing moves its window
    // forward here), so the renders below only check them out; the host
    // keeps the downsampled frames as long as it keeps the drawn ones.
    for (int64_t i = from; i <= to; ++i) {
        if (Interrupted) throw CliError("interrupted", kExitInterrupted);
        if (!source.share(i) || (o.downsample > 1 && !renderer.frame(i)))
            throw CliError("demo frame " + std::to_string(i) + " could not be drawn");
    }

    auto renderOne = [&](int64_t i, host::Image &out, host::RenderRecord &record) {
        if (Interrupted) throw CliError("interrupted", kExitInterrupted);
        const auto t0 = std::chrono::steady_clock::now();
        if (PF_Err err = renderer.render(i, out, &record))
            throw CliError("the effect failed on frame " + std::to_string(i) + " (error " + std::to_string(err) + ")");
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    host::Image out;
    host::RenderRecord record;
    renderOne(first, out, record);  // warms the caches and the allocator; not counted

    std::vector<double> ms;
    std::array<std::vector<double>, 5> stages;
    for (int64_t i = first; i <= last; ++i) {
        ms.push_back(renderOne(i, out, record));
        const StageSplit s = Split(record, ms.back());
        const double parts[5] = {s.replay, s.raster, s.glow, s.tube, s.host};
        for (size_t k = 0; k < stages.size(); ++k) stages[k].push_back(parts[k]);
    }
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    const auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
    char line[512];
    std::snprintf(line, sizeof line, "median %.1f ms\n", Median(ms));
    std::cout << line;
    std::snprintf(line, sizeof line, "min %.1f ms, max %.1f ms, mean %.1f ms over %zu frames, %.2f frames/s\n", *lo,
                  *hi, mean, ms.size(), 1000.0 / mean);
    std::cout << line;
    std::snprintf(line, sizeof line,
                  "stages (median ms): replay and thumbnails %.1f, raster %.1f, glow %.1f, tube %.1f, host %.1f\n",
                  Median(stages[0]), Median(stages[1]), Median(stages[2]), Median(stages[3]), Median(stages[4]));
    std::cout << line;
    return kExitOk;
}

}  // namespace pelko::cli
