#include "compositor.h"

#include <algorithm>
#include <vector>

#include "../engine/fmath.h"
#include "../pixels/world_reader.h"

namespace pelko {
namespace {

// All arithmetic is single precision with our own sine, cosine, exp, pow and
// floor (fmath.h), the same bits on every machine: the grain hash magnifies
// the last bit of any rounding change.

constexpr float kGamma = 1.0f / 2.2f;  // 0.45454544, the camera's encoding
constexpr float kTubePower = 2.4f;     // signal level to light
constexpr float kGlowTint[3] = {0.6f, 0.85f, 1.4f};

inline float Clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }
inline float Fract(float x) { return x - FloorF(x); }
inline float Mix(float a, float b, float s) { return a + (b - a) * s; }

// Below 0 (or NaN) gives 0, else the smaller of v and hi.
inline float ClampIndex(float v, float hi) { return v < 0.0f ? 0.0f : std::min(hi, v); }

inline float Soft(float z) {
    const float c = Clamp01(z);
    return c * c * (3.0f - 2.0f * c);
}

// What depends only on the row.
struct RowGeometry {
    float ny;   // vertical position on the tube, +1/zoom at the top edge of the frame
    float nySq;
    float kx;   // horizontal scale, hsize * zoom
    float widthF;
    float yPix;  // row centre in full-resolution pixels, upward from the bottom
};

inline RowGeometry MakeRowGeometry(const CrtEngine &e, const TubeConstants &k, int32_t y) {
    RowGeometry g{};
    const float heightF = static_cast<float>(e.outHeight);
    g.ny = (2.0f * (1.0f - (static_cast<float>(y) + 0.5f) / heightF) - 1.0f) / k.zoom;
    g.nySq = g.ny * g.ny;
    g.kx = k.hsize * k.zoom;
    g.widthF = static_cast<float>(e.outWidth);
    g.yPix = (static_cast<float>(e.outHeight - 1 - y) + 0.5f) * e.pixelScaleY;
    return g;
}

inline FacePoint FaceAt(const TubeConstants &k, const RowGeometry &g, int32_t x) {
    const float nx = (2.0f * (static_cast<float>(x) + 0.5f) / g.widthF - 1.0f) / g.kx;
    FacePoint p{};
    // Curvature from the uncurved positions: straight sides bow outward.
    p.cx = nx * (1.0f + k.curve * g.nySq);
    p.cy = g.ny * (1.0f + k.curve * (nx * nx));
    p.u = 0.5f * p.cx + 0.5f;
    p.v = 0.5f * p.cy + 0.5f;
    return p;
}

// Black and saturated phosphor are common and need no power.
inline float LineLight(float s, const TubeConstants &k) {
    const float c = Clamp01(s * k.gain + k.lift);
    return (c == 0.0f || c == 1.0f) ? c : PowF(c, kTubePower);
}

inline void SampleLine(const CrtEngine &e, const TubeConstants &k, float u, int32_t line, float rgb[3]) {
    const int32_t L = e.lineCount;
    const int32_t C = e.samplesPerLine;
    line = std::max(std::min(line, L - 1), 0);
    const float *row = e.phosphor[e.phosphorIndex].data() + static_cast<size_t>(L - 1 - line) * C * 3;
    const float lastSample = static_cast<float>(C - 1);
    const float X = static_cast<float>(C) * u - 0.5f;
    const float positions[3] = {X, X, X + k.conv};  // convergence moves the blue gun
    for (int c = 0; c < 3; ++c) {
        const float xc = ClampIndex(positions[c], lastSample);
        const int32_t i0 = static_cast<int32_t>(xc);
        const int32_t i1 = std::min(i0 + 1, C - 1);
        const float p0 = row[3 * i0 + c];
        const float s = p0 + (row[3 * i1 + c] - p0) * (xc - static_cast<float>(i0));
        rgb[c] = LineLight(s, k);
    }
}

inline void BandGains(const TubeConstants &k, float u, float v, float xPix, float yPix, float g[3]) {
    if (k.bandSpan >= 1.5f) {
        g[0] = g[1] = g[2] = 1.0f;
        return;
    }
    const float p = k.bandStart;
    const float w = k.bandSpan;
    // Distance below the band's start from the top of the face, wrapping around.
    const float tau = Fract((1.0f - v) - p);
    const float e = w - 0.03f;
    const float s1 = Clamp01((tau - e) / (w - e));
    const float s2 = Clamp01(tau / 0.012f);
    const float K = (1.0f - Soft(s1)) * Soft(s2);
    const float N = 0.5f * SinF(5.0f * v + 9.0f * u + 2.0f * SinF(6.0f * p + 7.0f * v)) + 0.5f;
    const float R = 0.4f * SinF(4.0f * u - 6.0f * v + 9.0f * p) + 0.8f;
    const float M = 1.0f + 0.6f * k.moire * SinF(0.83f * xPix + 1.9f * yPix);
    const float outside = 1.0f - 0.7f * k.sliceGlow;
    const float inside = 1.0f + 1.5f * k.sliceGlow;
    const float h[3] = {Mix(0.92f, 0.74f, N), Mix(0.8f, 1.0f, N), Mix(1.28f, 1.06f, N)};
    for (int c = 0; c < 3; ++c) {
        const float base = ((h[c] * R - 1.0f) * k.sliceGlow + 1.0f) * outside * M;
        g[c] = base + (inside - base) * K;
    }
}

inline void TubeLight(const CrtEngine &e, const TubeConstants &k, float u, float v, int32_t line, float f, float xPix,
                      float edge, const float gains[3], float out[3]) {
    float a[3];
    float b[3];
    SampleLine(e, k, u, line, a);
    SampleLine(e, k, u, line + 1, b);
    for (int c = 0; c < 3; ++c) {
        a[c] *= gains[c];
        b[c] *= gains[c];
    }
    // Brighter lines get a larger spot.
    const float sigmaA = ((a[0] + a[1] + a[2]) * 0.6f * 0.333f + 0.55f) * k.beam;
    const float sigmaB = ((b[0] + b[1] + b[2]) * 0.6f * 0.333f + 0.55f) * k.beam;
    const float g = 1.0f - f;
    // Without scan-line structure the spot does not contribute.
    const bool spotShows = k.scan != 0.0f;
    const float wA = spotShows ? ExpF(-(f * f) / (2.0f * (sigmaA * sigmaA))) : 0.0f;
    const float wB = spotShows ? ExpF(-(g * g) / (2.0f * (sigmaB * sigmaB))) : 0.0f;

    const float phi = 6.2832f * xPix / k.pitch;
    float stripe[3] = {1.0f, 1.0f, 1.0f};
    if (k.mask != 0.0f) {
        for (int c = 0; c < 3; ++c)
            stripe[c] = (1.0f - (0.5f * CosF(phi + k.stripePhase[c]) + 0.5f) * k.mask) / k.stripeNorm;
    }

    float glow[3] = {0.0f, 0.0f, 0.0f};
    if (!e.glowImage.empty()) {
        const int32_t gw = e.glowWidth;
        const int32_t gh = e.glowHeight;
        const float gx = ClampIndex(static_cast<float>(gw) * u - 0.5f, static_cast<float>(gw - 1));
        const float gy = ClampIndex(static_cast<float>(gh) * (1.0f - v) - 0.5f, static_cast<float>(gh - 1));
        const int32_t i0 = static_cast<int32_t>(gx);
        const int32_t j0 = static_cast<int32_t>(gy);
        const int32_t i1 = std::min(i0 + 1, gw - 1);
        const int32_t j1 = std::min(j0 + 1, gh - 1);
        const float fx = gx - static_cast<float>(i0);
        const float fy = gy - static_cast<float>(j0);
        const float *row0 = e.glowImage.data() + static_cast<size_t>(j0) * gw * 3;
        const float *row1 = e.glowImage.data() + static_cast<size_t>(j1) * gw * 3;
        const float glowEdge = GlowEdge(u, v);
        for (int c = 0; c < 3; ++c) {
            const float t0 = row0[3 * i0 + c] + (row0[3 * i1 + c] - row0[3 * i0 + c]) * fx;
            const float t1 = row1[3 * i0 + c] + (row1[3 * i1 + c] - row1[3 * i0 + c]) * fx;
            const float s = t0 + (t1 - t0) * fy;
            // The glow image holds square roots of light.
            glow[c] = s * s * kGlowTint[c] * k.bloom * glowEdge;
        }
    }

    for (int c = 0; c < 3; ++c) {
        const float lin = a[c] + (b[c] - a[c]) * f;
        const float spot = 1.15f * (a[c] * wA + b[c] * wB);
        const float beam = lin + k.scan * (spot - lin);
        out[c] = stripe[c] * beam * edge + glow[c];
    }
}

inline void Camera(const TubeConstants &k, const float T[3], float cx, float cy, float f, float xPix, float yPix,
                   float out[3]) {
    const float Y = 0.6f * T[1] + 0.3f * T[0] + 0.1f * T[2];
    const float V = 1.0f - (cx * cx + cy * cy) * k.vig * 0.55f;
    const float g = 1.0f - f;
    // 1 on a scan line, lowest halfway between two.
    float keep = 1.0f;
    if (k.lineKeep != 0.0f) {
        const float peak = std::max(ExpF(-9.0f * (g * g)), ExpF(-9.0f * (f * f)));
        keep = 1.0f - (1.0f - peak) * k.lineKeep;
    }
    float grain = 0.0f;
    if (k.grain != 0.0f) {
        const float t = k.grainTime;
        const float n = Fract(43758.547f * SinF((t + yPix) * 78.233f + (t + xPix) * 12.9898f));
        grain = (n - 0.5f) * k.grain;
    }
    for (int c = 0; c < 3; ++c) {
        const float x = (T[c] + (Y - T[c]) * k.bleed) * k.tint[c] * V;
        const float e = std::max(1.0f - ExpF(-x * k.exposure), 0.0f);
        const float encoded = e == 0.0f ? 0.0f : PowF(e, kGamma);
        out[c] = Clamp01(encoded * k.whiteScale * keep + k.blackFloor[c] + grain);
    }
}

}  // namespace

