// The three pixel passes of a render at 1920 x 1080 with preset 2 ("Pelko",
// 220 lines: a 220 x 450 phosphor and a 225 x 110 glow grid): one field of
// the raster, the glow, and the tube stage writing an output world.
// Serial runs measure the work; the two-thread runs show how it spreads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "base/fmath.h"
#include "engine/thumb.h"
#include "pixels/world_reader.h"
#include "signal/field_raster.h"
#include "signal/field_signal.h"
#include "tube/compositor.h"
#include "tube/glow.h"

namespace pelko {
namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

BandRunner Runner(int threads) {
    if (threads <= 1)
        return [](int32_t n, const BandJob &job) {
            for (int32_t b = 0; b < n; ++b) job(b);
        };
    return [threads](int32_t n, const BandJob &job) {
        std::atomic<int32_t> next{0};
        auto work = [&] {
            for (int32_t b = next++; b < n; b = next++) job(b);
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
        for (auto &th : pool) th.join();
    };
}

// An 8-bit host frame with gradients, edges and colour, read in place.
struct SourceFrame {
    std::vector<unsigned char> pixels = std::vector<unsigned char>(4u * kWidth * kHeight);
    SourceFrame() {
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                unsigned char *p = &pixels[4u * (static_cast<size_t>(y) * kWidth + x)];
                p[0] = 255;
                p[1] = static_cast<unsigned char>(x * 255 / kWidth);
                p[2] = static_cast<unsigned char>(((x / 64 + y / 64) % 2) ? 220 : 30);
                p[3] = static_cast<unsigned char>(128 + 127 * std::sin(0.01 * (x + 2 * y)));
            }
    }
    FloatImage image(bool linear = false) const {
        return MakeWorldImage(pixels.data(), 4 * kWidth, kWidth, kHeight, kPixelFormatArgb32, linear);
    }
};

const SourceFrame &Source() {
    static const SourceFrame frame;
    return frame;
}

// The same picture as 16-bit or float host pixels (alpha first), read in
// place.
struct WideSourceFrame {
    int32_t format;
    std::vector<unsigned char> pixels;
    explicit WideSourceFrame(int32_t format_)
        : format(format_), pixels(static_cast<size_t>(PackedPixelBytes(format_)) * kWidth * kHeight) {
        const std::vector<unsigned char> &eight = Source().pixels;
        for (size_t i = 0; i < eight.size(); ++i) {
            const float level = static_cast<float>(eight[i]) / 255.0f;
            if (format == kPixelFormatArgb128) {
                std::memcpy(&pixels[4 * i], &level, 4);
            } else {
                const uint16_t v = Quantise16(level);
                std::memcpy(&pixels[2 * i], &v, 2);
            }
        }
    }
    FloatImage image(bool linear) const {
        return MakeWorldImage(pixels.data(), PackedPixelBytes(format) * kWidth, kWidth, kHeight, format, linear);
    }
};

// The source picture at 8, 16 or 32 bits per channel.
FloatImage SourceImage(int64_t bits, bool linear) {
    static const WideSourceFrame sixteen(kPixelFormatArgb64);
    static const WideSourceFrame floats(kPixelFormatArgb128);
    if (bits == 16) return sixteen.image(linear);
    if (bits == 32) return floats.image(linear);
    return Source().image(linear);
}

// An engine mid-replay: preset 2, line records of a steady picture with the
// preset's noise, and a phosphor holding a rastered field.
CrtEngine MakeEngine() {
    CrtEngine e(PresetBlock(2), kWidth, kHeight, 1.0f, 1.0f);
    const int32_t L = e.lineCount;
    for (int32_t ln = 0; ln < L; ++ln) {
        LineRecord &r = e.lineRecords[static_cast<size_t>(ln)];
        r.hShift = 0.002f * std::sin(0.3f * static_cast<float>(ln));
        r.subcarrierPhase = 0.0f;
        r.gain = 1.0f;
        r.offset = 0.0f;
        r.sourcePos = (static_cast<float>(ln) + 0.5f) / static_cast<float>(L);
        r.outline = 0.0f;
        r.chromaGain = 1.0f;
        r.noise = static_cast<float>(e.control(row::noise));
    }
    e.grainTime = 3.7f;
    e.phosphorIndex ^= 1;
    const FloatImage image = Source().image();
    rasterField(e.phosphorWrite(), e.phosphor[e.phosphorIndex ^ 1].data(), e, image, image, 0, 0, L);
    return e;
}

void BM_RasterField(benchmark::State &state) {
    CrtEngine e = MakeEngine();
    const FloatImage image = SourceImage(state.range(2), state.range(1) != 0);
    const BandRunner runner = Runner(static_cast<int>(state.range(0)));
    int32_t field = 0;
    for (auto _ : state) {
        e.phosphorIndex ^= 1;
        RunRasterField(e.phosphorWrite(), e.phosphor[e.phosphorIndex ^ 1].data(), e, image, image, field, runner);
        field ^= 1;
        benchmark::ClobberMemory();
    }
    state.counters["lines"] = e.lineCount;
    state.counters["samples"] = e.samplesPerLine;
}
BENCHMARK(BM_RasterField)->ArgNames({"threads", "linear", "bits"})->Args({1, 0, 8})->Args({2, 0, 8})->Args({1, 1, 8})
    ->Args({1, 0, 16})->Args({1, 0, 32})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildGlow(benchmark::State &state) {
    CrtEngine e = MakeEngine();
    const BandRunner runner = Runner(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        buildGlow(e.glowImage, e.glowScratch, e, e.phosphorLatest(), runner);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildGlow)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TubePass(benchmark::State &state) {
    CrtEngine e = MakeEngine();
    if (state.range(2) != 0) {
        // The camera's scan band across the middle of the face, as in most
        // frames of the demo.
        e.bandStart = 0.3f;
        e.bandSpan = 0.4f;
    }
    buildGlow(e.glowImage, e.glowScratch, e, e.phosphorLatest(), Runner(1));
    const int64_t bits = state.range(1);  // per channel: 8, 16 or 32 (float)
    const int32_t format = bits == 32 ? kPixelFormatArgb128 : bits == 16 ? kPixelFormatArgb64 : kPixelFormatArgb32;
    const size_t pixelBytes = static_cast<size_t>(bits) / 2;
    std::vector<unsigned char> world(pixelBytes * kWidth * kHeight);
    const TubeJob job = MakeTubeJob(e, world.data(), static_cast<int32_t>(pixelBytes * kWidth), format, false);
    const BandRunner runner = Runner(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RunTube(job, runner);
        benchmark::ClobberMemory();
    }
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TubePass)->ArgNames({"threads", "bits", "band"})->Args({1, 8, 0})->Args({2, 8, 0})->Args({1, 16, 0})
    ->Args({1, 32, 0})->Args({1, 8, 1})->Args({2, 8, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// One field's signal step, glitching (drive 1, every glitch at its middle
// strength) and quiet, with and without its line records. A render steps two
// fields for every frame of its window (up to 74), serially, and needs the
// records of only the last ten, which it rasters.
void BM_FieldSignal(benchmark::State &state) {
    CrtEngine e(PresetBlock(2), kWidth, kHeight, 1.0f, 1.0f);
    const double A = static_cast<double>(state.range(0));
    if (A != 0) {
        GlitchEffect &fx = e.frameEffect;
        fx.roll = fx.syncLoss = fx.syncWander = fx.syncJitter = fx.syncDrift = 0.5;
        fx.rewindBars = fx.bend = fx.lineTear = fx.chromaUnlock = fx.agcPump = 0.5;
        fx.rollStep = 0.01;
        fx.bendSign = 1;
    }
    for (auto _ : state) {
        stepFieldSignal(e, A, A, state.range(1) != 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FieldSignal)->ArgNames({"drive", "records"})->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A glitching render makes one thumbnail per frame of its window (up to 54),
// on the render thread.
void BM_MakeThumb(benchmark::State &state) {
    const FloatImage image = SourceImage(state.range(0), false);
    for (auto _ : state) benchmark::DoNotOptimize(MakeThumb(image));
}
BENCHMARK(BM_MakeThumb)->ArgName("bits")->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// The maths functions alone, per value: ours in a loop the compiler
// vectorises, and the C library's float functions for comparison.
constexpr int kMathValues = 4096;

struct MathArgs {
    std::vector<float> in = std::vector<float>(kMathValues);
    std::vector<float> out = std::vector<float>(kMathValues);
    explicit MathArgs(float lo, float hi) {
        for (int i = 0; i < kMathValues; ++i) in[static_cast<size_t>(i)] = lo + (hi - lo) * static_cast<float>(i) / kMathValues;
    }
};

template <typename F>
void RunMath(benchmark::State &state, float lo, float hi, F f) {
    MathArgs a(lo, hi);
    for (auto _ : state) {
        const float *in = a.in.data();
        float *out = a.out.data();
        for (int i = 0; i < kMathValues; ++i) out[i] = f(in[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMathValues);
}

void BM_MathPow(benchmark::State &state) {
    if (state.range(0)) RunMath(state, 0.0f, 1.0f, [](float x) { return PowF(x, 2.4f); });
    else RunMath(state, 0.0f, 1.0f, [](float x) { return std::pow(x, 2.4f); });
}
void BM_MathExp(benchmark::State &state) {
    if (state.range(0)) RunMath(state, -20.0f, 1.0f, [](float x) { return ExpF(x); });
    else RunMath(state, -20.0f, 1.0f, [](float x) { return std::exp(x); });
}
void BM_MathSin(benchmark::State &state) {
    if (state.range(0)) RunMath(state, 0.0f, 3e5f, [](float x) { return SinF(x); });
    else RunMath(state, 0.0f, 3e5f, [](float x) { return std::sin(x); });
}
BENCHMARK(BM_MathPow)->ArgName("fmath")->Arg(0)->Arg(1);
BENCHMARK(BM_MathExp)->ArgName("fmath")->Arg(0)->Arg(1);
BENCHMARK(BM_MathSin)->ArgName("fmath")->Arg(0)->Arg(1);

}  // namespace
}  // namespace pelko
