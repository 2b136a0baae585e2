// Single-precision exp, pow, sin, cos and floor for the pixel passes that give
// the same bits on every x86-64 machine and compiler setting we build with.
//
// Why not <cmath>: glibc picks FMA or non-FMA variants of expf/powf/sinf at
// load time by CPU, and MinGW's runtime has its own; the screen-space hashes
// fract(sin(x) * 43758.547) turn any last-bit difference into a different
// pixel, and a render farm that splits a shot over machines must get the same
// frames as one machine. These functions use only +, -, *, /, comparisons,
// conversions and integer bit operations on IEEE float and double, which
// SSE2 (the x86-64 baseline) performs exactly, scalar or packed. They have no
// branches and no tables, so a loop over them vectorises and the packed
// results equal the scalar ones bit for bit. Inside they work in double
// (never long double, which is x87 and differs between compilers); the
// result is the double value rounded once to float, so it is within 1 ulp of
// the correctly rounded result and nearly always equal to it.
//
// Results that would be subnormal floats are returned as 0 (of the same
// sign), so a host running with flush-to-zero gets the same numbers as one
// without.
//
// Requires -ffp-contract=off (no fused multiply-add) and no -ffast-math.
//
// How the code is written matters to the vectoriser: with trapping maths (the
// default) GCC does not vectorise a loop in which a floating-point operation
// happens on one arm of a branch only, and its sinking pass moves a value
// that only one arm of a ?: uses into that arm. So every value is computed
// unconditionally and choices are made with bit masks in 32-bit lanes
// (Select), which GCC 12 vectorises with SSE2; 64-bit masks it does not.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

// Forced inline: a loop over these only vectorises when their bodies are in it.
#define PELKO_FMATH_INLINE inline __attribute__((always_inline))

namespace pelko {
namespace fmath_detail {

// Adding and subtracting 1.5 * 2^52 rounds a double of magnitude below 2^51
// to the nearest integer (ties to even); the sum's low mantissa bits then
// hold that integer in two's complement.
inline constexpr double kRoundMagic = 0x1.8p52;
inline constexpr float kSmallestNormal = 0x1p-126f;  // FLT_MIN

PELKO_FMATH_INLINE uint32_t Mask(bool c) { return c ? ~uint32_t{0} : uint32_t{0}; }

// a where c holds, else b; both already computed.
PELKO_FMATH_INLINE float Select(bool c, float a, float b) {
    const uint32_t m = Mask(c);
    return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & m) | (std::bit_cast<uint32_t>(b) & ~m));
}

// 2^t for |t| <= 1000 as a double within 6e-11 relative; garbage (but no
// undefined behaviour) beyond, which callers mask. t = n + f with n the
// nearest integer and |f| <= 1/2; 2^f by a degree-7 polynomial (Chebyshev
// interpolation, near minimax, relative error below 5.6e-11), then n is added
// to the exponent bits of 2^f (a double in [0.70, 1.42], so the sum stays a
// normal double for any n in range). 2^0 rounds to exactly 1 as a float.
PELKO_FMATH_INLINE double Exp2Reduced(double t) {
    const double shifted = t + kRoundMagic;
    const double n = shifted - kRoundMagic;
    const double f = t - n;  // exact
    double p = 1.5303700711365693e-05;
    p = p * f + 0.00015469729214118296;
    p = p * f + 0.0013333478473685416;
    p = p * f + 0.009618025613318034;
    p = p * f + 0.055504109063258665;
    p = p * f + 0.24022651213498092;
    p = p * f + 0.6931471805568324;
    p = p * f + 0.9999999999595618;
    const uint64_t exponent = std::bit_cast<uint64_t>(shifted) - std::bit_cast<uint64_t>(kRoundMagic);
    return std::bit_cast<double>(std::bit_cast<uint64_t>(p) + (exponent << 52));
}