TubeConstants MakeTubeConstants(const CrtEngine &e) {
    auto f = [&e](int r) { return static_cast<float>(e.control(r)); };
    TubeConstants k{};
    k.exposure = f(row::exp);
    k.zoom = f(row::zoom);
    k.hsize = f(row::hsize);
    k.curve = f(row::curve);
    k.gain = f(row::gain);
    k.lift = f(row::lift);
    k.scan = f(row::scan);
    k.beam = f(row::beam);
    k.mask = f(row::mask);
    k.maskC = f(row::maskC);
    k.pitch = f(row::pitch);
    k.conv = f(row::conv);
    k.bloom = f(row::bloom);
    k.bleed = f(row::bleed);
    k.cool = f(row::cool);
    k.black = f(row::black);
    k.vig = f(row::vig);
    k.sliceGlow = f(row::sliceGlow);
    k.moire = f(row::moire);
    k.teal = f(row::teal);
    k.lineKeep = f(row::lineKeep);
    k.grain = f(row::grain);
    k.bandStart = e.bandStart;
    k.bandSpan = e.bandSpan;
    k.grainTime = e.grainTime;

    k.tint[0] = Mix(1.0f, 0.62f, k.cool);
    k.tint[1] = Mix(1.0f, 1.0f, k.cool);
    k.tint[2] = Mix(1.0f, 1.45f, k.cool);
    k.blackFloor[0] = k.black * Mix(1.04f, 0.35f, k.teal);
    k.blackFloor[1] = k.black * Mix(1.0f, 0.9f, k.teal);
    k.blackFloor[2] = k.black * Mix(0.96f, 1.2f, k.teal);
    k.whiteScale = 0.97f - k.black;
    k.stripeNorm = 1.0f - 0.5f * k.mask;
    k.stripePhase[0] = 0.0f * k.maskC;
    k.stripePhase[1] = 2.094f * k.maskC;
    k.stripePhase[2] = 4.189f * k.maskC;
    return k;
}

