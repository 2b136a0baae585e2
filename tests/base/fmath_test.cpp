#include "base/fmath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

namespace pelko {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kPowExponents[] = {2.4f, 0.41666666f, 1.0f / 2.2f};

// Distance of got from the exact value want, in units of the last place of
// the float binade of want (subnormal binades count as the lowest normal one).
double UlpError(float got, double want) {
    if (want == 0.0) return got == 0.0f ? 0.0 : std::numeric_limits<double>::infinity();
    const int e = std::max(std::ilogb(want), -126);
    return std::fabs(static_cast<double>(got) - want) / std::ldexp(1.0, e - 23);
}

// Worst error over a sweep, and how often the result is not the correctly
// rounded float.
struct Accuracy {
    double maxUlp = 0.0;
    double worstArg = 0.0;
    long count = 0;
    long notNearest = 0;
    double maxAbs = 0.0;  // largest |got - want|
    double ulpFrom = 0.0;  // results below this count toward maxAbs only

    void add(float arg, float got, double want) {
        ++count;
        maxAbs = std::max(maxAbs, std::fabs(static_cast<double>(got) - want));
        if (std::fabs(want) < ulpFrom) return;
        const double err = UlpError(got, want);
        if (!(err <= maxUlp)) {
            maxUlp = err;
            worstArg = arg;
        }
        if (got != static_cast<float>(want)) ++notNearest;
    }