// 2^t rounded to float: 0 below FLT_MIN, +inf above FLT_MAX. The range
// decisions use t rounded to float, so they need 32-bit masks only.
PELKO_FMATH_INLINE float Exp2ToFloat(double t) {
    const float tf = static_cast<float>(t);
    const float v = static_cast<float>(Exp2Reduced(t));
    const float low = Select(v < kSmallestNormal, 0.0f, v);
    const float inRange = Select(tf < -200.0f, 0.0f, low);
    return Select(tf > 200.0f, std::numeric_limits<float>::infinity(), inRange);
}

// x = m * 2^e with m in [sqrt(1/2), sqrt(2)) for a positive normal x, by
// moving bits between exponent and mantissa (the logarithm of PowF and
// PowF32 then needs only log2 m). Other x give finite garbage, which the
// callers replace with PowEdges.
struct Mantissa {
    int32_t e;
    float m;
};

PELKO_FMATH_INLINE Mantissa SplitMantissa(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const int32_t e = static_cast<int32_t>(bits - 0x3f3504f3u) >> 23;
    return {e, std::bit_cast<float>(bits - static_cast<uint32_t>(e) * (uint32_t{1} << 23))};
}

// x^y where the logarithm does not apply: x = 0 or subnormal (0, 1 or +inf
// by the sign of y), x = +inf, negative x and NaN; else out.
PELKO_FMATH_INLINE float PowEdges(float x, float y, float out) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const bool yPositive = y > 0.0f;
    const bool yZero = y == 0.0f;
    const float atZero = Select(yPositive, 0.0f, Select(yZero, 1.0f, kInf));
    const float atInf = Select(yPositive, kInf, Select(yZero, 1.0f, 0.0f));
    out = Select(x < kSmallestNormal, atZero, out);
    out = Select(x == kInf, atInf, out);
    out = Select(x < 0.0f, std::numeric_limits<float>::quiet_NaN(), out);
    return Select((x != x) | (y != y), x + y, out);
}

// Magnitudes below the smallest normal float become a zero of the same sign.
PELKO_FMATH_INLINE float Flushed(float v) {
    const bool tiny = (v < kSmallestNormal) & (v > -kSmallestNormal);
    return Select(tiny, v * 0.0f, v);
}

// sin r and cos r for |r| <= pi/4 + a little (z = r^2), by polynomials of
// degree 9 and 10 (Chebyshev interpolation in z, near minimax; relative
// error below 2e-11 and 1.3e-12).
PELKO_FMATH_INLINE double SinReduced(double r, double z) {
    double p = 2.7249618572394314e-06;
    p = p * z + -0.00019840084364783575;
    p = p * z + 0.008333331870319781;
    p = p * z + -0.16666666663843993;
    return r + r * (z * p);
}

PELKO_FMATH_INLINE double CosReduced(double z) {
    double p = -2.7300702779728675e-07;
    p = p * z + 2.4800598398636015e-05;
    p = p * z + -0.0013888887668352665;
    p = p * z + 0.04166666666431178;
    return (1.0 - 0.5 * z) + (z * z) * p;
}

// sin r, cos r (as floats) and the quadrant k mod 4 of x = k * pi/2 + r, k
// the nearest integer to x * 2/pi. pi/2 is split into a 33-bit head, a
// 33-bit middle and a tail, so k * head and k * middle are exact for
// |k| < 2^20 (|x| up to about 1.6e6): there r is within a few 2^-53 of the
// true remainder relative to itself. Beyond that the reduction loses accuracy
// gradually but stays deterministic.
struct Quadrant {
    float sinR;
    float cosR;
    uint32_t k;  // low bits of k
};

PELKO_FMATH_INLINE Quadrant ReduceQuadrant(float x) {
    const double xd = x;
    const double shifted = xd * 0.6366197723675814 + kRoundMagic;
    const double k = shifted - kRoundMagic;
    double r = xd - k * 1.5707963267341256;
    r = r - k * 6.077100506303966e-11;
    r = r - k * 2.0222662487959506e-21;
    const double z = r * r;
    return {static_cast<float>(SinReduced(r, z)), static_cast<float>(CosReduced(z)),
            static_cast<uint32_t>(std::bit_cast<uint64_t>(shifted))};
}

