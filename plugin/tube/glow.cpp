#include "tube/glow.h"

#include <algorithm>
#include <cmath>

#include "base/fmath.h"
#include "engine/screen_hash.h"
#include "engine/simd.h"

namespace pelko {
namespace {

constexpr int kTaps = 13;  // j = -6 .. 6, a Gaussian of 2.5 taps standard deviation

struct GlowKernel {
    float weight[kTaps];
    float sum;  // accumulated in tap order
};

GlowKernel MakeKernel() {
    GlowKernel k{};
    k.sum = 0.0f;
    for (int n = 0; n < kTaps; ++n) {
        const float j = static_cast<float>(n - 6);
        k.weight[n] = ExpF(-0.08f * (j * j));
        k.sum += k.weight[n];
    }
    return k;
}

// v > 0 ? std::min(v, 1) : 0 (NaN gives 0), in masks so that it vectorises.
inline __attribute__((always_inline)) float Clamp01(float v) {
    return SelectF(v > 0.0f, SelectF(1.0f < v, 1.0f, v), 0.0f);
}

// Glow columns handled together in the horizontal pass: the phosphor reads
// stay a plain loop, the tube transfer of all their taps runs as one loop of
// fixed length that the compiler vectorises.
constexpr int kColumns = 16;

struct GlowPass {
    const float *phosphor;
    float *scratch;
    float *glow;
    int32_t lines;    // L
    int32_t samples;  // C
    int32_t gw;
    int32_t gh;
    float gain;
    float lift;
    float width;  // bloomW, tap spacing in glow cells
    GlowKernel kernel;

    // Glow row a of the scratch image: 13 taps along the phosphor line.
    void horizontal(int32_t a) const {
        const float lastLine = static_cast<float>(lines - 1);
        const float lastSample = static_cast<float>(samples - 1);
        const float o = ClampIndex(static_cast<float>(lines) * ((static_cast<float>(a) + 0.5f) / static_cast<float>(gh)) - 0.5f,
                                   lastLine);
        const int32_t r0 = static_cast<int32_t>(o);
        const int32_t r1 = std::min(r0 + 1, lines - 1);
        const float fy = o - static_cast<float>(r0);
        const float *row0 = phosphor + static_cast<size_t>(r0) * samples * 3;
        const float *row1 = phosphor + static_cast<size_t>(r1) * samples * 3;
        const float step = width / static_cast<float>(gw);
        const float samplesF = static_cast<float>(samples);
        float *out = scratch + static_cast<size_t>(a) * gw * 3;

        float light[3][kTaps][kColumns];
        for (int32_t i0 = 0; i0 < gw; i0 += kColumns) {
            // Phosphor levels at every tap of these columns (the last block
            // repeats the last column).
            for (int col = 0; col < kColumns; ++col) {
                const int32_t i = std::min(i0 + col, gw - 1);
                const float m = (static_cast<float>(i) + 0.5f) / static_cast<float>(gw);
                for (int n = 0; n < kTaps; ++n) {
                    const float X = ClampIndex((static_cast<float>(n - 6) * step + m) * samplesF - 0.5f, lastSample);
                    const int32_t c0 = static_cast<int32_t>(X);
                    const int32_t c1 = std::min(c0 + 1, samples - 1);
                    const float fx = X - static_cast<float>(c0);
                    for (int c = 0; c < 3; ++c) {
                        const float a0 = row0[3 * c0 + c];
                        const float top = a0 + (row0[3 * c1 + c] - a0) * fx;
                        const float b0 = row1[3 * c0 + c];
                        const float bottom = b0 + (row1[3 * c1 + c] - b0) * fx;
                        light[c][n][col] = top + (bottom - top) * fy;
                    }
                }
            }
            // The tube transfer, as the beam's: 0 and 1 come out exact.
            float *all = &light[0][0][0];
            for (int v = 0; v < 3 * kTaps * kColumns; ++v) all[v] = PowUnitF32(Clamp01(all[v] * gain + lift), 2.4f);
            // Sums in tap order.
            const int columns = std::min(kColumns, gw - i0);
            for (int c = 0; c < 3; ++c) {
                float sum[kColumns] = {};
                for (int n = 0; n < kTaps; ++n)
                    for (int col = 0; col < kColumns; ++col) sum[col] += light[c][n][col] * kernel.weight[n];
                for (int col = 0; col < columns; ++col) out[3 * (i0 + col) + c] = std::sqrt(sum[col] / kernel.sum);
            }
        }
    }