    void report(const char *what) const {
        std::cout << "  " << what << ": max " << maxUlp << " ulp (at " << worstArg << "), " << notNearest << " of "
                  << count << " not the nearest float, largest error " << maxAbs << "\n";
    }
};

// Every float from lo to hi (same sign, lo <= hi in magnitude), stepping
// stride representable values at a time.
template <typename F>
void ForFloats(float lo, float hi, uint32_t stride, F f) {
    const uint32_t a = std::bit_cast<uint32_t>(lo);
    const uint32_t b = std::bit_cast<uint32_t>(hi);
    for (uint64_t u = a; u <= b; u += stride) f(std::bit_cast<float>(static_cast<uint32_t>(u)));
    f(hi);
}

using PowFunction = float (*)(float, float);
using ExpFunction = float (*)(float);

// The double-inside functions and the single-precision ones for the tube:
// how far each may be from the exact value, and below which result each
// returns 0. The single-precision log2 x carries an absolute error of an ulp
// of |log2 x|, so the relative error of x^y grows with |y log2 x|; for light
// in [0, 1] what counts is the error against full scale, and the ulp bound
// applies from 1/16 up.
struct PowUnderTest {
    const char *name;
    PowFunction pow;
    double maxUlp;
    double ulpFrom;
    double maxAbs;
    bool mostlyNearest;  // all but 1 in 1000 results correctly rounded
    double zeroBelow;
};
const PowUnderTest kPows[] = {
    {"PowF", [](float x, float y) { return PowF(x, y); }, 1.0, 0.0, 0x1p-24, true, 0x1p-126},
    {"PowF32", [](float x, float y) { return PowF32(x, y); }, 5.0, 0x1p-4, 0x1p-23, false,
     0x1.6a09e667f3bcdp-126},  // 2^-125.5
};

void SweepPow(const PowUnderTest &f, float exponent, float lo, float hi, uint32_t stride, Accuracy &acc) {
    ForFloats(lo, hi, stride, [&](float x) {
        const double want = std::pow(static_cast<double>(x), static_cast<double>(exponent));
        if (want < f.zeroBelow) {
            ASSERT_EQ(f.pow(x, exponent), 0.0f) << f.name << " " << x;  // below the normal range: 0
            return;
        }
        acc.add(x, f.pow(x, exponent), want);
    });
}

TEST(FMathAccuracy, PowOverZeroToOneWithTheFixedExponents) {
    for (const PowUnderTest &f : kPows)
        for (float y : kPowExponents) {
            Accuracy acc;
            acc.ulpFrom = f.ulpFrom;
            SweepPow(f, y, 0x1p-126f, 1.0f, 97, acc);
            SweepPow(f, y, 0.5f, 1.0f, 7, acc);  // the levels a picture mostly holds
            std::cout << f.name << "(x, " << y << "), x in (0, 1]\n";
            acc.report("sweep");
            EXPECT_LE(acc.maxUlp, f.maxUlp) << f.name << " exponent " << y << " at " << acc.worstArg;
            EXPECT_LE(acc.maxAbs, f.maxAbs) << f.name << " exponent " << y;
            if (f.mostlyNearest) {
                EXPECT_LT(acc.notNearest, acc.count / 1000) << f.name << " exponent " << y;
            }
        }
}

// Every normal float in (0, 1] for each fixed exponent (subnormal x counts
// as 0): a few minutes, run by hand with --gtest_also_run_disabled_tests.
TEST(FMathAccuracy, DISABLED_PowExhaustiveZeroToOne) {
    for (const PowUnderTest &f : kPows)
        for (float y : kPowExponents) {
            Accuracy acc;
            acc.ulpFrom = f.ulpFrom;
            SweepPow(f, y, 0x1p-126f, 1.0f, 1, acc);
            std::cout << f.name << "(x, " << y << "), every normal x in (0, 1]\n";
            acc.report("exhaustive");
            EXPECT_LE(acc.maxUlp, f.maxUlp);
            EXPECT_LE(acc.maxAbs, f.maxAbs);
        }
}

// The light paths use the forms without edge cases; on their range they
// must give the general functions' bits, including 0, subnormals, 1 and the
// underflow to 0.
TEST(FMathSpecialValues, RangeRestrictedFormsMatchTheGeneralOnes) {
    uint64_t checked = 0;
    for (uint32_t bits = 0; bits <= std::bit_cast<uint32_t>(1.0f); bits += 61) {
        const float x = std::bit_cast<float>(bits);
        for (float y : kPowExponents) {
            ASSERT_EQ(std::bit_cast<uint32_t>(PowUnitF32(x, y)), std::bit_cast<uint32_t>(PowF32(x, y)))
                << "x " << x << " exponent " << y;
        }
        const float e = -x * 120.0f;  // 0 down to below the underflow at -86.98
        ASSERT_EQ(std::bit_cast<uint32_t>(ExpNonPositiveF32(e)), std::bit_cast<uint32_t>(ExpF32(e))) << "x " << e;
        ++checked;
    }
    for (float y : kPowExponents) EXPECT_EQ(PowUnitF32(1.0f, y), 1.0f);
    EXPECT_EQ(ExpNonPositiveF32(-0.0f), 1.0f);
    EXPECT_GT(checked, 10000000u);
}

TEST(FMathAccuracy, PowGeneralBaseAndExponent) {
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<float> logBase(-20.0f, 20.0f);
    std::uniform_real_distribution<float> exponent(-4.0f, 4.0f);
    Accuracy acc;
    for (int i = 0; i < 2000000; ++i) {
        const float x = std::exp2(logBase(rng));
        const float y = exponent(rng);
        const double want = std::pow(static_cast<double>(x), static_cast<double>(y));
        if (want < 0x1p-126 || want > 0x1p127) continue;
        acc.add(x, PowF(x, y), want);
    }
    std::cout << "PowF(x, y), x in [2^-20, 2^20], y in [-4, 4]\n";
    acc.report("random");
    EXPECT_LE(acc.maxUlp, 1.0) << acc.worstArg;
}

TEST(FMathAccuracy, Exp) {
    const struct {
        const char *name;
        ExpFunction exp;
        double maxUlp;
        float lowest, highest;  // the range of normal results each gives
    } functions[] = {
        {"ExpF", [](float x) { return ExpF(x); }, 1.0, -87.33f, 88.72f},
        {"ExpF32", [](float x) { return ExpF32(x); }, 2.0, -86.98f, 88.37f},
    };
    for (const auto &f : functions) {
        Accuracy negative;
        Accuracy positive;
        ForFloats(0.0f, f.highest, 61, [&](float x) { positive.add(x, f.exp(x), std::exp(static_cast<double>(x))); });
        ForFloats(-0.0f, f.lowest, 61, [&](float x) { negative.add(x, f.exp(x), std::exp(static_cast<double>(x))); });
        std::cout << f.name << "(x)\n";
        negative.report("x in [lowest, 0]");
        positive.report("x in [0, highest]");
        EXPECT_LE(negative.maxUlp, f.maxUlp) << f.name << " " << negative.worstArg;
        EXPECT_LE(positive.maxUlp, f.maxUlp) << f.name << " " << positive.worstArg;
    }
}

TEST(FMathAccuracy, SinAndCos) {
    Accuracy sinSmall;
    Accuracy cosSmall;
    for (float sign : {1.0f, -1.0f})
        ForFloats(sign * 0x1p-126f, sign * 64.0f, 131, [&](float x) {
            sinSmall.add(x, SinF(x), std::sin(static_cast<double>(x)));
            cosSmall.add(x, CosF(x), std::cos(static_cast<double>(x)));
        });

    // Arguments as large as the screen-space hashes make, and the hashes' own.
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> large(-1.6e6f, 1.6e6f);
    Accuracy sinLarge;
    Accuracy cosLarge;
    for (int i = 0; i < 3000000; ++i) {
        const float x = large(rng);
        sinLarge.add(x, SinF(x), std::sin(static_cast<double>(x)));
        cosLarge.add(x, CosF(x), std::cos(static_cast<double>(x)));
    }
    Accuracy hash;
    for (int y = 0; y < 2200; y += 3)
        for (int x = 0; x < 4000; x += 7) {
            const float a = 12.9898f * static_cast<float>(x) + 78.233f * static_cast<float>(y);
            hash.add(a, SinF(a), std::sin(static_cast<double>(a)));
        }

    std::cout << "SinF, CosF\n";
    sinSmall.report("sin, |x| <= 64");
    cosSmall.report("cos, |x| <= 64");
    sinLarge.report("sin, |x| <= 1.6e6");
    cosLarge.report("cos, |x| <= 1.6e6");
    hash.report("sin(12.9898 x + 78.233 y), x < 4000, y < 2200");
    for (const Accuracy *a : {&sinSmall, &cosSmall, &sinLarge, &cosLarge, &hash})
        EXPECT_LE(a->maxUlp, 1.0) << a->worstArg;
}

TEST(FMathSpecialValues, Pow) {
    const float denormal = std::numeric_limits<float>::denorm_min();
    const struct {
        float x, y, want;
    } cases[] = {
        {0.0f, 2.4f, 0.0f},       {-0.0f, 0.45454544f, 0.0f}, {denormal, 0.41666666f, 0.0f},
        {1.0f, 2.4f, 1.0f},       {1.0f, 0.41666666f, 1.0f},  {1.0f, -3.0f, 1.0f},
        {0.0f, 0.0f, 1.0f},       {0.0f, -1.0f, kInf},        {kInf, 2.4f, kInf},
        {kInf, -2.0f, 0.0f},      {0.25f, 0.5f, 0.5f},        {4.0f, 1.5f, 8.0f},
        {1e-20f, 2.4f, 0.0f},  // below FLT_MIN
        {1e30f, 2.4f, kInf},      {2.0f, 200.0f, kInf},       {0.5f, 300.0f, 0.0f},
    };
    for (const PowUnderTest &f : kPows) {
        for (const auto &c : cases) EXPECT_EQ(f.pow(c.x, c.y), c.want) << f.name << " " << c.x << " ^ " << c.y;
        for (float x : {-0.5f, -1.0f, kNaN}) EXPECT_TRUE(std::isnan(f.pow(x, 2.4f))) << f.name << " " << x;
        EXPECT_TRUE(std::isnan(f.pow(0.5f, kNaN))) << f.name;
    }
}

TEST(FMathSpecialValues, Exp) {
    for (ExpFunction exp : {ExpFunction{[](float x) { return ExpF(x); }}, ExpFunction{[](float x) { return ExpF32(x); }}}) {
        EXPECT_EQ(exp(0.0f), 1.0f);
        EXPECT_EQ(exp(-0.0f), 1.0f);
        for (float x : {-87.5f, -100.0f, -1e30f, -kInf}) EXPECT_EQ(exp(x), 0.0f) << x;
        for (float x : {88.8f, 1e30f, kInf}) EXPECT_EQ(exp(x), kInf) << x;
        EXPECT_GT(exp(-86.9f), 0.0f);
        EXPECT_LT(exp(88.3f), kInf);
        EXPECT_TRUE(std::isnan(exp(kNaN)));
    }
    // Just inside the single-precision range, where n * ln2 reaches +-126 or 128.
    EXPECT_GE(ExpF32(-86.97f), 0x1p-126f);
    EXPECT_LT(ExpF32(88.375f), kInf);
    EXPECT_GT(ExpF32(88.375f), 0x1.6p127f);
}

// The single-precision sine and cosine for smooth patterns: the error that
// matters is absolute (a shifted phase), over the arguments pixel positions
// make.
TEST(FMathAccuracy, SinAndCosSingle) {
    double sinErr = 0.0;
    double cosErr = 0.0;
    float worst = 0.0f;
    auto check = [&](float x) {
        const double s = std::fabs(static_cast<double>(SinF32(x)) - std::sin(static_cast<double>(x)));
        const double c = std::fabs(static_cast<double>(CosF32(x)) - std::cos(static_cast<double>(x)));
        if (s > sinErr || c > cosErr) worst = x;
        sinErr = std::max(sinErr, s);
        cosErr = std::max(cosErr, c);
    };
    for (float sign : {1.0f, -1.0f}) {
        ForFloats(sign * 0x1p-126f, sign * 64.0f, 131, check);
        ForFloats(sign * 64.0f, sign * 12868.0f, 17, check);
    }
    std::cout << "SinF32, CosF32, |x| <= 12868: largest error " << sinErr << " and " << cosErr << " (at " << worst
              << ")\n";
    EXPECT_LE(sinErr, 1.5e-7);
    EXPECT_LE(cosErr, 1.5e-7);
}

TEST(FMathSpecialValues, SinCos) {
    EXPECT_EQ(SinF32(0.0f), 0.0f);
    EXPECT_TRUE(std::signbit(SinF32(-0.0f)));
    EXPECT_EQ(CosF32(0.0f), 1.0f);
    for (float x : {kNaN, kInf, -kInf}) {
        EXPECT_TRUE(std::isnan(SinF32(x))) << x;
        EXPECT_TRUE(std::isnan(CosF32(x))) << x;
    }

    EXPECT_EQ(SinF(0.0f), 0.0f);
    EXPECT_TRUE(std::signbit(SinF(-0.0f)));
    EXPECT_EQ(CosF(0.0f), 1.0f);
    EXPECT_EQ(SinF(1e-39f), 0.0f);  // subnormal results flush to 0
    for (float x : {kNaN, kInf, -kInf}) {
        EXPECT_TRUE(std::isnan(SinF(x))) << x;
        EXPECT_TRUE(std::isnan(CosF(x))) << x;
    }
    // Symmetry holds exactly: the reduction is odd in x.
    for (float x : {0.3f, 2.0f, 100.25f, 12345.678f, 1.5e6f}) {
        EXPECT_EQ(SinF(-x), -SinF(x)) << x;
        EXPECT_EQ(CosF(-x), CosF(x)) << x;
    }
}

TEST(FMathSpecialValues, FloorMatchesTheLibrary) {
    const float cases[] = {0.0f,   -0.0f,   0.5f,    -0.5f,   1.0f,       -1.0f,       2.5f,        -2.5f,
                           0x1p23f, -0x1p23f, 0x1p23f - 0.5f, -0x1p23f + 0.5f, 0x1p24f + 2.0f, 3e9f, -3e9f,
                           1e-40f, -1e-40f, 123456.75f, -123456.75f, kInf, -kInf};
    for (float x : cases) {
        EXPECT_EQ(std::bit_cast<uint32_t>(FloorF(x)), std::bit_cast<uint32_t>(std::floor(x))) << x;
    }
    EXPECT_TRUE(std::isnan(FloorF(kNaN)));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> any(-1e7f, 1e7f);
    for (int i = 0; i < 100000; ++i) {
        const float x = any(rng) * (i % 2 ? 1.0f : 1e-4f);
        ASSERT_EQ(FloorF(x), std::floor(x)) << x;
    }
}

// The same functions in a loop the compiler vectorises (block of a fixed
// size, no branches) and in one it may not: packed and scalar arithmetic must
// give the same bits.
constexpr int kBlock = 1024;

struct Block {
    alignas(16) float v[kBlock];
};

void VectorLoop(int which, float y, const Block &in, Block &out) {
    switch (which) {
        case 0:
            for (int i = 0; i < kBlock; ++i) out.v[i] = ExpF(in.v[i]);
            break;
        case 1:
            for (int i = 0; i < kBlock; ++i) out.v[i] = PowF(in.v[i], y);
            break;
        case 2:
            for (int i = 0; i < kBlock; ++i) out.v[i] = SinF(in.v[i]);
            break;
        case 3:
            for (int i = 0; i < kBlock; ++i) out.v[i] = CosF(in.v[i]);
            break;
        case 4:
            for (int i = 0; i < kBlock; ++i) out.v[i] = FloorF(in.v[i]);
            break;
        case 5:
            for (int i = 0; i < kBlock; ++i) out.v[i] = ExpF32(in.v[i]);
            break;
        case 7:
            for (int i = 0; i < kBlock; ++i) out.v[i] = SinF32(in.v[i]);
            break;
        case 8:
            for (int i = 0; i < kBlock; ++i) out.v[i] = CosF32(in.v[i]);
            break;
        default:
            for (int i = 0; i < kBlock; ++i) out.v[i] = PowF32(in.v[i], y);
            break;
    }
}

[[gnu::noinline, gnu::optimize("no-tree-vectorize")]] float ScalarOne(int which, float y, float x) {
    switch (which) {
        case 0: return ExpF(x);
        case 1: return PowF(x, y);
        case 2: return SinF(x);
        case 3: return CosF(x);
        case 4: return FloorF(x);
        case 5: return ExpF32(x);
        case 7: return SinF32(x);
        case 8: return CosF32(x);
        default: return PowF32(x, y);
    }
}

TEST(FMathVectorised, PackedAndScalarGiveTheSameBits) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> wide(-3e5f, 3e5f);
    std::uniform_real_distribution<float> expArg(-100.0f, 90.0f);
    const float specials[] = {0.0f, -0.0f, 1.0f, kNaN, kInf, -kInf, 1e-40f, -1e-40f, 0.5f, 88.7f, -87.4f};
    for (int which = 0; which < 9; ++which) {
        const bool isExp = which == 0 || which == 5;
        const bool isPow = which == 1 || which == 6;
        Block in;
        for (int i = 0; i < kBlock; ++i) {
            const float x = isExp ? expArg(rng) : isPow ? unit(rng) : wide(rng);
            in.v[i] = i < static_cast<int>(std::size(specials)) ? specials[i] : x;
        }
        for (float y : {2.4f, 0.41666666f, 0.45454544f}) {
            Block packed;
            VectorLoop(which, y, in, packed);
            for (int i = 0; i < kBlock; ++i) {
                const float scalar = ScalarOne(which, y, in.v[i]);
                ASSERT_EQ(std::bit_cast<uint32_t>(packed.v[i]), std::bit_cast<uint32_t>(scalar))
                    << "function " << which << " argument " << in.v[i] << " exponent " << y;
            }
            if (!isPow) break;
        }
    }
}

TEST(FMathVectorised, SinCosMatchesSinAndCos) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> wide(-2e6f, 2e6f);
    Block in;
    for (float &x : in.v) x = wide(rng);
    in.v[0] = kNaN;
    in.v[1] = -0.0f;
    Block s;
    Block c;
    for (int i = 0; i < kBlock; ++i) SinCosF(in.v[i], s.v[i], c.v[i]);
    for (int i = 0; i < kBlock; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(s.v[i]), std::bit_cast<uint32_t>(SinF(in.v[i]))) << in.v[i];
        ASSERT_EQ(std::bit_cast<uint32_t>(c.v[i]), std::bit_cast<uint32_t>(CosF(in.v[i]))) << in.v[i];
    }
}

}  // namespace
}  // namespace pelko