// Over the quadrants k mod 4 = 0, 1, 2, 3, sin x is s, c, -s, -c and
// cos x is c, -s, -c, s.
PELKO_FMATH_INLINE float SinFromQuadrant(float x, const Quadrant &q) {
    const float v = Select((q.k & 1u) != 0, q.cosR, q.sinR);
    const float withSign = std::bit_cast<float>(std::bit_cast<uint32_t>(v) ^ ((q.k & 2u) << 30));
    return Flushed(Select(x == 0.0f, x, withSign));  // sin(-0) = -0
}

PELKO_FMATH_INLINE float CosFromQuadrant(const Quadrant &q) {
    const float v = Select((q.k & 1u) != 0, q.sinR, q.cosR);
    return Flushed(std::bit_cast<float>(std::bit_cast<uint32_t>(v) ^ (((q.k + 1u) & 2u) << 30)));
}

}  // namespace fmath_detail

// e^x. Within 1 ulp for every float argument whose result is a normal float;
// 0 for x below about -87.34 (where e^x is below FLT_MIN), +inf above about
// 88.72, NaN for NaN.
PELKO_FMATH_INLINE float ExpF(float x) {
    using namespace fmath_detail;
    const float out = Exp2ToFloat(static_cast<double>(x) * 1.4426950408889634);
    return Select(x != x, x, out);
}

// x^y for x >= 0 and finite y, within 1 ulp when the result is a normal
// float. x = 0 and subnormal x count as 0: 0 for y > 0, 1 for y = 0, +inf
// for y < 0. x = 1 gives exactly 1. x = +inf gives +inf for y > 0, 0 for
// y < 0. Negative x or NaN gives NaN. Results below FLT_MIN are 0.
//
// log2 x = e + log2 m with x = m * 2^e, m in [sqrt(1/2), sqrt(2)), and
// log2 m = 2 log2(e) atanh(s), s = (m - 1)/(m + 1), |s| < 0.172, as s times
// a degree-4 polynomial in s^2 (Chebyshev interpolation, relative error
// below 5e-12); then 2^(y log2 x).
PELKO_FMATH_INLINE float PowF(float x, float y) {
    using namespace fmath_detail;
    const Mantissa split = SplitMantissa(x);
    const double md = split.m;
    const double s = (md - 1.0) / (md + 1.0);
    const double z = s * s;
    double p = 0.3407120415619086;
    p = p * z + 0.41167376623771057;
    p = p * z + 0.5770835660048659;
    p = p * z + 0.9617966734515485;
    p = p * z + 2.885390081789987;
    const double log2x = static_cast<double>(split.e) + s * p;
    return PowEdges(x, y, Exp2ToFloat(static_cast<double>(y) * log2x));
}

// sin x and cos x. Within 1 ulp for |x| up to about 1.6e6 (the screen-space
// hashes reach a few 1e5); beyond that still deterministic, with the error
// growing with |x|. NaN or infinite x gives NaN.
PELKO_FMATH_INLINE float SinF(float x) {
    using namespace fmath_detail;
    return SinFromQuadrant(x, ReduceQuadrant(x));
}

PELKO_FMATH_INLINE float CosF(float x) {
    using namespace fmath_detail;
    return CosFromQuadrant(ReduceQuadrant(x));
}

// Both from one reduction; the same bits as SinF(x) and CosF(x).
PELKO_FMATH_INLINE void SinCosF(float x, float &sinOut, float &cosOut) {
    using namespace fmath_detail;
    const Quadrant q = ReduceQuadrant(x);
    sinOut = SinFromQuadrant(x, q);
    cosOut = CosFromQuadrant(q);
}

