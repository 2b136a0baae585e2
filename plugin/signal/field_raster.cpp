#include "signal/field_raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include <immintrin.h>

#include "base/fmath.h"
#include "engine/screen_hash.h"
#include "engine/simd.h"
#include "pixels/world_reader.h"

namespace pelko {
namespace {

// Everything below is single precision, with our own exp, sin, cos and floor
// (fmath.h): the screen-space hashes magnify the last bit of any rounding
// difference, and the results are compared bit for bit across band splits
// and machines.

// One line period: active video [0, 1), horizontal blanking [1, 1.18).
constexpr float kPeriod = 1.18f;
constexpr float kBlankWidth = kPeriod - 1.0f;  // 0.17999995
// Vertical blanking: source positions (1, 1.08) of a rolling picture.
constexpr float kVBlankWidth = 1.08f - 1.0f;  // 0.08000004

constexpr int kLumaTaps = 7;  // k = -3 .. 3
constexpr int kSmearTaps = 10;  // j = 1 .. 10

// Per-channel slow decay of the afterimage: green lasts longest.
constexpr float kGhostDecay[3] = {0.89f, 0.94f, 0.935f};

template <SimdLevel kLevel = SimdLevel::Plain>
inline float Fract(float x) { return x - FloorAt<kLevel>(x); }

template <SimdLevel kLevel>
inline float Hash(float x, float y) { return SineHash<kLevel>(12.9898f * x + 78.233f * y); }

inline float Smoothstep(float a, float b, float x) {
    const float v = (x - a) / (b - a);
    const float u = SelectF(v < 0.0f, 0.0f, SelectF(1.0f < v, 1.0f, v));  // std::clamp to [0, 1]
    return u * u * (3.0f - 2.0f * u);
}

// Hashes at the four integer corners around (x, y), blended with smoothstep
// weights along x, then along y.
template <SimdLevel kLevel>
inline float ValueNoise(float x, float y) {
    const float x0 = FloorAt<kLevel>(x);
    const float y0 = FloorAt<kLevel>(y);
    const float fx = x - x0;
    const float fy = y - y0;
    const float ux = (3.0f - 2.0f * fx) * (fx * fx);
    const float uy = (3.0f - 2.0f * fy) * (fy * fy);
    const float h00 = Hash<kLevel>(x0, y0);
    const float h10 = Hash<kLevel>(x0 + 1.0f, y0);
    const float h01 = Hash<kLevel>(x0, y0 + 1.0f);
    const float h11 = Hash<kLevel>(x0 + 1.0f, y0 + 1.0f);
    const float a = h00 + (h10 - h00) * ux;
    const float b = h01 + (h11 - h01) * ux;
    return a + (b - a) * uy;
}

// Luma of the horizontal blanking at tt in [1, 1.18): porches, sync pulse
// with bright edge spikes, colour burst.
inline float BlankingLuma(float tt) {
    const float q = (tt - 1.0f) / kBlankWidth;
    if (q > 0.55f && q < 0.88f) return 0.5f;
    float level = (q > 0.12f && q < 0.42f) ? 0.0f : 0.13f;
    if (std::fabs(q - 0.12f) <= 0.012f) level += 0.6f;
    if (std::fabs(q - 0.42f) <= 0.012f) level += 0.6f;
    return level;
}

inline bool InBurst(float tt) {
    const float q = (tt - 1.0f) / kBlankWidth;
    return q > 0.55f && q < 0.88f;
}

// Whole-line level of a vertical-blanking line (sourcePos > 1).
inline float VerticalBlankingLevel(float sourcePos) {
    const float g = (sourcePos - 1.0f) / kVBlankWidth;
    const bool bar = g >= 0.25f && g <= 0.55f && !(g >= 0.37f && g <= 0.42f);
    return bar ? 0.6f : 0.0f;
}

// In the scalar sampling path: the library's floor is exact, so it equals
// FloorF to the bit and is quicker outside vectorised loops.
inline float FoldPeriod(float t) {
    const float p = t / kPeriod;
    return (p - std::floor(p)) * kPeriod;
}

// The samples of a line are worked in blocks of this many, in stages over
// arrays: the stages that depend on the sample index only, or run the same
// maths for every sample, have a fixed trip count and the compiler
// vectorises them; the reads of the source picture stay a plain loop.
constexpr int32_t kBlock = 64;

// Working arrays of one composite-signal reading over a block.
struct TapScratch {
    float tt[kBlock];  // position within the line period
    float fx[kBlock];
    int32_t i0[kBlock];  // the pixel left of the position; the next one is i0 + 1
    float a[kBlock], b[kBlock], c[kBlock], d[kBlock];
};

// The AVX-512 and AVX2 copies read the picture for sixteen or eight samples
// at a time: the two luma values at a position with one 8-byte load, the
// four chroma values with one 16-byte load, then split them into their
// arrays by shuffles. Loads only move values, so the bits are those of the
// plain reads.
#if PELKO_HAS_SIMD_COPIES
// Four 16-byte rows as one register.
PELKO_AVX512_INLINE __m512 Rows(__m128 r0, __m128 r1, __m128 r2, __m128 r3) {
    const __m512 lo = _mm512_insertf32x4(_mm512_castps128_ps512(r0), r1, 1);
    return _mm512_insertf32x4(_mm512_insertf32x4(lo, r2, 2), r3, 3);
}

// The pairs p[at[n]], p[at[n] + 1] of lanes 2k and 2k + 1 in one register.
inline __m128 TwoPairs(const float *p, const int32_t *at) {
    const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(p + at[0]));
    return _mm_loadh_pi(lo, reinterpret_cast<const __m64 *>(p + at[1]));
}

inline __m128 Quad(const float *p, int32_t at) { return _mm_loadu_ps(p + 2 * static_cast<size_t>(at)); }

// Pairs p[at[n]], p[at[n] + 1] of sixteen lanes into first[n] and second[n].
PELKO_AVX512_TARGET void PairsByLoads16(const float *p, const int32_t *at, float *first, float *second) {
    const __m512 v0 = Rows(TwoPairs(p, at), TwoPairs(p, at + 2), TwoPairs(p, at + 4), TwoPairs(p, at + 6));
    const __m512 v1 = Rows(TwoPairs(p, at + 8), TwoPairs(p, at + 10), TwoPairs(p, at + 12), TwoPairs(p, at + 14));
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    _mm512_storeu_ps(first, _mm512_permutex2var_ps(v0, even, v1));
    _mm512_storeu_ps(second, _mm512_permutex2var_ps(v0, odd, v1));
}

// Quads p[2 at[n]] .. p[2 at[n] + 3] of sixteen lanes into e0[n] .. e3[n]:
// a 4 x 16 transpose in two rounds of permutes.
PELKO_AVX512_TARGET void QuadsByLoads16(const float *p, const int32_t *at, float *e0, float *e1, float *e2,
                                        float *e3) {
    __m512 v[4];
    for (int g = 0; g < 4; ++g) {
        const int32_t *o = at + 4 * g;
        v[g] = Rows(Quad(p, o[0]), Quad(p, o[1]), Quad(p, o[2]), Quad(p, o[3]));
    }
    // Round one: elements 0 and 1 (2 and 3) of lanes 0-3, then of lanes 4-7.
    const __m512i lowPair = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 16, 20, 24, 28, 17, 21, 25, 29);
    const __m512i highPair = _mm512_setr_epi32(2, 6, 10, 14, 3, 7, 11, 15, 18, 22, 26, 30, 19, 23, 27, 31);
    const __m512 x01 = _mm512_permutex2var_ps(v[0], lowPair, v[1]);
    const __m512 y01 = _mm512_permutex2var_ps(v[0], highPair, v[1]);
    const __m512 x23 = _mm512_permutex2var_ps(v[2], lowPair, v[3]);
    const __m512 y23 = _mm512_permutex2var_ps(v[2], highPair, v[3]);
    // Round two: the quarters of one element, in lane order.
    const __m512i firsts = _mm512_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
    const __m512i seconds = _mm512_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    _mm512_storeu_ps(e0, _mm512_permutex2var_ps(x01, firsts, x23));
    _mm512_storeu_ps(e1, _mm512_permutex2var_ps(x01, seconds, x23));
    _mm512_storeu_ps(e2, _mm512_permutex2var_ps(y01, firsts, y23));
    _mm512_storeu_ps(e3, _mm512_permutex2var_ps(y01, seconds, y23));
}

