#include "tube/compositor.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/fmath.h"
#include "engine/screen_hash.h"
#include "engine/simd.h"
#include "pixels/world_reader.h"

#if PELKO_HAS_SIMD_COPIES
#include <immintrin.h>
#endif

namespace pelko {
namespace {

// All arithmetic is single precision with our own sine, cosine, exp, pow and
// floor (fmath.h), the same bits on every machine. The light goes through the
// single-precision ExpNonPositiveF32 and PowUnitF32 (a pixel needs about fifteen), the
// scan band's smooth patterns through SinF32; the grain hash keeps SinF,
// whose last bit the hash magnifies.

constexpr float kGamma = 1.0f / 2.2f;  // 0.45454544, the camera's encoding
constexpr float kTubePower = 2.4f;     // signal level to light
constexpr float kGlowTint[3] = {0.6f, 0.85f, 1.4f};

// Forced inline: the staged loops of composeRow only vectorise with the
// bodies of what they call in them.
#define PELKO_PIXEL_INLINE inline __attribute__((always_inline))

// v > 0 ? std::min(v, 1) : 0 (NaN gives 0), in masks.
PELKO_PIXEL_INLINE float Clamp01(float v) { return SelectF(v > 0.0f, SelectF(1.0f < v, 1.0f, v), 0.0f); }
template <SimdLevel kLevel = SimdLevel::Plain>
PELKO_PIXEL_INLINE float Fract(float x) { return x - FloorAt<kLevel>(x); }
PELKO_PIXEL_INLINE float Mix(float a, float b, float s) { return a + (b - a) * s; }

PELKO_PIXEL_INLINE float Soft(float z) {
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

PELKO_PIXEL_INLINE FacePoint FaceAt(const TubeConstants &k, const RowGeometry &g, int32_t x) {
    const float nx = (2.0f * (static_cast<float>(x) + 0.5f) / g.widthF - 1.0f) / g.kx;
    FacePoint p{};
    // Curvature from the uncurved positions: straight sides bow outward.
    p.cx = nx * (1.0f + k.curve * g.nySq);
    p.cy = g.ny * (1.0f + k.curve * (nx * nx));
    p.u = 0.5f * p.cx + 0.5f;
    p.v = 0.5f * p.cy + 0.5f;
    return p;
}

PELKO_PIXEL_INLINE float FaceEdgeAt(float u, float v) {
    return Soft(u / 0.004f) * Soft((1.0f - u) / 0.004f) * Soft(v / 0.004f) * Soft((1.0f - v) / 0.004f);
}

PELKO_PIXEL_INLINE float GlowEdgeAt(float u, float v) {
    return Soft((u + 0.025f) / 0.035f) * Soft((1.0f - u + 0.025f) / 0.035f) * Soft((v + 0.025f) / 0.035f) *
           Soft((1.0f - v + 0.025f) / 0.035f);
}

// Where every factor of FaceEdgeAt and GlowEdgeAt is exactly 1 (each Soft
// argument, a rounded quotient by the rim width, is at least 1 when its
// numerator is at least the width), and so are both products. Most blocks
// of a frame lie wholly inside and skip their eight divisions.
PELKO_PIXEL_INLINE bool InsideBothRims(float u, float v) {
    const bool face = (u >= 0.004f) & (1.0f - u >= 0.004f) & (v >= 0.004f) & (1.0f - v >= 0.004f);
    const bool glow = (u + 0.025f >= 0.035f) & (1.0f - u + 0.025f >= 0.035f) & (v + 0.025f >= 0.035f) &
                      (1.0f - v + 0.025f >= 0.035f);
    return face & glow;
}

// The pieces of the per-pixel formulas, shared by the one-pixel functions
// below and by the staged row in composeRow, so both give the same bits.

PELKO_PIXEL_INLINE float LineLight(float s, const TubeConstants &k) {
    return PowUnitF32(Clamp01(s * k.gain + k.lift), kTubePower);  // 0 and 1 come out exact
}

// Phosphor levels of one line at u, per channel, before the tube transfer.
inline void SampleLevels(const CrtEngine &e, const TubeConstants &k, float u, int32_t line, float s[3]) {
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
        s[c] = p0 + (row[3 * i1 + c] - p0) * (xc - static_cast<float>(i0));
    }
}

inline void SampleLine(const CrtEngine &e, const TubeConstants &k, float u, int32_t line, float rgb[3]) {
    SampleLevels(e, k, u, line, rgb);
    for (int c = 0; c < 3; ++c) rgb[c] = LineLight(rgb[c], k);
}

// The gains while a scan band is present (bandSpan < 1.5).
template <SimdLevel kLevel = SimdLevel::Plain>
PELKO_PIXEL_INLINE void BandGainsInBand(const TubeConstants &k, float u, float v, float xPix, float yPix,
                                        float &gR, float &gG, float &gB) {
    const float p = k.bandStart;
    const float w = k.bandSpan;
    // Distance below the band's start from the top of the face, wrapping around.
    const float tau = Fract<kLevel>((1.0f - v) - p);
    const float e = w - 0.03f;
    const float s1 = Clamp01((tau - e) / (w - e));
    const float s2 = Clamp01(tau / 0.012f);
    const float K = (1.0f - Soft(s1)) * Soft(s2);
    const float N = 0.5f * SinF32(5.0f * v + 9.0f * u + 2.0f * SinF32(6.0f * p + 7.0f * v)) + 0.5f;
    const float R = 0.4f * SinF32(4.0f * u - 6.0f * v + 9.0f * p) + 0.8f;
    const float M = 1.0f + 0.6f * k.moire * SinF32(0.83f * xPix + 1.9f * yPix);
    const float outside = 1.0f - 0.7f * k.sliceGlow;
    const float inside = 1.0f + 1.5f * k.sliceGlow;
    const float baseR = ((Mix(0.92f, 0.74f, N) * R - 1.0f) * k.sliceGlow + 1.0f) * outside * M;
    const float baseG = ((Mix(0.8f, 1.0f, N) * R - 1.0f) * k.sliceGlow + 1.0f) * outside * M;
    const float baseB = ((Mix(1.28f, 1.06f, N) * R - 1.0f) * k.sliceGlow + 1.0f) * outside * M;
    gR = baseR + (inside - baseR) * K;
    gG = baseG + (inside - baseG) * K;
    gB = baseB + (inside - baseB) * K;
}

inline void BandGains(const TubeConstants &k, float u, float v, float xPix, float yPix, float g[3]) {
    if (k.bandSpan >= 1.5f) {
        g[0] = g[1] = g[2] = 1.0f;
        return;
    }
    BandGainsInBand(k, u, v, xPix, yPix, g[0], g[1], g[2]);
}

// Beam spot size of a line from its three (gained) lights: brighter lines get
// a larger spot.
PELKO_PIXEL_INLINE float SpotSize(float r, float g, float b, const TubeConstants &k) {
    return ((r + g + b) * 0.6f * 0.333f + 0.55f) * k.beam;
}

// Weight of a line's spot at distance d (in lines) from it.
PELKO_PIXEL_INLINE float SpotWeight(float d, float sigma) {
    return ExpNonPositiveF32(-(d * d) / (2.0f * (sigma * sigma)));
}

PELKO_PIXEL_INLINE float Stripe(float phi, int c, const TubeConstants &k) {
    return (1.0f - (0.5f * CosF(phi + k.stripePhase[c]) + 0.5f) * k.mask) / k.stripeNorm;
}

PELKO_PIXEL_INLINE float StripeAngle(float xPix, const TubeConstants &k) { return 6.2832f * xPix / k.pitch; }

// Where the glow grid is read for (u, v): the bilinear corners and weights.
struct GlowTap {
    int32_t i0, i1, j0, j1;
    float fx, fy;
};

PELKO_PIXEL_INLINE GlowTap GlowTapAt(const CrtEngine &e, float u, float v) {
    const int32_t gw = e.glowWidth;
    const int32_t gh = e.glowHeight;
    const float gx = ClampIndex(static_cast<float>(gw) * u - 0.5f, static_cast<float>(gw - 1));
    const float gy = ClampIndex(static_cast<float>(gh) * (1.0f - v) - 0.5f, static_cast<float>(gh - 1));
    GlowTap t;
    t.i0 = static_cast<int32_t>(gx);
    t.j0 = static_cast<int32_t>(gy);
    t.i1 = std::min(t.i0 + 1, gw - 1);
    t.j1 = std::min(t.j0 + 1, gh - 1);
    t.fx = gx - static_cast<float>(t.i0);
    t.fy = gy - static_cast<float>(t.j0);
    return t;
}

// The bilinear sample of channel c: a square root of light.
PELKO_PIXEL_INLINE float GlowSample(const CrtEngine &e, const GlowTap &t, int c) {
    const size_t stride = static_cast<size_t>(e.glowWidth) * 3;
    const float *row0 = e.glowImage.data() + static_cast<size_t>(t.j0) * stride;
    const float *row1 = e.glowImage.data() + static_cast<size_t>(t.j1) * stride;
    const float t0 = row0[3 * t.i0 + c] + (row0[3 * t.i1 + c] - row0[3 * t.i0 + c]) * t.fx;
    const float t1 = row1[3 * t.i0 + c] + (row1[3 * t.i1 + c] - row1[3 * t.i0 + c]) * t.fx;
    return t0 + (t1 - t0) * t.fy;
}

// Squared back to light, tinted, scaled and faded at the glow's edge.
PELKO_PIXEL_INLINE float GlowLight(float sample, int c, float glowEdge, const TubeConstants &k) {
    return sample * sample * kGlowTint[c] * k.bloom * glowEdge;
}

// The glow at (u, v). Only with a glow image.
inline void GlowAt(const CrtEngine &e, const TubeConstants &k, float u, float v, float glow[3]) {
    const GlowTap t = GlowTapAt(e, u, v);
    const float glowEdge = GlowEdgeAt(u, v);
    for (int c = 0; c < 3; ++c) glow[c] = GlowLight(GlowSample(e, t, c), c, glowEdge, k);
}

// Beam light between the two lines (a on line k, b on k + 1, f toward b),
// through the stripes and the face edge, plus the glow.
PELKO_PIXEL_INLINE float TubeChannel(float a, float b, float f, float wA, float wB, float stripe, float edge,
                                     float glow, const TubeConstants &k) {
    const float lin = a + (b - a) * f;
    const float spot = 1.15f * (a * wA + b * wB);
    const float beam = lin + k.scan * (spot - lin);
    return stripe * beam * edge + glow;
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
    const float sigmaA = SpotSize(a[0], a[1], a[2], k);
    const float sigmaB = SpotSize(b[0], b[1], b[2], k);
    // Without scan-line structure the spot does not contribute.
    const bool spotShows = k.scan != 0.0f;
    const float wA = spotShows ? SpotWeight(f, sigmaA) : 0.0f;
    const float wB = spotShows ? SpotWeight(1.0f - f, sigmaB) : 0.0f;

    const float phi = StripeAngle(xPix, k);
    float stripe[3] = {1.0f, 1.0f, 1.0f};
    if (k.mask != 0.0f) {
        for (int c = 0; c < 3; ++c) stripe[c] = Stripe(phi, c, k);
    }

    float glow[3] = {0.0f, 0.0f, 0.0f};
    if (!e.glowImage.empty()) GlowAt(e, k, u, v, glow);

    for (int c = 0; c < 3; ++c) out[c] = TubeChannel(a[c], b[c], f, wA, wB, stripe[c], edge, glow[c], k);
}

// Lines in whites: 1 on a scan line, lowest halfway between two. Only with
// lineKeep != 0.
PELKO_PIXEL_INLINE float LineKeep(float f, const TubeConstants &k) {
    const float g = 1.0f - f;
    const float nearK1 = ExpNonPositiveF32(-9.0f * (g * g));
    const float nearK = ExpNonPositiveF32(-9.0f * (f * f));
    const float peak = SelectF(nearK1 < nearK, nearK, nearK1);  // std::max
    return 1.0f - (1.0f - peak) * k.lineKeep;
}

// One grain value per pixel, shared by the channels. Only with grain != 0.
template <SimdLevel kLevel = SimdLevel::Plain>
PELKO_PIXEL_INLINE float Grain(float xPix, float yPix, const TubeConstants &k) {
    const float t = k.grainTime;
    const float n = SineHash<kLevel>((t + yPix) * 78.233f + (t + xPix) * 12.9898f);
    return (n - 0.5f) * k.grain;
}

PELKO_PIXEL_INLINE float Luma(float r, float g, float b) { return 0.6f * g + 0.3f * r + 0.1f * b; }

PELKO_PIXEL_INLINE float Vignette(float cx, float cy, const TubeConstants &k) {
    return 1.0f - (cx * cx + cy * cy) * k.vig * 0.55f;
}

// Bleed, tint, vignette, exposure, gamma, white scale, lines in whites, black
// floor and grain of one channel.
PELKO_PIXEL_INLINE float CameraChannel(float T, float Y, float V, float keep, float grain, int c,
                                       const TubeConstants &k) {
    const float x = (T + (Y - T) * k.bleed) * k.tint[c] * V;
    // Negative light (a vignette below 0 in the far corners) exposes to 0.
    const float a = -x * k.exposure;
    const float e = 1.0f - ExpNonPositiveF32(SelectF(a < 0.0f, a, 0.0f));
    const float encoded = PowUnitF32(e, kGamma);  // 0 comes out exact
    return Clamp01(encoded * k.whiteScale * keep + k.blackFloor[c] + grain);
}

inline void Camera(const TubeConstants &k, const float T[3], float cx, float cy, float f, float xPix, float yPix,
                   float out[3]) {
    const float Y = Luma(T[0], T[1], T[2]);
    const float V = Vignette(cx, cy, k);
    const float keep = k.lineKeep != 0.0f ? LineKeep(f, k) : 1.0f;
    const float grain = k.grain != 0.0f ? Grain(xPix, yPix, k) : 0.0f;
    for (int c = 0; c < 3; ++c) out[c] = CameraChannel(T[c], Y, V, keep, grain, c, k);
}

// composeRow works through a row in blocks of this many pixels, each in
// stages over small arrays: the fixed trip count lets the compiler vectorise
// the maths of a stage with SSE2 (four pixels at a time), while the reads of
// the phosphor and glow grids stay in plain loops. The last block of a row is
// computed in full from clamped positions and only its pixels inside the row
// are stored.
constexpr int kBlock = 64;

struct RowBlock {
    float xPix[kBlock];
    float cx[kBlock], cy[kBlock], u[kBlock], v[kBlock];
    float edge[kBlock];  // only on the rim; 1 inside
    float f[kBlock];
    int32_t line[kBlock];
    // Where lines k and k + 1 are read: their rows' first values, and per
    // gun the two sample columns (as value offsets) and the fraction between
    // them. Red and green share theirs; convergence moves blue's.
    int32_t rowA[kBlock], rowB[kBlock];
    int32_t col0[2][kBlock], col1[2][kBlock];
    float frac[2][kBlock];
    float a0[3][kBlock], a1[3][kBlock], b0[3][kBlock], b1[3][kBlock];  // the values at those columns
    float a[3][kBlock];  // phosphor level, then light, of line k
    float b[3][kBlock];  // the same for line k + 1
    float gain[3][kBlock];  // only with a scan band; 1 without
    float wA[kBlock], wB[kBlock];
    float stripe[3][kBlock];  // only with stripes; 1 without
    int32_t glowI0[kBlock], glowI1[kBlock], glowJ0[kBlock], glowJ1[kBlock];  // value offsets
    float glowFx[kBlock], glowFy[kBlock];
    float glow00[3][kBlock], glow10[3][kBlock], glow01[3][kBlock], glow11[3][kBlock];
    float glowEdge[kBlock];
    float glow[3][kBlock];  // glow sample, then light
    float tube[3][kBlock];
    float keep[kBlock];  // only with lines in whites; 1 without
    float grain[kBlock];
    float out[3][kBlock];
};

// The AVX-512 copy reads the grids sixteen pixels at a time where it can:
// neighbouring pixels read the same two grid rows at columns close to each
// other (a grid column spans several pixels), so two loads per row and one
// permute per value replace a load per value. The AVX2 copy does the same
// for eight pixels over a window of sixteen values (two permutes and a blend
// per value). The values are the same, so are the bits. A group whose rows
// differ or whose columns lie too far apart (a small picture over a fine
// grid) takes the plain loads.
constexpr int kGroup = 16;
constexpr int kGroup8 = 8;

#if PELKO_HAS_SIMD_COPIES

// count (1 to 32) consecutive values from p in two registers, zero beyond;
// the masked-off lanes are not read, so nothing past the grid's end is.
PELKO_AVX512_INLINE void LoadWindow(const float *p, int32_t count, __m512 &lo, __m512 &hi) {
    const uint32_t mask = count >= 32 ? ~uint32_t{0} : (uint32_t{1} << count) - 1u;
    lo = _mm512_maskz_loadu_ps(static_cast<__mmask16>(mask), p);
    hi = _mm512_maskz_loadu_ps(static_cast<__mmask16>(mask >> 16), p + 16);
}

// The least or the greatest of 8 values (of 16, folded into 256 bits first:
// GCC 12's 512-bit reductions warn of an undefined register they start from).
PELKO_AVX2_INLINE int32_t Reduce(__m256i v, bool greatest) {
    __m128i x = _mm256_castsi256_si128(v);
    const __m128i h = _mm256_extracti128_si256(v, 1);
    x = greatest ? _mm_max_epi32(x, h) : _mm_min_epi32(x, h);
    const __m128i s1 = _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
    x = greatest ? _mm_max_epi32(x, s1) : _mm_min_epi32(x, s1);
    const __m128i s2 = _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
    x = greatest ? _mm_max_epi32(x, s2) : _mm_min_epi32(x, s2);
    return _mm_cvtsi128_si32(x);
}

PELKO_AVX2_INLINE __m256i Half(const int32_t *p, int32_t shift) {
    return _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), _mm256_set1_epi32(shift));
}