// Single precision throughout: e^x and x^y for the tube's per-pixel light,
// where a pixel needs about fifteen of them. Twice the lanes of ExpF and PowF
// per vector and shorter polynomials, at a few ulp instead of one; the light
// they feed ends as 8, 16 or 32 bits that are not hashed, so that costs
// nothing visible. Same rules as above: no branches, no tables, the same bits
// packed or scalar on every x86-64.
namespace fmath_detail {

inline constexpr float kRoundMagicF = 0x1.8p23f;

// p * 2^n for p in [0.7, 1.42] and integer n in [-125, 127] (n as the low
// bits of shifted = n + kRoundMagicF).
PELKO_FMATH_INLINE float ScaleByPowerOfTwo(float p, float shifted) {
    const uint32_t n = std::bit_cast<uint32_t>(shifted) - std::bit_cast<uint32_t>(kRoundMagicF);
    return std::bit_cast<float>(std::bit_cast<uint32_t>(p) + (n << 23));
}

// 2^t rounded to float for t <= 0 (above -2^22): 0 below 2^-125.5 (where
// p * 2^n would leave the normal range). t = n + f with n the nearest integer
// and |f| <= 1/2 (exact: Sterbenz); 2^f by a degree-6 polynomial (Chebyshev
// interpolation, relative error below 2.6e-9).
PELKO_FMATH_INLINE float Exp2NonPositive(float t) {
    const float shifted = t + kRoundMagicF;
    const float n = shifted - kRoundMagicF;
    const float f = t - n;
    float p = 1.54614447e-04f;
    p = p * f + 1.34004282e-03f;
    p = p * f + 9.61805668e-03f;
    p = p * f + 5.55032723e-02f;
    p = p * f + 2.40226509e-01f;
    p = p * f + 6.93147207e-01f;
    p = p * f + 1.0f;
    return Select(t <= -125.5f, 0.0f, ScaleByPowerOfTwo(p, shifted));  // -125.5 would round to n = -126
}

// The same for t below 2^22 in magnitude, +inf from 2^127.5 on.
PELKO_FMATH_INLINE float Exp2Single(float t) {
    return Select(t >= 127.5f, std::numeric_limits<float>::infinity(), Exp2NonPositive(t));
}

// log2 x for positive normal x as in PowF, with a degree-3 polynomial in s^2
// (relative error below 7e-10) evaluated in float.
PELKO_FMATH_INLINE float Log2Single(float x) {
    const Mantissa split = SplitMantissa(x);
    const float s = (split.m - 1.0f) / (split.m + 1.0f);
    const float z = s * s;
    float p = 0.43171958f;
    p = p * z + 0.576715117f;
    p = p * z + 0.961798839f;
    p = p * z + 2.88539008f;
    return static_cast<float>(split.e) + s * p;
}

}  // namespace fmath_detail

// The light paths only raise levels in [0, 1] to positive powers and take
// e^x of x <= 0; there the edge cases of ExpF32 and PowF32 below cannot
// occur, and their compares and selects would be wasted work in every pixel.
// Both give the same bits as the general functions on that range; NaN is
// outside it.

// e^x for x <= 0 in single precision: x = n ln2 + r with ln2 split in two
// (n * head is exact for |n| < 2^9) and |r| <= ln2/2, e^r by a degree-6
// polynomial (Chebyshev interpolation, relative error below 2.6e-9). Within
// 2 ulp; 0 for x below -86.98 (results below 2^-125.5).
PELKO_FMATH_INLINE float ExpNonPositiveF32(float x) {
    using namespace fmath_detail;
    const float shifted = x * 1.44269502f + kRoundMagicF;
    const float n = shifted - kRoundMagicF;
    const float r = (x - n * 0.693145752f) - n * 1.42860677e-06f;
    float p = 1.39411164e-03f;
    p = p * r + 8.37513278e-03f;
    p = p * r + 4.16663528e-02f;
    p = p * r + 1.66664154e-01f;
    p = p * r + 5.00000005e-01f;
    p = p * r + 1.00000004f;
    p = p * r + 1.0f;
    return Select(x < -86.98f, 0.0f, ScaleByPowerOfTwo(p, shifted));
}

// e^x for any x: as above, +inf from 88.376 (2^127.5) on, NaN for NaN.
PELKO_FMATH_INLINE float ExpF32(float x) {
    const float out = fmath_detail::Select(x >= 88.376f, std::numeric_limits<float>::infinity(), ExpNonPositiveF32(x));
    return fmath_detail::Select(x != x, x, out);
}