    // Glow row a of the glow image: 13 taps down the scratch columns, which
    // hold square roots of light.
    void vertical(int32_t a) const {
        const float lastRow = static_cast<float>(gh - 1);
        float *out = glow + static_cast<size_t>(a) * gw * 3;
        const size_t stride = static_cast<size_t>(gw) * 3;

        // Tap rows are the same for every column of the band.
        const float *rows0[kTaps];
        const float *rows1[kTaps];
        float fys[kTaps];
        for (int n = 0; n < kTaps; ++n) {
            const float Y = ClampIndex(static_cast<float>(n - 6) * width + static_cast<float>(a), lastRow);
            const int32_t j0 = static_cast<int32_t>(Y);
            const int32_t j1 = std::min(j0 + 1, gh - 1);
            rows0[n] = scratch + static_cast<size_t>(j0) * stride;
            rows1[n] = scratch + static_cast<size_t>(j1) * stride;
            fys[n] = Y - static_cast<float>(j0);
        }

        // Every value of a row (three per column) takes the same taps, so
        // the row runs as one flat array: whole runs with a fixed count,
        // which vectorise, then the rest; the same sums either way.
        const int32_t values = 3 * gw;
        int32_t v0 = 0;
        for (; v0 + kRun <= values; v0 += kRun) verticalValues(rows0, rows1, fys, v0, kRun, out);
        verticalValues(rows0, rows1, fys, v0, values - v0, out);
    }

    static constexpr int32_t kRun = 64;

    // Values v0 .. v0 + n - 1 (n <= kRun) of a glow row, each the sum of its
    // taps in tap order.
    PELKO_FMATH_INLINE void verticalValues(const float *const *rows0, const float *const *rows1, const float *fys,
                                           int32_t v0, int32_t n, float *out) const {
        float sum[kRun] = {};
        for (int t = 0; t < kTaps; ++t) {
            const float *top = rows0[t] + v0;
            const float *bottom = rows1[t] + v0;
            for (int32_t v = 0; v < n; ++v) {
                // The column is whole, so the horizontal weight is 0.
                const float s = Clamp01(top[v] + (bottom[v] - top[v]) * fys[t]);
                sum[v] += s * s * kernel.weight[t];
            }
        }
        for (int32_t v = 0; v < n; ++v) out[v0 + v] = std::sqrt(sum[v] / kernel.sum);
    }
};

// One copy of each pass per vector extension (engine/simd.h).
PELKO_PLAIN_COPY void HorizontalPlain(const GlowPass &p, int32_t a) { p.horizontal(a); }
PELKO_PLAIN_COPY void VerticalPlain(const GlowPass &p, int32_t a) { p.vertical(a); }
#if PELKO_HAS_SIMD_COPIES
PELKO_AVX2_COPY void HorizontalAvx2(const GlowPass &p, int32_t a) { p.horizontal(a); }
PELKO_AVX2_COPY void VerticalAvx2(const GlowPass &p, int32_t a) { p.vertical(a); }
PELKO_AVX512_COPY void HorizontalAvx512(const GlowPass &p, int32_t a) { p.horizontal(a); }
PELKO_AVX512_COPY void VerticalAvx512(const GlowPass &p, int32_t a) { p.vertical(a); }
#endif

}  // namespace

void buildGlow(std::vector<float> &glow, std::vector<float> &scratch, const CrtEngine &engine, const float *phosphor,
               const BandRunner &runner) {
    const int32_t gw = engine.glowWidth;
    const int32_t gh = engine.glowHeight;
    if (!(engine.control(row::bloom) > 0.0) || gw < 1 || gh < 1) {
        glow.clear();
        return;
    }
    const size_t cells = static_cast<size_t>(gw) * static_cast<size_t>(gh) * 3u;
    scratch.assign(cells, 0.0f);
    glow.assign(cells, 0.0f);

    GlowPass pass{};
    pass.phosphor = phosphor;
    pass.scratch = scratch.data();
    pass.glow = glow.data();
    pass.lines = engine.lineCount;
    pass.samples = engine.samplesPerLine;
    pass.gw = gw;
    pass.gh = gh;
    pass.gain = static_cast<float>(engine.control(row::gain));
    pass.lift = static_cast<float>(engine.control(row::lift));
    pass.width = static_cast<float>(engine.control(row::bloomW));
    pass.kernel = MakeKernel();

    void (*horizontal)(const GlowPass &, int32_t) = HorizontalPlain;
    void (*vertical)(const GlowPass &, int32_t) = VerticalPlain;
#if PELKO_HAS_SIMD_COPIES
    if (engine.simd == SimdLevel::Avx512) {
        horizontal = HorizontalAvx512;
        vertical = VerticalAvx512;
    } else if (engine.simd == SimdLevel::Avx2) {
        horizontal = HorizontalAvx2;
        vertical = VerticalAvx2;
    }
#endif
    runner(gh, [&pass, horizontal](int32_t a) { horizontal(pass, a); });
    runner(gh, [&pass, vertical](int32_t a) { vertical(pass, a); });
}

}  // namespace pelko