// The least of a[0 .. 15] and b[0 .. 15]; the greatest of a[n] + aShift and b[n] + bShift.
PELKO_AVX512_INLINE int32_t Least(const int32_t *a, const int32_t *b) {
    const __m256i m = _mm256_min_epi32(_mm256_min_epi32(Half(a, 0), Half(a + 8, 0)),
                                       _mm256_min_epi32(Half(b, 0), Half(b + 8, 0)));
    return Reduce(m, false);
}
PELKO_AVX512_INLINE int32_t Greatest(const int32_t *a, int32_t aShift, const int32_t *b, int32_t bShift) {
    const __m256i m = _mm256_max_epi32(_mm256_max_epi32(Half(a, aShift), Half(a + 8, aShift)),
                                       _mm256_max_epi32(Half(b, bShift), Half(b + 8, bShift)));
    return Reduce(m, true);
}

PELKO_AVX512_INLINE bool SameInGroup(const int32_t *v) {
    return _mm512_cmpneq_epi32_mask(_mm512_loadu_si512(v), _mm512_set1_epi32(v[0])) == 0;
}

// Values at offsets o + shift (o as loaded from offsets) of a window starting at first.
PELKO_AVX512_INLINE void Pick(__m512 lo, __m512 hi, const int32_t *offsets, int32_t first, int32_t shift,
                              float *out) {
    const __m512i at = _mm512_sub_epi32(_mm512_loadu_si512(offsets), _mm512_set1_epi32(first - shift));
    _mm512_storeu_ps(out, _mm512_permutex2var_ps(lo, at, hi));
}