// x^y for x in [0, 1] and y > 0 in single precision: Exp2NonPositive(y log2 x);
// 0 and subnormal x give 0, 1 gives exactly 1. For the tube's exponents
// (2.4, 1/2.2) within 4 ulp.
PELKO_FMATH_INLINE float PowUnitF32(float x, float y) {
    using namespace fmath_detail;
    return Select(x < kSmallestNormal, 0.0f, Exp2NonPositive(y * Log2Single(x)));
}

// x^y for any x and y: the same cases as PowF (x = 0 or subnormal counts as
// 0, x = 1 gives exactly 1, negative x or NaN gives NaN), 0 for results below
// 2^-125.5 and +inf from 2^127.5 on.
PELKO_FMATH_INLINE float PowF32(float x, float y) {
    using namespace fmath_detail;
    return PowEdges(x, y, Exp2Single(y * Log2Single(x)));
}

namespace fmath_detail {

// sin r and cos r for |r| <= pi/4 as floats (the minimax polynomials of the
// Cephes library's sinf and cosf), and k mod 4 of x = k pi/2 + r. pi/2 is
// split into three floats whose first two have few enough bits that k times
// each is exact for |k| < 2^13, which covers |x| below about 12868.
PELKO_FMATH_INLINE Quadrant ReduceQuadrantSingle(float x) {
    const float shifted = x * 0.636619747f + kRoundMagicF;
    const float k = shifted - kRoundMagicF;
    const float r = ((x - k * 1.5703125f) - k * 4.83751297e-4f) - k * 7.54978942e-8f;
    const float z = r * r;
    float ps = -1.9515296e-04f;
    ps = ps * z + 8.3321608e-03f;
    ps = ps * z + -1.6666654e-01f;
    float pc = 2.4433157e-05f;
    pc = pc * z + -1.3887316e-03f;
    pc = pc * z + 4.1666646e-02f;
    return {r + r * (z * ps), (1.0f - 0.5f * z) + (z * z) * pc,
            std::bit_cast<uint32_t>(shifted) - std::bit_cast<uint32_t>(kRoundMagicF)};
}

}  // namespace fmath_detail

// sin x and cos x in single precision for smooth patterns (not for hashes,
// which need SinF's last bit): absolute error below 1e-7 for |x| up to
// about 12868; beyond that the reduction loses accuracy gradually and stays
// deterministic. NaN or infinite x gives NaN.
PELKO_FMATH_INLINE float SinF32(float x) {
    using namespace fmath_detail;
    return SinFromQuadrant(x, ReduceQuadrantSingle(x));
}

PELKO_FMATH_INLINE float CosF32(float x) {
    using namespace fmath_detail;
    return CosFromQuadrant(ReduceQuadrantSingle(x));
}

// c ? a : b with both already computed, for loops that must vectorise (see
// the top of this file): min, max and clamps written with it give the same
// results as std::min, std::max and ?:, NaN included.
PELKO_FMATH_INLINE float SelectF(bool c, float a, float b) { return fmath_detail::Select(c, a, b); }

// std::floor for float, bit for bit (-0 stays -0, NaN and infinities pass
// through), without the SSE4.1 rounding instruction, so loops using it
// vectorise on any x86-64.
PELKO_FMATH_INLINE float FloorF(float x) {
    using fmath_detail::Select;
    constexpr float kWhole = 0x1p23f;  // from here on every float is an integer
    // Adding and subtracting 2^23 with the sign of x rounds |x| < 2^23 to
    // the nearest integer.
    const float magic = std::bit_cast<float>((std::bit_cast<uint32_t>(x) & 0x80000000u) | 0x4b000000u);
    const float nearest = (x + magic) - magic;
    const float down = Select(nearest > x, nearest - 1.0f, nearest);
    const bool small = (x < kWhole) & (x > -kWhole) & (x != 0.0f);
    return Select(small, down, x);
}