float SoftEdge(float z) { return Soft(z); }

FacePoint FacePosition(const CrtEngine &engine, const TubeConstants &k, int32_t x, int32_t y) {
    return FaceAt(k, MakeRowGeometry(engine, k, y), x);
}

float FaceEdge(float u, float v) {
    return Soft(u / 0.004f) * Soft((1.0f - u) / 0.004f) * Soft(v / 0.004f) * Soft((1.0f - v) / 0.004f);
}

float GlowEdge(float u, float v) {
    return Soft((u + 0.025f) / 0.035f) * Soft((1.0f - u + 0.025f) / 0.035f) * Soft((v + 0.025f) / 0.035f) *
           Soft((1.0f - v + 0.025f) / 0.035f);
}

void samplePhosphorLine(const CrtEngine &engine, const TubeConstants &k, float u, int32_t line, float rgb[3]) {
    SampleLine(engine, k, u, line, rgb);
}

void ScanBandGains(const TubeConstants &k, float u, float v, float xPix, float yPix, float gains[3]) {
    BandGains(k, u, v, xPix, yPix, gains);
}

void tubePixel(const CrtEngine &engine, const TubeConstants &k, float u, float v, int32_t line, float f, float xPix,
               float edge, const float gains[3], float rgb[3]) {
    TubeLight(engine, k, u, v, line, f, xPix, edge, gains, rgb);
}