PELKO_AVX512_TARGET bool LevelGroupByPermute(const float *phosphor, RowBlock &s, int g) {
    if (!SameInGroup(s.rowA + g) || !SameInGroup(s.rowB + g)) return false;
    const int32_t first = Least(s.col0[0] + g, s.col0[1] + g);
    // Red and green read their columns + 0 and + 1, blue + 2.
    const int32_t count = Greatest(s.col1[0] + g, 1, s.col1[1] + g, 2) + 1 - first;
    if (count > 32) return false;
    __m512 aLo, aHi, bLo, bHi;
    LoadWindow(phosphor + s.rowA[g] + first, count, aLo, aHi);
    LoadWindow(phosphor + s.rowB[g] + first, count, bLo, bHi);
    for (int c = 0; c < 3; ++c) {
        const int gun = c == 2 ? 1 : 0;
        Pick(aLo, aHi, s.col0[gun] + g, first, c, s.a0[c] + g);
        Pick(aLo, aHi, s.col1[gun] + g, first, c, s.a1[c] + g);
        Pick(bLo, bHi, s.col0[gun] + g, first, c, s.b0[c] + g);
        Pick(bLo, bHi, s.col1[gun] + g, first, c, s.b1[c] + g);
    }
    return true;
}

PELKO_AVX512_TARGET bool GlowGroupByPermute(const float *image, RowBlock &s, int g) {
    if (!SameInGroup(s.glowJ0 + g) || !SameInGroup(s.glowJ1 + g)) return false;
    const int32_t first = Least(s.glowI0 + g, s.glowI0 + g);  // one array: given twice
    const int32_t count = Greatest(s.glowI1 + g, 2, s.glowI1 + g, 2) + 1 - first;
    if (count > 32) return false;
    __m512 lo0, hi0, lo1, hi1;
    LoadWindow(image + s.glowJ0[g] + first, count, lo0, hi0);
    LoadWindow(image + s.glowJ1[g] + first, count, lo1, hi1);
    for (int c = 0; c < 3; ++c) {
        Pick(lo0, hi0, s.glowI0 + g, first, c, s.glow00[c] + g);
        Pick(lo0, hi0, s.glowI1 + g, first, c, s.glow10[c] + g);
        Pick(lo1, hi1, s.glowI0 + g, first, c, s.glow01[c] + g);
        Pick(lo1, hi1, s.glowI1 + g, first, c, s.glow11[c] + g);
    }
    return true;
}