// Double-precision e^x, sin x and cos x for the per-line simulation, which
// keeps its state in double: glibc's exp and sin have FMA variants chosen by
// CPU too. The classic fdlibm algorithms, whose error analysis assumes plain
// IEEE double operations without fused multiply-add (our -ffp-contract=off),
// so they stay below 1 ulp. Scalar code with branches: these are called a
// few times per line, not per pixel.
namespace fmath_detail {

// Multiples of 2^-1074 would be subnormal; a host with flush-to-zero would
// give 0 there, so both give 0.
inline constexpr double kSmallestNormalD = 0x1p-1022;

PELKO_FMATH_INLINE double WithExponentAdded(double v, int64_t k) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(v) + (static_cast<uint64_t>(k) << 52));
}

// sin and cos of y0 + y1 for |y0 + y1| <= pi/4 + a little, y1 a tail far
// below an ulp of y0 (from the reduction). Minimax polynomials of degree 13
// and 14; errors below 2^-58 relative before the final addition.
PELKO_FMATH_INLINE double SinKernelD(double x, double y) {
    constexpr double S1 = -1.66666666666666324348e-01;
    constexpr double S2 = 8.33333333332248946124e-03;
    constexpr double S3 = -1.98412698298579493134e-04;
    constexpr double S4 = 2.75573137070700676789e-06;
    constexpr double S5 = -2.50507602534068634195e-08;
    constexpr double S6 = 1.58969099521155010221e-10;
    const double z = x * x;
    const double v = z * x;
    const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
    return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

PELKO_FMATH_INLINE double CosKernelD(double x, double y) {
    constexpr double C1 = 4.16666666666666019037e-02;
    constexpr double C2 = -1.38888888888741095749e-03;
    constexpr double C3 = 2.48015872894767294178e-05;
    constexpr double C4 = -2.75573143513906633035e-07;
    constexpr double C5 = 2.08757232129817482790e-09;
    constexpr double C6 = -1.13596475577881948265e-11;
    const double z = x * x;
    const double w2 = z * z;
    const double r = z * (C1 + z * (C2 + z * C3)) + w2 * w2 * (C4 + z * (C5 + z * C6));
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * r - x * y));
}

// x = n * pi/2 + (y0 + y1) for finite x. pi/2 is split into three 33-bit
// parts (and a tail), so n times each part is exact while |n| < 2^20, that
// is |x| below about 1.6e6; the second and third parts are only brought in
// when x is close to a multiple of pi/2 and the first step cancelled many
// bits. Beyond 1.6e6 the result loses accuracy gradually but stays
// deterministic.
struct ReducedD {
    double y0;
    double y1;
    uint64_t n;  // low bits of n
};

PELKO_FMATH_INLINE int ExponentBits(double v) {
    return static_cast<int>((std::bit_cast<uint64_t>(v) >> 52) & 0x7ff);
}

PELKO_FMATH_INLINE ReducedD ReducePiOver2(double x) {
    constexpr double kInvPiOver2 = 6.36619772367581382433e-01;
    constexpr double kPio2_1 = 1.57079632673412561417e+00;
    constexpr double kPio2_1t = 6.07710050650619224932e-11;
    constexpr double kPio2_2 = 6.07710050630396597660e-11;
    constexpr double kPio2_2t = 2.02226624879595063154e-21;
    constexpr double kPio2_3 = 2.02226624871116645580e-21;
    constexpr double kPio2_3t = 8.47842766036889956997e-32;
    if (std::bit_cast<uint64_t>(x) << 1 <= std::bit_cast<uint64_t>(0.7853981633974483) << 1) return {x, 0.0, 0};
    const double shifted = x * kInvPiOver2 + kRoundMagic;
    const double fn = shifted - kRoundMagic;
    double r = x - fn * kPio2_1;  // exact for |n| < 2^20
    double w = fn * kPio2_1t;
    double y0 = r - w;
    const int ex = ExponentBits(x);
    if (ex - ExponentBits(y0) > 16) {
        // Cancellation: take the next 33 bits of pi/2 exactly.
        double t = r;
        w = fn * kPio2_2;
        r = t - w;
        w = fn * kPio2_2t - ((t - r) - w);
        y0 = r - w;
        if (ex - ExponentBits(y0) > 49) {
            t = r;
            w = fn * kPio2_3;
            r = t - w;
            w = fn * kPio2_3t - ((t - r) - w);
            y0 = r - w;
        }
    }
    return {y0, (r - y0) - w, std::bit_cast<uint64_t>(shifted)};
}

}  // namespace fmath_detail