void CameraResponse(const TubeConstants &k, const float tube[3], float cx, float cy, float f, float xPix, float yPix,
                    float out[3]) {
    Camera(k, tube, cx, cy, f, xPix, yPix, out);
}

void composeRow(const CrtEngine &engine, int32_t y, float *rgb) {
    const int32_t W = engine.outWidth;
    if (W < 1) return;
    const TubeConstants k = MakeTubeConstants(engine);
    const RowGeometry g = MakeRowGeometry(engine, k, y);
    const float linesF = static_cast<float>(engine.lineCount);
    // Lines beyond [-1, L - 1] read the same clamped lines; keeps the index finite.
    const float lowestLine = -2.0f;
    const float highestLine = static_cast<float>(engine.lineCount);

    for (int32_t x = 0; x < W; ++x, rgb += 3) {
        const float xPix = (static_cast<float>(x) + 0.5f) * engine.pixelScaleX;
        const FacePoint p = FaceAt(k, g, x);
        const float edge = FaceEdge(p.u, p.v);
        // The scan line just below the point, counted upward from the bottom.
        const float q = linesF * p.v - 0.5f;
        const float kf = FloorF(q);
        const float f = q - kf;
        const int32_t line = static_cast<int32_t>(kf > lowestLine ? std::min(kf, highestLine) : lowestLine);

        float gains[3];
        BandGains(k, p.u, p.v, xPix, g.yPix, gains);
        float tube[3];
        TubeLight(engine, k, p.u, p.v, line, f, xPix, edge, gains, tube);
        Camera(k, tube, p.cx, p.cy, f, xPix, g.yPix, rgb);
    }
}

int32_t TubeBandCount(int32_t height) { return std::min(height, 256); }

void RunTubeBand(const TubeJob &job, int32_t band) {
    if (job.engine == nullptr || job.bands <= 0 || band < 0 || band >= job.bands) return;
    const int32_t rowBegin = BandRowBegin(band, job.bands, job.height);
    const int32_t rowEnd = BandRowBegin(band + 1, job.bands, job.height);
    if (job.width < 1 || rowBegin >= rowEnd) return;

    // composeRow fills the engine's output width; the buffer covers both in
    // case a caller's world and engine disagree.
    const int32_t bufferWidth = std::max(job.width, job.engine->outWidth);
    std::vector<float> row(3 * static_cast<size_t>(bufferWidth), 0.0f);
    const size_t values = 3 * static_cast<size_t>(job.width);
    auto *base = static_cast<unsigned char *>(job.base);
    for (int32_t y = rowBegin; y < rowEnd; ++y) {
        composeRow(*job.engine, y, row.data());
        if (job.linearWorkingSpace) {
            for (size_t i = 0; i < values; ++i) row[i] = PowF(row[i], kTubePower);
        }
        PackRow(row.data(), job.width, job.pixelFormat, base + static_cast<int64_t>(y) * job.rowBytes);
    }
}

void RunTube(const TubeJob &job, const BandRunner &runner) {
    runner(job.bands, [&job](int32_t b) { RunTubeBand(job, b); });
}

}  // namespace pelko