// count (1 to 16) consecutive values from p in two registers, zero beyond;
// the masked-off lanes are not read.
PELKO_AVX2_INLINE void LoadWindow8(const float *p, int32_t count, __m256 &lo, __m256 &hi) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    lo = _mm256_maskload_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane));
    hi = _mm256_maskload_ps(p + 8, _mm256_cmpgt_epi32(_mm256_set1_epi32(count - 8), lane));
}

PELKO_AVX2_INLINE bool SameInGroup8(const int32_t *v) {
    const __m256i all = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(v));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(all, _mm256_set1_epi32(v[0]))) == -1;
}

// Values at offsets o + shift (o as loaded from offsets) of a 16-value window
// starting at first: each half permuted, then the half bit 3 names.
PELKO_AVX2_INLINE void Pick8(__m256 lo, __m256 hi, const int32_t *offsets, int32_t first, int32_t shift, float *out) {
    const __m256i at = _mm256_sub_epi32(Half(offsets, 0), _mm256_set1_epi32(first - shift));
    const __m256 fromLo = _mm256_permutevar8x32_ps(lo, at);
    const __m256 fromHi = _mm256_permutevar8x32_ps(hi, at);
    _mm256_storeu_ps(out, _mm256_blendv_ps(fromLo, fromHi, _mm256_castsi256_ps(_mm256_slli_epi32(at, 28))));
}