// e^x in double, below 1 ulp. 0 where e^x is below DBL_MIN (x below about
// -708.4), +inf above about 709.78, NaN for NaN.
//
// x = k ln2 + r, |r| <= ln2/2, with ln2 split so k * head is exact; then
// e^r = 1 + 2r/(2 - R(r)) with R a degree-10 rational remainder (fdlibm),
// whose form keeps the rounding error of the last steps below half an ulp.
PELKO_FMATH_INLINE double ExpD(double x) {
    using namespace fmath_detail;
    constexpr double kLn2Hi = 6.93147180369123816490e-01;
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    constexpr double kInvLn2 = 1.44269504088896338700e+00;
    constexpr double P1 = 1.66666666666666019037e-01;
    constexpr double P2 = -2.77777777770155933842e-03;
    constexpr double P3 = 6.61375632143793436117e-05;
    constexpr double P4 = -1.65339022054652515390e-06;
    constexpr double P5 = 4.13813679705723846039e-08;
    if (x != x) return x + x;
    if (x > 7.09782712893383973096e+02) return std::numeric_limits<double>::infinity();
    if (x < -7.09e+02) return 0.0;  // below DBL_MIN for every x here
    const double shifted = x * kInvLn2 + kRoundMagic;
    const double fk = shifted - kRoundMagic;
    const int64_t k = static_cast<int64_t>(fk);
    const double hi = x - fk * kLn2Hi;  // exact
    const double lo = fk * kLn2Lo;
    const double r = hi - lo;
    const double t = r * r;
    const double c = r - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
    const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    // y is in [0.7, 1.42]; put k into its exponent, in two steps at the ends.
    if (k > 1023) return WithExponentAdded(y, k - 1) * 2.0;
    if (k < -1021) {
        const double v = WithExponentAdded(y, k + 1021) * 0x1p-1021;
        return v < kSmallestNormalD ? 0.0 : v;
    }
    return WithExponentAdded(y, k);
}

// sin x and cos x in double, below 1 ulp for |x| up to about 1.6e6 (the
// simulation's phases stay below a few 1e5); beyond that deterministic, the
// error growing with |x|. NaN or infinite x gives NaN; sin(-0) = -0.
PELKO_FMATH_INLINE double SinD(double x) {
    using namespace fmath_detail;
    if (!(x - x == 0.0)) return x - x;
    if (x == 0.0) return x;
    const ReducedD red = ReducePiOver2(x);
    switch (red.n & 3) {
        case 0: return SinKernelD(red.y0, red.y1);
        case 1: return CosKernelD(red.y0, red.y1);
        case 2: return -SinKernelD(red.y0, red.y1);
        default: return -CosKernelD(red.y0, red.y1);
    }
}

PELKO_FMATH_INLINE double CosD(double x) {
    using namespace fmath_detail;
    if (!(x - x == 0.0)) return x - x;
    const ReducedD red = ReducePiOver2(x);
    switch (red.n & 3) {
        case 0: return CosKernelD(red.y0, red.y1);
        case 1: return -SinKernelD(red.y0, red.y1);
        case 2: return -CosKernelD(red.y0, red.y1);
        default: return SinKernelD(red.y0, red.y1);
    }
}

// r^3 correctly rounded for r = m / 2^32 with integer 0 <= m < 2^32, which is
// every value Mulberry32::next() returns. m^3 < 2^96 is exact in 128-bit
// integers and the conversion to double rounds once (to nearest, ties to
// even); glibc's pow(r, 3.0), FMA variant or not, is not correctly rounded
// in about 0.2% of such r. Requires 0 <= r < 1; other r in that range are
// first truncated to a multiple of 2^-32.
inline double CubeOfDraw(double r) {
    __extension__ typedef unsigned __int128 U128;
    const uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(r * 0x1p32));
    const U128 cube = static_cast<U128>(m * m) * m;
    return static_cast<double>(cube) * 0x1p-96;
}

}  // namespace pelko
