// Soak: thousands of frames through the emulated host in one process, with
// the resident memory sampled as it goes. A leak or a cache that never lets
// go shows as a curve that keeps rising after the first window of frames.
//
//   pelko_soak [--frames 5000] [--size 1280x720] [--every 250] [--workers 0]
//
// Prints "frame,resident_mb,seconds" lines, then a summary; exits non-zero
// when a render fails or the host saw something not given back.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host/host.h"
#include "host/module.h"
#include "host/renderer.h"

namespace {

double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Colour bars drifting across the frame, a new scene every 97 frames, so
// the effect's cut detection and glitch replay keep working.
void Draw(int64_t index, pelko::host::Image &img) {
    const int scene = static_cast<int>(index / 97);
    for (int32_t y = 0; y < img.height; ++y) {
        uint8_t *row = img.row(y);
        for (int32_t x = 0; x < img.width; ++x) {
            const int bar = ((x + static_cast<int>(index) * 3) * 7 / img.width + scene * 3) % 7;
            row[4 * x + 0] = 255;
            row[4 * x + 1] = (bar & 1) ? 230 : static_cast<uint8_t>(20 + y * 80 / img.height);
            row[4 * x + 2] = (bar & 2) ? 215 : 40;
            row[4 * x + 3] = (bar & 4) ? 205 : 50;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    int64_t frames = 5000;
    int32_t width = 1280, height = 720;
    int64_t every = 250;
    int workers = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--frames") frames = std::atoll(value.c_str());
        else if (opt == "--size") std::sscanf(value.c_str(), "%dx%d", &width, &height);
        else if (opt == "--every") every = std::atoll(value.c_str());
        else if (opt == "--workers") workers = std::atoi(value.c_str());
        else {
            std::fprintf(stderr, "pelko_soak: unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    if (frames < 1 || width < 1 || height < 1 || every < 1) {
        std::fprintf(stderr, "pelko_soak: frames, size and --every must be positive\n");
        return 2;
    }

    using namespace pelko::host;
    OpenedEffect effect;
    try {
        effect = OpenEffect(PELKO_MODULE_PATH);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pelko_soak: %s\n", e.what());
        return 1;
    }
    Host &host = *effect.host;
    GeneratedSource source(width, height, PixelDepth::U8, frames, Draw);
    Renderer renderer(host, source, RenderSettings{}, workers);

    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    std::printf("frame,resident_mb,seconds\n0,%.1f,0.0\n", ResidentMb());
    std::fflush(stdout);
    double firstWindow = 0, highest = 0;
    for (int64_t f = 0; f < frames; ++f) {
        Image out;
        if (const PF_Err err = renderer.render(f, out)) {
            std::fprintf(stderr, "pelko_soak: frame %lld failed, err %d\n", static_cast<long long>(f), err);
            return 1;
        }
        for (const std::string &v : host.takeViolations()) {
            std::fprintf(stderr, "pelko_soak: frame %lld: %s\n", static_cast<long long>(f), v.c_str());
            return 1;
        }
        if ((f + 1) % every == 0 || f + 1 == frames) {
            const double mb = ResidentMb();
            if (f + 1 == every) firstWindow = mb;
            if (f + 1 > every) highest = std::max(highest, mb);
            std::printf("%lld,%.1f,%.1f\n", static_cast<long long>(f + 1), mb, seconds());
            std::fflush(stdout);
        }
    }
    std::printf("# %lld frames of %dx%d in %.0f s; resident %.1f MB after the first %lld frames, at most %.1f MB "
                "after\n",
                static_cast<long long>(frames), width, height, seconds(), firstWindow, static_cast<long long>(every),
                highest);
    return 0;
}