PELKO_AVX2_TARGET bool LevelGroupByPermute8(const float *phosphor, RowBlock &s, int g) {
    if (!SameInGroup8(s.rowA + g) || !SameInGroup8(s.rowB + g)) return false;
    const int32_t first = Reduce(_mm256_min_epi32(Half(s.col0[0] + g, 0), Half(s.col0[1] + g, 0)), false);
    // Red and green read their columns + 0 and + 1, blue + 2.
    const int32_t count =
        Reduce(_mm256_max_epi32(Half(s.col1[0] + g, 1), Half(s.col1[1] + g, 2)), true) + 1 - first;
    if (count > 16) return false;
    __m256 aLo, aHi, bLo, bHi;
    LoadWindow8(phosphor + s.rowA[g] + first, count, aLo, aHi);
    LoadWindow8(phosphor + s.rowB[g] + first, count, bLo, bHi);
    for (int c = 0; c < 3; ++c) {
        const int gun = c == 2 ? 1 : 0;
        Pick8(aLo, aHi, s.col0[gun] + g, first, c, s.a0[c] + g);
        Pick8(aLo, aHi, s.col1[gun] + g, first, c, s.a1[c] + g);
        Pick8(bLo, bHi, s.col0[gun] + g, first, c, s.b0[c] + g);
        Pick8(bLo, bHi, s.col1[gun] + g, first, c, s.b1[c] + g);
    }
    return true;
}

PELKO_AVX2_TARGET bool GlowGroupByPermute8(const float *image, RowBlock &s, int g) {
    if (!SameInGroup8(s.glowJ0 + g) || !SameInGroup8(s.glowJ1 + g)) return false;
    const int32_t first = Reduce(Half(s.glowI0 + g, 0), false);
    const int32_t count = Reduce(Half(s.glowI1 + g, 2), true) + 1 - first;
    if (count > 16) return false;
    __m256 lo0, hi0, lo1, hi1;
    LoadWindow8(image + s.glowJ0[g] + first, count, lo0, hi0);
    LoadWindow8(image + s.glowJ1[g] + first, count, lo1, hi1);
    for (int c = 0; c < 3; ++c) {
        Pick8(lo0, hi0, s.glowI0 + g, first, c, s.glow00[c] + g);
        Pick8(lo0, hi0, s.glowI1 + g, first, c, s.glow10[c] + g);
        Pick8(lo1, hi1, s.glowI0 + g, first, c, s.glow01[c] + g);
        Pick8(lo1, hi1, s.glowI1 + g, first, c, s.glow11[c] + g);
    }
    return true;
}
#else
// Only the plain copy is built here, so nothing calls these: they are there
// for the name lookup of the AVX branches the plain copy discards (clang
// would say they are never emitted).
[[maybe_unused]] inline bool LevelGroupByPermute(const float *, RowBlock &, int) { return false; }
[[maybe_unused]] inline bool GlowGroupByPermute(const float *, RowBlock &, int) { return false; }
[[maybe_unused]] inline bool LevelGroupByPermute8(const float *, RowBlock &, int) { return false; }
[[maybe_unused]] inline bool GlowGroupByPermute8(const float *, RowBlock &, int) { return false; }
#endif

// The phosphor reads of pixels from .. to - 1 of the block, one load each.
PELKO_PIXEL_INLINE void LoadLevels(const float *phosphor, RowBlock &s, int from, int to) {
    for (int i = from; i < to; ++i) {
        const float *ra = phosphor + s.rowA[i];
        const float *rb = phosphor + s.rowB[i];
        const int32_t r0 = s.col0[0][i], r1 = s.col1[0][i];
        const int32_t q0 = s.col0[1][i] + 2, q1 = s.col1[1][i] + 2;
        s.a0[0][i] = ra[r0];
        s.a1[0][i] = ra[r1];
        s.a0[1][i] = ra[r0 + 1];
        s.a1[1][i] = ra[r1 + 1];
        s.a0[2][i] = ra[q0];
        s.a1[2][i] = ra[q1];
        s.b0[0][i] = rb[r0];
        s.b1[0][i] = rb[r1];
        s.b0[1][i] = rb[r0 + 1];
        s.b1[1][i] = rb[r1 + 1];
        s.b0[2][i] = rb[q0];
        s.b1[2][i] = rb[q1];
    }
}

// Phosphor levels of lines k and k + 1 for the block, the same bits as
// SampleLevels: the positions are worked out in vector loops, the reads
// (whose rows differ from pixel to pixel) in a plain loop of loads or, in the
// AVX2 and AVX-512 copies, by permutes where a group allows, and the blends
// in vector loops again.
template <SimdLevel kLevel>
PELKO_PIXEL_INLINE void SampleBlockLevels(const CrtEngine &e, const TubeConstants &k, RowBlock &s) {
    const int32_t L = e.lineCount;
    const int32_t C = e.samplesPerLine;
    const int32_t rowValues = C * 3;
    const float lastSample = static_cast<float>(C - 1);
    const float CF = static_cast<float>(C);
    for (int i = 0; i < kBlock; ++i) {
        const int32_t la = std::max(std::min(s.line[i], L - 1), 0);
        const int32_t lb = std::max(std::min(s.line[i] + 1, L - 1), 0);
        s.rowA[i] = (L - 1 - la) * rowValues;
        s.rowB[i] = (L - 1 - lb) * rowValues;
        const float X = CF * s.u[i] - 0.5f;
        const float xRG = ClampIndex(X, lastSample);
        const float xB = ClampIndex(X + k.conv, lastSample);
        const int32_t iRG = static_cast<int32_t>(xRG);
        const int32_t iB = static_cast<int32_t>(xB);
        s.col0[0][i] = 3 * iRG;
        s.col1[0][i] = 3 * std::min(iRG + 1, C - 1);
        s.frac[0][i] = xRG - static_cast<float>(iRG);
        s.col0[1][i] = 3 * iB;
        s.col1[1][i] = 3 * std::min(iB + 1, C - 1);
        s.frac[1][i] = xB - static_cast<float>(iB);
    }
    const float *phosphor = e.phosphor[e.phosphorIndex].data();
    if constexpr (kLevel == SimdLevel::Avx512) {
        for (int g = 0; g < kBlock; g += kGroup)
            if (!LevelGroupByPermute(phosphor, s, g)) LoadLevels(phosphor, s, g, g + kGroup);
    } else if constexpr (kLevel == SimdLevel::Avx2) {
        for (int g = 0; g < kBlock; g += kGroup8)
            if (!LevelGroupByPermute8(phosphor, s, g)) LoadLevels(phosphor, s, g, g + kGroup8);
    } else {
        LoadLevels(phosphor, s, 0, kBlock);
    }
    for (int c = 0; c < 3; ++c) {
        const int g = c == 2 ? 1 : 0;
        for (int i = 0; i < kBlock; ++i) {
            s.a[c][i] = s.a0[c][i] + (s.a1[c][i] - s.a0[c][i]) * s.frac[g][i];
            s.b[c][i] = s.b0[c][i] + (s.b1[c][i] - s.b0[c][i]) * s.frac[g][i];
        }
    }
}