PELKO_AVX2_INLINE __m256 Halves(__m128 lo, __m128 hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// The same for eight lanes, in 128-bit halves: lanes 0-3 low, 4-7 high.
PELKO_AVX2_TARGET void PairsByLoads8(const float *p, const int32_t *at, float *first, float *second) {
    const __m256 v0 = Halves(TwoPairs(p, at), TwoPairs(p, at + 4));
    const __m256 v1 = Halves(TwoPairs(p, at + 2), TwoPairs(p, at + 6));
    _mm256_storeu_ps(first, _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm256_storeu_ps(second, _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
}

PELKO_AVX2_TARGET void QuadsByLoads8(const float *p, const int32_t *at, float *e0, float *e1, float *e2,
                                     float *e3) {
    const __m256 a = Halves(Quad(p, at[0]), Quad(p, at[4]));
    const __m256 b = Halves(Quad(p, at[1]), Quad(p, at[5]));
    const __m256 c = Halves(Quad(p, at[2]), Quad(p, at[6]));
    const __m256 d = Halves(Quad(p, at[3]), Quad(p, at[7]));
    const __m256 ab0 = _mm256_unpacklo_ps(a, b);  // a0 b0 a1 b1
    const __m256 ab2 = _mm256_unpackhi_ps(a, b);  // a2 b2 a3 b3
    const __m256 cd0 = _mm256_unpacklo_ps(c, d);
    const __m256 cd2 = _mm256_unpackhi_ps(c, d);
    _mm256_storeu_ps(e0, _mm256_shuffle_ps(ab0, cd0, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_storeu_ps(e1, _mm256_shuffle_ps(ab0, cd0, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm256_storeu_ps(e2, _mm256_shuffle_ps(ab2, cd2, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_storeu_ps(e3, _mm256_shuffle_ps(ab2, cd2, _MM_SHUFFLE(3, 2, 3, 2)));
}
#endif

// A block's pairs p[at[n]], p[at[n] + 1] into first[n] and second[n].
template <SimdLevel kLevel>
PELKO_FMATH_INLINE void ReadPairs(const float *p, const int32_t *at, float *first, float *second) {
#if PELKO_HAS_SIMD_COPIES
    if constexpr (kLevel == SimdLevel::Avx512) {
        for (int32_t n = 0; n < kBlock; n += 16) PairsByLoads16(p, at + n, first + n, second + n);
        return;
    } else if constexpr (kLevel == SimdLevel::Avx2) {
        for (int32_t n = 0; n < kBlock; n += 8) PairsByLoads8(p, at + n, first + n, second + n);
        return;
    }
#endif
    for (int32_t n = 0; n < kBlock; ++n) {
        first[n] = p[at[n]];
        second[n] = p[at[n] + 1];
    }
}

// A block's quads p[2 at[n]] .. p[2 at[n] + 3] into e0[n] .. e3[n].
template <SimdLevel kLevel>
PELKO_FMATH_INLINE void ReadQuads(const float *p, const int32_t *at, float *e0, float *e1, float *e2, float *e3) {
#if PELKO_HAS_SIMD_COPIES
    if constexpr (kLevel == SimdLevel::Avx512) {
        for (int32_t n = 0; n < kBlock; n += 16) QuadsByLoads16(p, at + n, e0 + n, e1 + n, e2 + n, e3 + n);
        return;
    } else if constexpr (kLevel == SimdLevel::Avx2) {
        for (int32_t n = 0; n < kBlock; n += 8) QuadsByLoads8(p, at + n, e0 + n, e1 + n, e2 + n, e3 + n);
        return;
    }
#endif
    for (int32_t n = 0; n < kBlock; ++n) {
        const float *q = p + 2 * static_cast<size_t>(at[n]);
        e0[n] = q[0];
        e1[n] = q[1];
        e2[n] = q[2];
        e3[n] = q[3];
    }
}

// v with its sign bit cleared (std::fabs), in a form that vectorises.
inline __attribute__((always_inline)) float AbsF(float v) {
    return std::bit_cast<float>(std::bit_cast<uint32_t>(v) & 0x7fffffffu);
}

// BlankingLuma and InBurst in masks.
inline __attribute__((always_inline)) float BlankingLumaMasked(float tt) {
    const float q = (tt - 1.0f) / kBlankWidth;
    const bool burst = (q > 0.55f) & (q < 0.88f);
    float level = SelectF((q > 0.12f) & (q < 0.42f), 0.0f, 0.13f);
    level = SelectF(AbsF(q - 0.12f) <= 0.012f, level + 0.6f, level);
    level = SelectF(AbsF(q - 0.42f) <= 0.012f, level + 0.6f, level);
    return SelectF(burst, 0.5f, level);
}

inline __attribute__((always_inline)) bool InBurstMasked(float tt) {
    const float q = (tt - 1.0f) / kBlankWidth;
    return (q > 0.55f) & (q < 0.88f);
}

// The composite signal of one line: the source row in YIQ (width pixels)
// plus blanking, sampled at any horizontal position t. Y is a plane; I and Q
// are interleaved, so the four chroma values a position reads lie side by
// side. Each repeats its last pixel once past the end, so the interpolation
// between pixels x and min(x + 1, width - 1) reads x and x + 1.
struct CompositeLine {
    const float *y = nullptr;
    const float *iq = nullptr;  // I and Q of pixel x at 2x and 2x + 1
    int32_t width = 0;  // 0: no picture, black active video
    float widthF = 0.0f;
    float lastX = 0.0f;  // width - 1
    bool verticalBlank = false;
    float blankLevel = 0.0f;

    float luma(float t) const {
        if (verticalBlank) return blankLevel;
        const float tt = FoldPeriod(t);
        if (tt < 1.0f) {
            if (width == 0) return 0.0f;
            int32_t i0;
            int32_t i1;
            float fx;
            locate(tt, i0, i1, fx);
            return y[i0] + (y[i1] - y[i0]) * fx;
        }
        return BlankingLuma(tt);
    }

    void chroma(float t, float &outI, float &outQ) const {
        if (verticalBlank) {
            outI = 0.0f;
            outQ = 0.0f;
            return;
        }
        const float tt = FoldPeriod(t);
        if (tt < 1.0f) {
            if (width == 0) {
                outI = 0.0f;
                outQ = 0.0f;
                return;
            }
            int32_t i0;
            int32_t i1;
            float fx;
            locate(tt, i0, i1, fx);
            outI = iq[2 * i0] + (iq[2 * i1] - iq[2 * i0]) * fx;
            outQ = iq[2 * i0 + 1] + (iq[2 * i1 + 1] - iq[2 * i0 + 1]) * fx;
            return;
        }
        if (InBurst(tt)) {
            outI = 0.42f;
            outQ = -0.07f;
        } else {
            outI = 0.0f;
            outQ = 0.0f;
        }
    }

    void locate(float tt, int32_t &i0, int32_t &i1, float &fx) const {
        float x = widthF * tt - 0.5f;
        x = x < 0.0f ? 0.0f : std::min(x, lastX);
        i0 = static_cast<int32_t>(x);
        i1 = std::min(i0 + 1, width - 1);
        fx = x - static_cast<float>(i0);
    }

    // The same readings for a block of positions t[n] + offset, the same bits
    // as luma() and chroma() give one by one: the folding, the positions and
    // the blanking are computed for every sample in masks, so those loops
    // vectorise; only the reads of the picture stay a plain loop.
    // kLevel: the copy they are compiled into, which reads the picture with
    // its own loads.
    template <SimdLevel kLevel>
    void lumaBlock(const float *t, float offset, TapScratch &s, float *out) const;
    template <SimdLevel kLevel>
    void chromaBlock(const float *t, float offset, TapScratch &s, float *outI, float *outQ) const;

private:
    // Folded positions (tt) and, where the picture is read, its two columns
    // and the weight between them. True when a position of the block falls
    // outside the picture: most blocks lie wholly within it, and they skip
    // the blanking's levels, which no lane would take.
    template <SimdLevel kLevel>
    bool locateBlock(const float *t, float offset, TapScratch &s) const;
};

template <SimdLevel kLevel>
inline bool CompositeLine::locateBlock(const float *t, float offset, TapScratch &s) const {
    int32_t blank = 0;
    for (int32_t n = 0; n < kBlock; ++n) {
        const float p = (t[n] + offset) / kPeriod;
        const float tt = (p - FloorAt<kLevel>(p)) * kPeriod;  // FoldPeriod
        const float x = widthF * tt - 0.5f;
        const float clamped = SelectF(x < 0.0f, 0.0f, SelectF(lastX < x, lastX, x));
        const int32_t i0 = static_cast<int32_t>(clamped);
        s.tt[n] = tt;
        s.i0[n] = i0;
        s.fx[n] = clamped - static_cast<float>(i0);
        blank |= static_cast<int32_t>(!(tt < 1.0f));  // NaN counts as blanking
    }
    return blank != 0;
}

template <SimdLevel kLevel>
inline void CompositeLine::lumaBlock(const float *t, float offset, TapScratch &s, float *out) const {
    if (verticalBlank) {
        for (int32_t n = 0; n < kBlock; ++n) out[n] = blankLevel;
        return;
    }
    if (width == 0) {
        for (int32_t n = 0; n < kBlock; ++n) {
            const float p = (t[n] + offset) / kPeriod;
            const float tt = (p - FloorF(p)) * kPeriod;
            out[n] = SelectF(tt < 1.0f, 0.0f, BlankingLumaMasked(tt));
        }
        return;
    }
    const bool blank = locateBlock<kLevel>(t, offset, s);
    ReadPairs<kLevel>(y, s.i0, s.a, s.b);
    if (!blank) {
        for (int32_t n = 0; n < kBlock; ++n) out[n] = s.a[n] + (s.b[n] - s.a[n]) * s.fx[n];
        return;
    }
    for (int32_t n = 0; n < kBlock; ++n) {
        const float picture = s.a[n] + (s.b[n] - s.a[n]) * s.fx[n];
        out[n] = SelectF(s.tt[n] < 1.0f, picture, BlankingLumaMasked(s.tt[n]));
    }
}

template <SimdLevel kLevel>
inline void CompositeLine::chromaBlock(const float *t, float offset, TapScratch &s, float *outI,
                                       float *outQ) const {
    if (verticalBlank) {
        for (int32_t n = 0; n < kBlock; ++n) outI[n] = outQ[n] = 0.0f;
        return;
    }
    if (width == 0) {
        for (int32_t n = 0; n < kBlock; ++n) {
            const float p = (t[n] + offset) / kPeriod;
            const float tt = (p - FloorF(p)) * kPeriod;
            const bool burst = (tt >= 1.0f) & InBurstMasked(tt);
            outI[n] = SelectF(burst, 0.42f, 0.0f);
            outQ[n] = SelectF(burst, -0.07f, 0.0f);
        }
        return;
    }
    const bool blank = locateBlock<kLevel>(t, offset, s);
    ReadQuads<kLevel>(iq, s.i0, s.a, s.c, s.b, s.d);
    if (!blank) {
        for (int32_t n = 0; n < kBlock; ++n) {
            outI[n] = s.a[n] + (s.b[n] - s.a[n]) * s.fx[n];
            outQ[n] = s.c[n] + (s.d[n] - s.c[n]) * s.fx[n];
        }
        return;
    }
    for (int32_t n = 0; n < kBlock; ++n) {
        const bool picture = s.tt[n] < 1.0f;
        const bool burst = InBurstMasked(s.tt[n]);
        const float pictureI = s.a[n] + (s.b[n] - s.a[n]) * s.fx[n];
        const float pictureQ = s.c[n] + (s.d[n] - s.c[n]) * s.fx[n];
        outI[n] = SelectF(picture, pictureI, SelectF(burst, 0.42f, 0.0f));
        outQ[n] = SelectF(picture, pictureQ, SelectF(burst, -0.07f, 0.0f));
    }
}

// Per-job scratch: the Y plane and the interleaved I and Q of one line,
// sized once for the widest frame of the job and rounded up to whole
// blocks, as the conversion to YIQ runs over whole blocks; what it makes of
// the block past the picture is never read, except for the one pixel past
// the picture, which is then set to the last pixel's (each has one block
// more for it).
// Images read through readRow only also need two whole rows of 3 * width
// floats.
struct RasterScratch {
    std::unique_ptr<float[]> buffer;
    int32_t stride;  // pixels per plane, a multiple of kBlock
    float *rowA;
    float *rowB;
    float *y, *iq;
    // One block of the two source rows as R, G and B planes.
    float blockA[3][kBlock];
    float blockB[3][kBlock];

    RasterScratch(int32_t width, bool rows) : stride((width + kBlock - 1) / kBlock * kBlock) {
        const size_t n = static_cast<size_t>(stride);
        const size_t plane = n + kBlock;
        const size_t row = rows ? 3 * static_cast<size_t>(width) : 0;
        buffer = std::make_unique_for_overwrite<float[]>(2 * row + 3 * plane);
        y = buffer.get();
        iq = y + plane;
        rowA = iq + 2 * plane;
        rowB = rowA + row;
    }
};

struct SampleBlock {
    float t[kBlock];  // position along the line period
    float v[kBlock], v2[kBlock];  // one tap's reading
    float yc[kBlock];  // the unfiltered luma
    float yL[kBlock];  // low-passed luma
    float smearE[kBlock];
    TapScratch tap;
    float phaseCos[kBlock], phaseSin[kBlock];  // cross-colour phase
    float noise[kBlock];
    float yBefore[kBlock];  // luma before outline and noise: the colorizer's input
    float y[kBlock], i[kBlock], q[kBlock];
    float echo[kBlock];
    float angleCos[kBlock], angleSin[kBlock];  // demodulation angle
    float rgb[3][kBlock];
};

// One block of R, G, B planes to Y, I, Q: a fixed trip count over separate
// arrays, which the compiler vectorises.
inline void BlockToYiq(const float (&a)[3][kBlock], float *__restrict outY, float *__restrict outIQ) {
    for (int32_t x = 0; x < kBlock; ++x) {
        const float r = a[0][x];
        const float g = a[1][x];
        const float bl = a[2][x];
        outY[x] = 0.299f * r + 0.587f * g + 0.114f * bl;
        outIQ[2 * x] = 0.596f * r - 0.274f * g - 0.322f * bl;
        outIQ[2 * x + 1] = 0.211f * r - 0.523f * g + 0.312f * bl;
    }
}

// The same of blocks a and b blended by fy.
inline void BlendBlocksToYiq(const float (&a)[3][kBlock], const float (&b)[3][kBlock], float fy,
                             float *__restrict outY, float *__restrict outIQ) {
    for (int32_t x = 0; x < kBlock; ++x) {
        const float r = a[0][x] + (b[0][x] - a[0][x]) * fy;
        const float g = a[1][x] + (b[1][x] - a[1][x]) * fy;
        const float bl = a[2][x] + (b[2][x] - a[2][x]) * fy;
        outY[x] = 0.299f * r + 0.587f * g + 0.114f * bl;
        outIQ[2 * x] = 0.596f * r - 0.274f * g - 0.322f * bl;
        outIQ[2 * x + 1] = 0.211f * r - 0.523f * g + 0.312f * bl;
    }
}

// Pixels x0 .. x0 + n - 1 of a source row into R, G, B planes, zero past n:
// straight from the host frame where the image has one, else from the row
// readRow gave.
inline void ReadBlock(const FloatImage &image, int32_t y, const float *row, int32_t x0, int32_t n,
                      float (&out)[3][kBlock]) {
    if (image.frame.data != nullptr) {
        ReadPlanes(image, y, x0, n, out[0], out[1], out[2]);
    } else {
        const float *p = row + 3 * static_cast<size_t>(x0);
        for (int32_t x = 0; x < n; ++x) {
            out[0][x] = p[3 * x];
            out[1][x] = p[3 * x + 1];
            out[2][x] = p[3 * x + 2];
        }
    }
    for (float *plane : out) std::fill(plane + n, plane + kBlock, 0.0f);
}

// Reads the source rows around sourcePos, blends them and converts to YIQ,
// a block at a time. Leaves line.width 0 when the image has no picture.
void LoadSourceLine(const FloatImage &image, float sourcePos, RasterScratch &scratch, CompositeLine &line) {
    line.width = 0;
    if (!image.usable()) return;
    const int32_t w = image.width;
    const int32_t h = image.height;
    float y = static_cast<float>(h) * sourcePos - 0.5f;
    y = y > 0.0f ? std::min(y, static_cast<float>(h - 1)) : 0.0f;  // NaN reads the top row
    const int32_t y0 = static_cast<int32_t>(y);
    const int32_t y1 = std::min(y0 + 1, h - 1);
    const float fy = y - static_cast<float>(y0);
    const bool blend = y1 != y0 && fy > 0.0f;
    if (image.frame.data == nullptr) {
        image.readRow(y0, scratch.rowA);
        if (blend) image.readRow(y1, scratch.rowB);
    }

    float *outY = scratch.y;
    float *outIQ = scratch.iq;
    for (int32_t x0 = 0; x0 < w; x0 += kBlock) {
        const int32_t n = std::min(kBlock, w - x0);
        ReadBlock(image, y0, scratch.rowA, x0, n, scratch.blockA);
        if (blend) {
            ReadBlock(image, y1, scratch.rowB, x0, n, scratch.blockB);
            BlendBlocksToYiq(scratch.blockA, scratch.blockB, fy, outY + x0, outIQ + 2 * x0);
        } else {
            BlockToYiq(scratch.blockA, outY + x0, outIQ + 2 * x0);
        }
    }
    outY[w] = outY[w - 1];
    outIQ[2 * w] = outIQ[2 * w - 2];
    outIQ[2 * w + 1] = outIQ[2 * w - 1];
    line.y = outY;
    line.iq = outIQ;
    line.width = w;
    line.widthF = static_cast<float>(w);
    line.lastX = static_cast<float>(w - 1);
}

// The constants of one field, shared by every line of a band.
struct FieldConstants {
    float invC;
    float noiseTime;  // T
    float wobble;
    float colorAmount;
    bool comb;
    float persistence;
    float ghost;
    float sat, rainbow, smear, echo;
    float smearGain;  // 0.6 * smear
    float peakGain;   // 1.5 * peak
    float lumaWeight[kLumaTaps];
    float lumaOffset[kLumaTaps];
    float lumaWeightSum;
    float chromaOffset[kLumaTaps];
    float smearWeight[kSmearTaps];
    float smearOffset[kSmearTaps];
    float smearWeightSum;
    float phaseTime;  // 3.14159 * T
    float barsSeed0, barsSeed1, barsSeed2;
};

FieldConstants MakeFieldConstants(const CrtEngine &e, int32_t field) {
    FieldConstants k{};
    const double drive = e.glitchDrive;
    k.invC = 1.0f / static_cast<float>(e.samplesPerLine);
    k.noiseTime = static_cast<float>(field) + e.grainTime;
    k.wobble = static_cast<float>(drive * e.frameEffect.lumaWobble);
    k.colorAmount = static_cast<float>(std::max(drive * e.frameEffect.colorizer, e.control(row::colorize)));
    k.comb = drive * e.frameEffect.fieldComb > 0.1;
    k.persistence = static_cast<float>(field == 0 ? e.control(row::decay) : e.control(row::field));
    k.ghost = static_cast<float>(e.control(row::ghost));
    k.sat = static_cast<float>(e.control(row::sat));
    k.rainbow = static_cast<float>(e.control(row::rainbow));
    k.smear = static_cast<float>(e.control(row::smear));
    k.echo = static_cast<float>(e.control(row::echo));
    k.smearGain = 0.6f * k.smear;
    k.peakGain = 1.5f * static_cast<float>(e.control(row::peak));

    const float soft = static_cast<float>(e.control(row::soft));
    const float csoft = static_cast<float>(e.control(row::csoft));
    const float cdelay = static_cast<float>(e.control(row::cdelay));
    k.lumaWeightSum = 0.0f;
    for (int n = 0; n < kLumaTaps; ++n) {
        const float kk = static_cast<float>(n - 3);
        k.lumaWeight[n] = ExpF(-0.35f * (kk * kk));
        k.lumaWeightSum += k.lumaWeight[n];
        k.lumaOffset[n] = kk * k.invC * soft;
        k.chromaOffset[n] = (2.5f * kk * csoft - cdelay) * k.invC;
    }
    k.smearWeightSum = 0.0f;
    for (int n = 0; n < kSmearTaps; ++n) {
        const float jj = static_cast<float>(n + 1);
        k.smearWeight[n] = ExpF(-0.3f * jj);
        k.smearWeightSum += k.smearWeight[n];
        k.smearOffset[n] = 4.5f * jj * k.invC;
    }
    const float T = k.noiseTime;
    k.phaseTime = 3.14159f * T;
    k.barsSeed0 = (3.0f * T + 1.0f) * 78.233f;
    k.barsSeed1 = (T + 2.0f) * 78.233f;
    k.barsSeed2 = T * 78.233f;
    return k;
}

// The brighter of the new signal v and the old light o, which fades quickly
// by the field's persistence and slowly, up to the afterimage level, by the
// channel's decay. Written in masks, so loops over it vectorise.
inline __attribute__((always_inline)) float DepositMasked(float v, float o, float decay, const FieldConstants &k) {
    const float clamped = SelectF(v > 0.0f, SelectF(1.0f < v, 1.0f, v), 0.0f);  // to [0, 1], NaN to 0
    const float slow = SelectF(o < k.ghost, o, k.ghost) * decay - 0.004f;       // std::min(ghost, o)
    const float fast = o * k.persistence - 0.004f;
    const float faded = SelectF(slow < fast, fast, slow);  // std::max(slow, fast)
    return SelectF(clamped < faded, faded, clamped);       // std::max(clamped, faded)
}

// One sample's three channels.
inline void Deposit(const float value[3], const float *old, float *out, const FieldConstants &k) {
    for (int c = 0; c < 3; ++c) out[c] = DepositMasked(value[c], old[c], kGhostDecay[c], k);
}

// Deposit over a whole block of samples: a fixed trip count over separate
// arrays, which the compiler vectorises.
inline void DepositBlock(const float *__restrict r, const float *__restrict g, const float *__restrict b,
                         const float *__restrict old, float *__restrict out, const FieldConstants &k) {
    for (int32_t n = 0; n < kBlock; ++n) {
        out[3 * n] = DepositMasked(r[n], old[3 * n], kGhostDecay[0], k);
        out[3 * n + 1] = DepositMasked(g[n], old[3 * n + 1], kGhostDecay[1], k);
        out[3 * n + 2] = DepositMasked(b[n], old[3 * n + 2], kGhostDecay[2], k);
    }
}

template <SimdLevel kLevel>
void RasterLine(const CrtEngine &e, const FieldConstants &k, int32_t ln, int32_t field, const FloatImage &current,
                const FloatImage &previous, RasterScratch &scratch, const float *readRow, float *writeRow) {
    const int32_t L = e.lineCount;
    const int32_t C = e.samplesPerLine;
    const float Cf = static_cast<float>(C);

    if (k.comb && (ln % 2) != field) {
        const float black[3] = {0.0f, 0.0f, 0.0f};
        for (int32_t j = 0; j < C; ++j) Deposit(black, readRow + 3 * j, writeRow + 3 * j, k);
        return;
    }

    const LineRecord r = e.lineRecords[static_cast<size_t>(ln)];
    CompositeLine line;
    line.verticalBlank = r.sourcePos > 1.0f;
    if (line.verticalBlank) {
        line.blankLevel = VerticalBlankingLevel(r.sourcePos);
    } else {
        // The camera's scan band: part of the picture still shows the previous frame.
        const float s = r.sourcePos - e.bandStart;
        const FloatImage &source = (s - std::floor(s) >= e.bandSpan) ? previous : current;
        LoadSourceLine(source, r.sourcePos, scratch, line);
    }

    const float T = k.noiseTime;
    const float lnF = static_cast<float>(ln);
    const float rowHash = (static_cast<float>(L - 1 - ln) + 0.5f + T) * 78.233f;
    const float phaseLine = 3.14159f * lnF;
    const float start = r.hShift * kPeriod;
    const float twoInvC = 2.0f * k.invC;

    const bool outline = !line.verticalBlank && r.outline != 0.0f;
    const float outlineEdges = std::min(1.0f, r.outline);
    const float outlineNegative = std::clamp(r.outline - 1.0f, 0.0f, 1.0f);

    const float noiseAmp = (r.noise >= 2.0f && r.gain > 0.01f) ? 0.04f : std::min(1.0f, r.noise);

    // Without the colorizer the demodulation angle is the line's subcarrier phase.
    const bool angleVaries = k.colorAmount != 0.0f;
    float lineSin;
    float lineCos;
    SinCosF(r.subcarrierPhase, lineSin, lineCos);

    // Rewind bars: a line flag and two per-line hashes.
    const bool barsLine = r.noise >= 2.0f;
    float barsFlag = 0.0f;
    float h2 = 0.0f;
    float h3 = 0.0f;
    float barsEdge = 0.0f;
    float barsKeep = 1.0f;
    float barsTint = 0.0f;
    if (barsLine) {
        const float b = r.noise - 2.0f;
        const float flagHash = SineHash(12.9898f * lnF + k.barsSeed0);
        barsFlag = flagHash >= 1.0f - (4.0f * b + 0.03f) ? 1.0f : 0.0f;
        h2 = SineHash(12.9898f * lnF + k.barsSeed1);
        h3 = SineHash(12.9898f * lnF + k.barsSeed2);
        barsEdge = 0.8f - 0.4f * std::min(1.0f, b);
        barsKeep = 1.0f - Smoothstep(0.2f, 0.6f, b) * barsFlag;
        barsTint = 0.35f * (1.0f - Smoothstep(0.3f, 0.7f, b));
    }
    // A line without the flag keeps its picture untouched.
    const bool bars = barsLine && barsFlag != 0.0f;
    const float barsSpanA = 5.0f * h3 + 7.0f;
    const float barsOffsetA = 40.0f * h2;
    const float barsYA = 0.6f * lnF + 17.0f * T;
    const float barsXB = 7.3f * lnF;
    const float barsYB = 5.0f * T + lnF;

    SampleBlock s;
    for (int32_t j0 = 0; j0 < C; j0 += kBlock) {
        const int32_t count = std::min(kBlock, C - j0);

        // What depends on the sample index only: the cross-colour phase and
        // the noise. Samples past the line's end are computed and not used.
        if (k.rainbow != 0.0f) {
            for (int32_t n = 0; n < kBlock; ++n) {
                const float jc = static_cast<float>(j0 + n) + 0.5f;
                SinCosF(0.93f * jc + phaseLine + k.phaseTime, s.phaseSin[n], s.phaseCos[n]);
            }
        }
        if (noiseAmp != 0.0f) {
            for (int32_t n = 0; n < kBlock; ++n) {
                const float jc = static_cast<float>(j0 + n) + 0.5f;
                s.noise[n] = (SineHash<kLevel>((jc + T) * 12.9898f + rowHash) - 0.5f) * noiseAmp;
            }
        }

        // The composite signal through the receiver's filters, up to the luma
        // before demodulation, one tap at a time over the block; each sum
        // adds its taps in the same order as for one sample. Samples past the
        // line's end read positions further along the line and are not used.
        for (int32_t n = 0; n < kBlock; ++n) {
            const float jc = static_cast<float>(j0 + n) + 0.5f;
            s.t[n] = start + jc / Cf;
        }
        if (k.wobble != 0.0f) {
            line.lumaBlock<kLevel>(s.t, 0.0f, s.tap, s.v);
            for (int32_t n = 0; n < kBlock; ++n) s.t[n] += (s.v[n] - 0.45f) * k.wobble * 0.6f;
        }

        // Luma low-pass; its centre tap is the unfiltered sample.
        for (int32_t n = 0; n < kBlock; ++n) s.yL[n] = 0.0f;
        for (int tap = 0; tap < kLumaTaps; ++tap) {
            line.lumaBlock<kLevel>(s.t, k.lumaOffset[tap], s.tap, s.v);
            if (tap == 3) std::copy(s.v, s.v + kBlock, s.yc);
            for (int32_t n = 0; n < kBlock; ++n) s.yL[n] += k.lumaWeight[tap] * s.v[n];
        }
        for (int32_t n = 0; n < kBlock; ++n) {
            s.yL[n] /= k.lumaWeightSum;
            s.i[n] = 0.0f;
            s.q[n] = 0.0f;
        }
        for (int tap = 0; tap < kLumaTaps; ++tap) {
            line.chromaBlock<kLevel>(s.t, k.chromaOffset[tap], s.tap, s.v, s.v2);
            for (int32_t n = 0; n < kBlock; ++n) {
                s.i[n] += k.lumaWeight[tap] * s.v[n];
                s.q[n] += k.lumaWeight[tap] * s.v2[n];
            }
        }
        for (int32_t n = 0; n < kBlock; ++n) {
            s.i[n] /= k.lumaWeightSum;
            s.q[n] /= k.lumaWeightSum;
            s.smearE[n] = 0.0f;
        }
        if (k.smear != 0.0f) {
            for (int tap = 0; tap < kSmearTaps; ++tap) {
                line.lumaBlock<kLevel>(s.t, -k.smearOffset[tap], s.tap, s.v);
                for (int32_t n = 0; n < kBlock; ++n) s.smearE[n] += k.smearWeight[tap] * s.v[n];
            }
            for (int32_t n = 0; n < kBlock; ++n) s.smearE[n] /= k.smearWeightSum;
        }

        // Cross-colour: the luma detail the low-pass removed leaks into chroma.
        if (k.rainbow != 0.0f) {
            for (int32_t n = 0; n < kBlock; ++n) {
                const float d = s.yc[n] - s.yL[n];
                s.i[n] += s.phaseCos[n] * d * k.rainbow;
                s.q[n] += s.phaseSin[n] * d * k.rainbow;
            }
        }
        for (int32_t n = 0; n < kBlock; ++n) {
            const float d = s.yc[n] - s.yL[n];
            const float Y = s.yL[n] + k.smearGain * s.smearE[n] + k.peakGain * d;
            s.yBefore[n] = Y;
            s.y[n] = Y;
        }

        // Outline collapse: up to level 1 the picture turns into its
        // edges, from 1 to 2 it fades toward a dark negative.
        if (outline) {
            line.lumaBlock<kLevel>(s.t, -twoInvC, s.tap, s.v);
            for (int32_t n = 0; n < kBlock; ++n) {
                const float Y = s.y[n];
                const float yc = s.yc[n];
                const float s2 = s.v[n];
                const float up = SelectF(0.0f < yc - s2, yc - s2, 0.0f);    // std::max(0, yc - s2)
                const float down = SelectF(0.0f < s2 - yc, s2 - yc, 0.0f);  // std::max(0, s2 - yc)
                const float Y1 = Y + (0.5f * down + 1.6f * up - Y) * outlineEdges;
                s.y[n] = Y1 + (-0.45f * Y - Y1) * outlineNegative;
            }
        }
        if (noiseAmp != 0.0f)
            for (int32_t n = 0; n < kBlock; ++n) s.y[n] += s.noise[n];
        if (k.echo != 0.0f) {
            line.lumaBlock<kLevel>(s.t, -0.028f, s.tap, s.v);
            for (int32_t n = 0; n < kBlock; ++n) s.echo[n] = s.v[n] * k.echo * r.gain;
        }

        // Colorizer, demodulation, decoding and the depth shadow: the same
        // maths for every sample.
        if (k.colorAmount != 0.0f) {
            for (int32_t n = 0; n < kBlock; ++n) {
                const float Yc = s.yBefore[n];
                const float v = (Yc - 0.05f) * 4.0f;
                const float m = SelectF(v < 0.0f, 0.0f, SelectF(1.0f < v, 1.0f, v));  // std::clamp to [0, 1]
                const float amount = (3.0f - 2.0f * m) * (m * m) * k.colorAmount * 0.45f;
                float sinY;
                float cosY;
                SinCosF(9.0f * Yc, sinY, cosY);
                s.i[n] += cosY * amount;
                s.q[n] += sinY * amount;
            }
        }
        if (angleVaries) {
            for (int32_t n = 0; n < kBlock; ++n)
                SinCosF(s.y[n] * k.colorAmount * 4.0f + r.subcarrierPhase, s.angleSin[n], s.angleCos[n]);
        } else {
            for (int32_t n = 0; n < kBlock; ++n) {
                s.angleCos[n] = lineCos;
                s.angleSin[n] = lineSin;
            }
        }
        for (int32_t n = 0; n < kBlock; ++n) {
            const float Y = s.y[n];
            const float ca = s.angleCos[n];
            const float sa = s.angleSin[n];
            const float Ip = (ca * s.i[n] - sa * s.q[n]) * k.sat * r.chromaGain;
            const float Qp = (ca * s.q[n] + sa * s.i[n]) * k.sat * r.chromaGain;
            s.rgb[0][n] = (Y + 0.956f * Ip + 0.621f * Qp) * r.gain + r.offset;
            s.rgb[1][n] = (Y - 0.272f * Ip - 0.647f * Qp) * r.gain + r.offset;
            s.rgb[2][n] = (Y - 1.106f * Ip + 1.703f * Qp) * r.gain + r.offset;
        }
        if (k.echo != 0.0f) {
            const float shade[3] = {0.3f, 0.42f, 0.44f};
            for (int c = 0; c < 3; ++c)
                for (int32_t n = 0; n < kBlock; ++n) {
                    const float e = shade[c] * s.echo[n];
                    s.rgb[c][n] = SelectF(s.rgb[c][n] < e, e, s.rgb[c][n]);  // std::max
                }
        }

        if (bars) {
            for (int32_t n = 0; n < kBlock; ++n) {
                const float jc = static_cast<float>(j0 + n) + 0.5f;
                const float nA = ValueNoise<kLevel>(jc / barsSpanA + barsOffsetA, barsYA);
                const float nB = ValueNoise<kLevel>(barsXB + jc / 2.2f, barsYB);
                const float m = Smoothstep(barsEdge, barsEdge + 0.14f, 0.25f * nB + 0.75f * nA) * barsFlag;
                const float bright = (1.2f * nB + 0.6f) * m;
                const float ph = 20.0f * nA + lnF;
                s.rgb[0][n] = (CosF(ph) * barsTint + 1.0f) * bright + s.rgb[0][n] * barsKeep;
                s.rgb[1][n] = (CosF(ph + 2.1f) * barsTint + 1.0f) * bright + s.rgb[1][n] * barsKeep;
                s.rgb[2][n] = (CosF(ph + 4.2f) * barsTint + 1.0f) * bright + s.rgb[2][n] * barsKeep;
            }
        }
        if (count == kBlock) {
            DepositBlock(s.rgb[0], s.rgb[1], s.rgb[2], readRow + 3 * j0, writeRow + 3 * j0, k);
        } else {
            for (int32_t n = 0; n < count; ++n) {
                const float rgb[3] = {s.rgb[0][n], s.rgb[1][n], s.rgb[2][n]};
                Deposit(rgb, readRow + 3 * (j0 + n), writeRow + 3 * (j0 + n), k);
            }
        }
    }
}

// Lines lineBegin .. lineEnd - 1 of a field, from the read phosphor into
// the write phosphor.
template <SimdLevel kLevel>
inline void RasterLines(float *write, const float *read, const CrtEngine &e, const FieldConstants &k,
                        int32_t lineBegin, int32_t lineEnd, int32_t field, const FloatImage &current,
                        const FloatImage &previous, RasterScratch &scratch) {
    const size_t rowFloats = 3 * static_cast<size_t>(e.samplesPerLine);
    for (int32_t ln = lineBegin; ln < lineEnd; ++ln) {
        const size_t at = static_cast<size_t>(ln) * rowFloats;
        RasterLine<kLevel>(e, k, ln, field, current, previous, scratch, read + at, write + at);
    }
}

// One copy per vector extension (engine/simd.h).
PELKO_PLAIN_COPY void RasterLinesPlain(float *write, const float *read, const CrtEngine &e, const FieldConstants &k,
                                       int32_t lineBegin, int32_t lineEnd, int32_t field, const FloatImage &current,
                                       const FloatImage &previous, RasterScratch &scratch) {
    RasterLines<SimdLevel::Plain>(write, read, e, k, lineBegin, lineEnd, field, current, previous, scratch);
}
#if PELKO_HAS_SIMD_COPIES
PELKO_AVX2_COPY void RasterLinesAvx2(float *write, const float *read, const CrtEngine &e, const FieldConstants &k,
                                     int32_t lineBegin, int32_t lineEnd, int32_t field, const FloatImage &current,
                                     const FloatImage &previous, RasterScratch &scratch) {
    RasterLines<SimdLevel::Avx2>(write, read, e, k, lineBegin, lineEnd, field, current, previous, scratch);
}
PELKO_AVX512_COPY void RasterLinesAvx512(float *write, const float *read, const CrtEngine &e,
                                         const FieldConstants &k, int32_t lineBegin, int32_t lineEnd, int32_t field,
                                         const FloatImage &current, const FloatImage &previous,
                                         RasterScratch &scratch) {
    RasterLines<SimdLevel::Avx512>(write, read, e, k, lineBegin, lineEnd, field, current, previous, scratch);
}
#endif

}  // namespace

int32_t RasterBandCount(const CrtEngine &engine) { return std::min(engine.lineCount, 64); }

void rasterField(float *out, const float *persist, const CrtEngine &engine, const FloatImage &current,
                 const FloatImage &previous, int32_t field, int32_t lineBegin, int32_t lineEnd) {
    lineBegin = std::max(lineBegin, 0);
    lineEnd = std::min(lineEnd, engine.lineCount);
    if (lineBegin >= lineEnd || engine.samplesPerLine < 1) return;

    const FieldConstants k = MakeFieldConstants(engine, field);
    int32_t width = 0;
    if (current.usable()) width = current.width;
    if (previous.usable()) width = std::max(width, previous.width);
    const bool rows = (current.usable() && current.frame.data == nullptr) ||
                      (previous.usable() && previous.frame.data == nullptr);
    RasterScratch scratch(width, rows);
    switch (engine.simd) {
#if PELKO_HAS_SIMD_COPIES
    case SimdLevel::Avx512:
        RasterLinesAvx512(out, persist, engine, k, lineBegin, lineEnd, field, current, previous, scratch);
        break;
    case SimdLevel::Avx2:
        RasterLinesAvx2(out, persist, engine, k, lineBegin, lineEnd, field, current, previous, scratch);
        break;
#endif
    default: RasterLinesPlain(out, persist, engine, k, lineBegin, lineEnd, field, current, previous, scratch); break;
    }
}

void RunRasterField(float *out, const float *persist, const CrtEngine &engine, const FloatImage &current,
                    const FloatImage &previous, int32_t field, const BandRunner &runner) {
    const int32_t n = RasterBandCount(engine);
    const int32_t total = engine.lineCount;
    runner(n, [&](int32_t b) {
        rasterField(out, persist, engine, current, previous, field, BandRowBegin(b, n, total),
                    BandRowBegin(b + 1, n, total));
    });
}

}  // namespace pelko