// The glow reads of pixels from .. to - 1 of the block, one load each.
PELKO_PIXEL_INLINE void LoadGlow(const float *image, RowBlock &s, int from, int to) {
    for (int i = from; i < to; ++i) {
        const float *row0 = image + s.glowJ0[i];
        const float *row1 = image + s.glowJ1[i];
        for (int c = 0; c < 3; ++c) {
            s.glow00[c][i] = row0[s.glowI0[i] + c];
            s.glow10[c][i] = row0[s.glowI1[i] + c];
            s.glow01[c][i] = row1[s.glowI0[i] + c];
            s.glow11[c][i] = row1[s.glowI1[i] + c];
        }
    }
}

// The glow's bilinear samples for the block, the same bits as GlowSample,
// staged like SampleBlockLevels.
template <SimdLevel kLevel>
PELKO_PIXEL_INLINE void SampleBlockGlow(const CrtEngine &e, RowBlock &s) {
    const int32_t gw = e.glowWidth;
    const int32_t gh = e.glowHeight;
    const int32_t stride = gw * 3;
    const float lastX = static_cast<float>(gw - 1);
    const float lastY = static_cast<float>(gh - 1);
    for (int i = 0; i < kBlock; ++i) {
        const float gx = ClampIndex(static_cast<float>(gw) * s.u[i] - 0.5f, lastX);
        const float gy = ClampIndex(static_cast<float>(gh) * (1.0f - s.v[i]) - 0.5f, lastY);
        const int32_t i0 = static_cast<int32_t>(gx);
        const int32_t j0 = static_cast<int32_t>(gy);
        s.glowI0[i] = 3 * i0;
        s.glowI1[i] = 3 * std::min(i0 + 1, gw - 1);
        s.glowJ0[i] = j0 * stride;
        s.glowJ1[i] = std::min(j0 + 1, gh - 1) * stride;
        s.glowFx[i] = gx - static_cast<float>(i0);
        s.glowFy[i] = gy - static_cast<float>(j0);
    }
    const float *image = e.glowImage.data();
    if constexpr (kLevel == SimdLevel::Avx512) {
        for (int g = 0; g < kBlock; g += kGroup)
            if (!GlowGroupByPermute(image, s, g)) LoadGlow(image, s, g, g + kGroup);
    } else if constexpr (kLevel == SimdLevel::Avx2) {
        for (int g = 0; g < kBlock; g += kGroup8)
            if (!GlowGroupByPermute8(image, s, g)) LoadGlow(image, s, g, g + kGroup8);
    } else {
        LoadGlow(image, s, 0, kBlock);
    }
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < kBlock; ++i) {
            const float t0 = s.glow00[c][i] + (s.glow10[c][i] - s.glow00[c][i]) * s.glowFx[i];
            const float t1 = s.glow01[c][i] + (s.glow11[c][i] - s.glow01[c][i]) * s.glowFx[i];
            s.glow[c][i] = t0 + (t1 - t0) * s.glowFy[i];
        }
}

// The tube's light of the block's pixels. kStripes: the stripe factors
// (else each is 1); kRim: the face edge's factors (else, inside the rim,
// each is 1). A factor known to be 1 is a literal, which the compiler drops
// from the product: the same bits as multiplying by it.
template <bool kStripes, bool kRim>
PELKO_PIXEL_INLINE void TubeChannels(const TubeConstants &k, RowBlock &s) {
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < kBlock; ++i)
            s.tube[c][i] = TubeChannel(s.a[c][i], s.b[c][i], s.f[i], s.wA[i], s.wB[i],
                                       kStripes ? s.stripe[c][i] : 1.0f, kRim ? s.edge[i] : 1.0f, s.glow[c][i], k);
}

// The camera's colours from the tube's light; kKeep: lines in whites (else
// their factor is 1).
template <bool kKeep>
PELKO_PIXEL_INLINE void CameraChannels(const TubeConstants &k, RowBlock &s) {
    for (int i = 0; i < kBlock; ++i) {
        const float Y = Luma(s.tube[0][i], s.tube[1][i], s.tube[2][i]);
        const float V = Vignette(s.cx[i], s.cy[i], k);
        const float keep = kKeep ? s.keep[i] : 1.0f;
        s.out[0][i] = CameraChannel(s.tube[0][i], Y, V, keep, s.grain[i], 0, k);
        s.out[1][i] = CameraChannel(s.tube[1][i], Y, V, keep, s.grain[i], 1, k);
        s.out[2][i] = CameraChannel(s.tube[2][i], Y, V, keep, s.grain[i], 2, k);
    }
}

// The stripe factors depend on the column only. stripes, when given, holds
// them for the whole row (three planes of W floats, see FillStripes).
// The block's colours are left in s.out.
template <SimdLevel kLevel>
void ComposeBlock(const CrtEngine &e, const TubeConstants &k, const RowGeometry &g, int32_t x0,
                  const float *stripes, RowBlock &s) {
    const float linesF = static_cast<float>(e.lineCount);
    // Lines beyond [-1, L - 1] read the same clamped lines; keeps the index finite.
    const float lowestLine = -2.0f;
    const float highestLine = static_cast<float>(e.lineCount);
    const int32_t lastX = e.outWidth - 1;

    for (int i = 0; i < kBlock; ++i) {
        const int32_t x = std::min(x0 + i, lastX);
        s.xPix[i] = (static_cast<float>(x) + 0.5f) * e.pixelScaleX;
        const FacePoint p = FaceAt(k, g, x);
        s.cx[i] = p.cx;
        s.cy[i] = p.cy;
        s.u[i] = p.u;
        s.v[i] = p.v;
        // The scan line just below the point, counted upward from the bottom.
        const float q = linesF * p.v - 0.5f;
        const float kf = FloorAt<kLevel>(q);
        s.f[i] = q - kf;
        s.line[i] = static_cast<int32_t>(SelectF(kf > lowestLine, SelectF(highestLine < kf, highestLine, kf), lowestLine));
    }

    int32_t onRim = 0;
    for (int i = 0; i < kBlock; ++i) onRim |= static_cast<int32_t>(!InsideBothRims(s.u[i], s.v[i]));
    if (onRim != 0)
        for (int i = 0; i < kBlock; ++i) s.edge[i] = FaceEdgeAt(s.u[i], s.v[i]);

    SampleBlockLevels<kLevel>(e, k, s);
    // All six powers of a pixel in one loop body: six independent chains of
    // arithmetic keep the vector units busy where one would wait on itself.
    for (int i = 0; i < kBlock; ++i) {
        s.a[0][i] = LineLight(s.a[0][i], k);
        s.a[1][i] = LineLight(s.a[1][i], k);
        s.a[2][i] = LineLight(s.a[2][i], k);
        s.b[0][i] = LineLight(s.b[0][i], k);
        s.b[1][i] = LineLight(s.b[1][i], k);
        s.b[2][i] = LineLight(s.b[2][i], k);
    }

    // Without a scan band every gain is 1, and a product with 1 is the
    // other factor to the bit: such factors are left out below rather than
    // multiplied in.
    if (k.bandSpan < 1.5f) {
        const float yPix = g.yPix;
        for (int i = 0; i < kBlock; ++i) {
            float gR, gG, gB;
            BandGainsInBand<kLevel>(k, s.u[i], s.v[i], s.xPix[i], yPix, gR, gG, gB);
            s.gain[0][i] = gR;
            s.gain[1][i] = gG;
            s.gain[2][i] = gB;
        }
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < kBlock; ++i) {
                s.a[c][i] *= s.gain[c][i];
                s.b[c][i] *= s.gain[c][i];
            }
    }

    if (k.scan != 0.0f) {
        for (int i = 0; i < kBlock; ++i) {
            s.wA[i] = SpotWeight(s.f[i], SpotSize(s.a[0][i], s.a[1][i], s.a[2][i], k));
            s.wB[i] = SpotWeight(1.0f - s.f[i], SpotSize(s.b[0][i], s.b[1][i], s.b[2][i], k));
        }
    } else {
        for (int i = 0; i < kBlock; ++i) s.wA[i] = s.wB[i] = 0.0f;
    }

    for (int c = 0; c < 3 && k.mask != 0.0f; ++c) {
        if (stripes != nullptr) {
            const float *plane = stripes + static_cast<size_t>(c) * e.outWidth;
            for (int i = 0; i < kBlock; ++i) s.stripe[c][i] = plane[std::min(x0 + i, lastX)];
        } else {
            for (int i = 0; i < kBlock; ++i) s.stripe[c][i] = Stripe(StripeAngle(s.xPix[i], k), c, k);
        }
    }

    if (!e.glowImage.empty()) {
        SampleBlockGlow<kLevel>(e, s);
        if (onRim != 0) {
            for (int i = 0; i < kBlock; ++i) s.glowEdge[i] = GlowEdgeAt(s.u[i], s.v[i]);
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < kBlock; ++i) s.glow[c][i] = GlowLight(s.glow[c][i], c, s.glowEdge[i], k);
        } else {
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < kBlock; ++i) s.glow[c][i] = GlowLight(s.glow[c][i], c, 1.0f, k);
        }
    } else {
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < kBlock; ++i) s.glow[c][i] = 0.0f;
    }

    const bool striped = k.mask != 0.0f;
    if (striped && onRim != 0)
        TubeChannels<true, true>(k, s);
    else if (striped)
        TubeChannels<true, false>(k, s);
    else if (onRim != 0)
        TubeChannels<false, true>(k, s);
    else
        TubeChannels<false, false>(k, s);

    if (k.grain != 0.0f) {
        for (int i = 0; i < kBlock; ++i) s.grain[i] = Grain<kLevel>(s.xPix[i], g.yPix, k);
    } else {
        for (int i = 0; i < kBlock; ++i) s.grain[i] = 0.0f;
    }
    if (k.lineKeep != 0.0f) {
        for (int i = 0; i < kBlock; ++i) s.keep[i] = LineKeep(s.f[i], k);
        CameraChannels<true>(k, s);
    } else {
        CameraChannels<false>(k, s);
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

float FaceEdge(float u, float v) { return FaceEdgeAt(u, v); }

float GlowEdge(float u, float v) { return GlowEdgeAt(u, v); }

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

namespace {

void ComposeRowWith(const CrtEngine &engine, const TubeConstants &k, int32_t y, const float *stripes, float *rgb) {
    const int32_t W = engine.outWidth;
    if (W < 1) return;
    const RowGeometry g = MakeRowGeometry(engine, k, y);
    RowBlock block;
    for (int32_t x0 = 0; x0 < W; x0 += kBlock) {
        ComposeBlock<SimdLevel::Plain>(engine, k, g, x0, stripes, block);
        const int32_t count = std::min(kBlock, W - x0);
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c) rgb[3 * (static_cast<size_t>(x0) + i) + c] = block.out[c][i];
    }
}

// The stripe factors of every column, three planes of W floats (R, G, B),
// the same bits as ComposeBlock computes them.
void FillStripes(const CrtEngine &e, const TubeConstants &k, float *stripes) {
    const int32_t W = e.outWidth;
    const int32_t lastX = W - 1;
    for (int32_t x0 = 0; x0 < W; x0 += kBlock) {
        float phi[kBlock];
        for (int i = 0; i < kBlock; ++i)
            phi[i] = StripeAngle((static_cast<float>(std::min(x0 + i, lastX)) + 0.5f) * e.pixelScaleX, k);
        const int32_t count = std::min(kBlock, W - x0);
        for (int c = 0; c < 3; ++c) {
            float out[kBlock];
            for (int i = 0; i < kBlock; ++i) out[i] = Stripe(phi[i], c, k);
            std::copy(out, out + count, stripes + static_cast<size_t>(c) * W + x0);
        }
    }
}

// Rows rowBegin .. rowEnd - 1 of a band into the job's world, packed block
// by block from the block's colour planes. Columns of the world beyond the
// engine's output width (a caller whose world and engine disagree) get black.
template <SimdLevel kLevel>
inline void TubeRows(const TubeJob &job, const TubeConstants &k, int32_t rowBegin, int32_t rowEnd,
                     const float *stripes, RowBlock &block) {
    const CrtEngine &engine = *job.engine;
    const int32_t W = std::min(engine.outWidth, job.width);
    const size_t pixelBytes = static_cast<size_t>(PackedPixelBytes(job.pixelFormat));
    auto *base = static_cast<unsigned char *>(job.base);
    const float black[kBlock] = {};
    for (int32_t y = rowBegin; y < rowEnd; ++y) {
        unsigned char *out = base + static_cast<int64_t>(y) * job.rowBytes;
        const RowGeometry g = MakeRowGeometry(engine, k, y);
        for (int32_t x0 = 0; x0 < W; x0 += kBlock) {
            ComposeBlock<kLevel>(engine, k, g, x0, stripes, block);
            if (job.linearWorkingSpace) {
                for (int c = 0; c < 3; ++c)
                    for (int i = 0; i < kBlock; ++i) block.out[c][i] = PowUnitF32(block.out[c][i], kTubePower);
            }
            // A whole block as a constant count: its packing loop vectorises.
            unsigned char *at = out + x0 * pixelBytes;
            if (W - x0 >= kBlock)
                PackPlanes(block.out[0], block.out[1], block.out[2], kBlock, job.pixelFormat, at);
            else
                PackPlanes(block.out[0], block.out[1], block.out[2], W - x0, job.pixelFormat, at);
        }
        for (int32_t x0 = std::max(W, 0); x0 < job.width; x0 += kBlock)
            PackPlanes(black, black, black, std::min(kBlock, job.width - x0), job.pixelFormat, out + x0 * pixelBytes);
    }
}

// One copy per vector extension (engine/simd.h).
PELKO_PLAIN_COPY void TubeRowsPlain(const TubeJob &job, const TubeConstants &k, int32_t rowBegin, int32_t rowEnd,
                                    const float *stripes, RowBlock &block) {
    TubeRows<SimdLevel::Plain>(job, k, rowBegin, rowEnd, stripes, block);
}
#if PELKO_HAS_SIMD_COPIES
PELKO_AVX2_COPY void TubeRowsAvx2(const TubeJob &job, const TubeConstants &k, int32_t rowBegin, int32_t rowEnd,
                                  const float *stripes, RowBlock &block) {
    TubeRows<SimdLevel::Avx2>(job, k, rowBegin, rowEnd, stripes, block);
}
PELKO_AVX512_COPY void TubeRowsAvx512(const TubeJob &job, const TubeConstants &k, int32_t rowBegin, int32_t rowEnd,
                                      const float *stripes, RowBlock &block) {
    TubeRows<SimdLevel::Avx512>(job, k, rowBegin, rowEnd, stripes, block);
}
#endif

}  // namespace

void composeRow(const CrtEngine &engine, int32_t y, float *rgb) {
    ComposeRowWith(engine, MakeTubeConstants(engine), y, nullptr, rgb);
}

int32_t TubeBandCount(int32_t height) { return std::min(height, 256); }

TubeJob MakeTubeJob(const CrtEngine &engine, void *base, int32_t rowBytes, int32_t pixelFormat,
                    bool linearWorkingSpace) {
    TubeJob job;
    job.engine = &engine;
    job.width = engine.outWidth;
    job.height = engine.outHeight;
    job.bands = TubeBandCount(engine.outHeight);
    job.linearWorkingSpace = linearWorkingSpace;
    job.base = base;
    job.rowBytes = rowBytes;
    job.pixelFormat = pixelFormat;
    const TubeConstants k = MakeTubeConstants(engine);
    if (k.mask != 0.0f && engine.outWidth > 0) {
        auto stripes = std::make_shared<std::vector<float>>(3 * static_cast<size_t>(engine.outWidth));
        FillStripes(engine, k, stripes->data());
        job.stripes = std::move(stripes);
    }
    return job;
}

void RunTubeBand(const TubeJob &job, int32_t band) {
    if (job.engine == nullptr || job.bands <= 0 || band < 0 || band >= job.bands) return;
    const int32_t rowBegin = BandRowBegin(band, job.bands, job.height);
    const int32_t rowEnd = BandRowBegin(band + 1, job.bands, job.height);
    if (job.width < 1 || rowBegin >= rowEnd) return;

    // The stripe factors are the same for every row: the job's, or made here.
    const CrtEngine &engine = *job.engine;
    const TubeConstants k = MakeTubeConstants(engine);
    const size_t stripeFloats = 3 * static_cast<size_t>(std::max(engine.outWidth, 0));
    const bool stripesShow = k.mask != 0.0f && engine.outWidth > 0;
    std::vector<float> ownStripes;
    const float *stripes = nullptr;
    if (stripesShow && job.stripes != nullptr && job.stripes->size() == stripeFloats) {
        stripes = job.stripes->data();
    } else if (stripesShow) {
        ownStripes.resize(stripeFloats);
        FillStripes(engine, k, ownStripes.data());
        stripes = ownStripes.data();
    }
    RowBlock block;
    switch (engine.simd) {
#if PELKO_HAS_SIMD_COPIES
    case SimdLevel::Avx512: TubeRowsAvx512(job, k, rowBegin, rowEnd, stripes, block); break;
    case SimdLevel::Avx2: TubeRowsAvx2(job, k, rowBegin, rowEnd, stripes, block); break;
#endif
    default: TubeRowsPlain(job, k, rowBegin, rowEnd, stripes, block); break;
    }
}

void RunTube(const TubeJob &job, const BandRunner &runner) {
    runner(job.bands, [&job](int32_t b) { RunTubeBand(job, b); });
}

}  // namespace pelko
