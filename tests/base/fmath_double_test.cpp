#include "base/fmath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <random>

namespace pelko {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Distance from the reference, in ulps of the reference's binade. The
// reference is glibc's double function (itself within about 0.5 ulp), so a
// result within 1 ulp of the true value can show up to about 1.5 here.
// References below DBL_MIN must come out as 0 (flushed on purpose).
double UlpDistance(double got, double ref) {
    if (got == ref) return 0.0;
    if (std::fabs(ref) < 0x1p-1022) return got == 0.0 ? 0.0 : kInf;
    const int e = std::max(std::ilogb(ref), -1022);
    return std::fabs(got - ref) / std::ldexp(1.0, e - 52);
}

struct Sweep {
    double maxUlp = 0.0;
    double worstArg = 0.0;
    long count = 0;
    long differ = 0;

    void add(double arg, double got, double ref) {
        ++count;
        const double d = UlpDistance(got, ref);
        if (d != 0.0) ++differ;
        if (!(d <= maxUlp)) {
            maxUlp = d;
            worstArg = arg;
        }
    }

    void report(const char *what) const {
        std::cout << "  " << what << ": max " << maxUlp << " ulp from libm (at " << worstArg << "), " << differ
                  << " of " << count << " differ\n";
    }
};

// Dense even steps plus random arguments over [lo, hi].
template <typename F, typename R>
Sweep SweepRange(double lo, double hi, long steps, F f, R ref) {
    Sweep s;
    for (long i = 0; i <= steps; ++i) {
        const double x = lo + (hi - lo) * (static_cast<double>(i) / static_cast<double>(steps));
        s.add(x, f(x), ref(x));
    }
    std::mt19937_64 gen(12345);
    std::uniform_real_distribution<double> dist(lo, hi);
    for (long i = 0; i < steps; ++i) {
        const double x = dist(gen);
        s.add(x, f(x), ref(x));
    }
    return s;
}

double RefExp(double x) { return std::exp(x); }
double RefSin(double x) { return std::sin(x); }
double RefCos(double x) { return std::cos(x); }

struct RangeCase {
    const char *what;
    double (*f)(double);
    double (*ref)(double);
    double lo;
    double hi;
};

// The ranges the field signal uses: Gaussian envelopes e^-(d/w)^2 down to
// about -1e4, e^(0.2 q) for q < 0, phases 0.13 * frame + seed for frames up
// to 1e6, wave phases of a few tens of radians; plus the whole finite range
// of e^x and a short range around 0 where relative accuracy is hardest.
const RangeCase kRanges[] = {
    {"ExpD [-1e4, 0]", ExpD, RefExp, -1.0e4, 0.0},
    {"ExpD [-720, 709.7]", ExpD, RefExp, -720.0, 709.7},
    {"ExpD [-1, 1]", ExpD, RefExp, -1.0, 1.0},
    {"ExpD [-1e-6, 1e-6]", ExpD, RefExp, -1.0e-6, 1.0e-6},
    {"SinD [-4, 4]", SinD, RefSin, -4.0, 4.0},
    {"SinD [-100, 100]", SinD, RefSin, -100.0, 100.0},
    {"SinD [-3e5, 3e5]", SinD, RefSin, -3.0e5, 3.0e5},
    {"SinD [0, 1.6e6]", SinD, RefSin, 0.0, 1.6e6},
    {"CosD [-4, 4]", CosD, RefCos, -4.0, 4.0},
    {"CosD [-3e5, 3e5]", CosD, RefCos, -3.0e5, 3.0e5},
    {"CosD [0, 1.6e6]", CosD, RefCos, 0.0, 1.6e6},
};

TEST(FmathDouble, WithinAnUlpOfLibmOverTheSimulationRanges) {
    for (const RangeCase &c : kRanges) {
        const Sweep s = SweepRange(c.lo, c.hi, 2'000'000, c.f, c.ref);
        s.report(c.what);
        EXPECT_LE(s.maxUlp, 1.0) << c.what << " at " << s.worstArg;
    }
}

// Arguments next to multiples of pi/2 are where a short reduction cancels
// and loses the result's relative accuracy.
TEST(FmathDouble, AccurateNextToMultiplesOfHalfPi) {
    Sweep s;
    for (int n = -1000000; n <= 1000000; n += 7) {
        const double m = n * 1.5707963267948966;
        double x = m;
        for (int step = 0; step < 4; ++step) {
            s.add(x, SinD(x), std::sin(x));
            s.add(x, CosD(x), std::cos(x));
            x = std::nextafter(x, kInf);
        }
    }
    s.report("SinD/CosD next to n pi/2, |n| <= 1e6");
    EXPECT_LE(s.maxUlp, 1.0) << s.worstArg;
}

TEST(FmathDouble, SpecialValues) {
    EXPECT_EQ(ExpD(0.0), 1.0);
    EXPECT_EQ(ExpD(-0.0), 1.0);
    EXPECT_EQ(ExpD(-kInf), 0.0);
    EXPECT_EQ(ExpD(kInf), kInf);
    EXPECT_EQ(ExpD(710.0), kInf);
    EXPECT_EQ(ExpD(-1.0e4), 0.0);
    EXPECT_TRUE(std::isnan(ExpD(kNaN)));
    // Largest finite result and the smallest normal one survive; below
    // DBL_MIN results are flushed to 0.
    EXPECT_LE(UlpDistance(ExpD(709.78), std::exp(709.78)), 1.0);
    EXPECT_TRUE(std::isfinite(ExpD(709.78)));
    EXPECT_LE(UlpDistance(ExpD(-708.39), std::exp(-708.39)), 1.0);
    EXPECT_EQ(ExpD(-708.40), 0.0);
    EXPECT_EQ(ExpD(-720.0), 0.0);

    EXPECT_EQ(std::bit_cast<uint64_t>(SinD(0.0)), std::bit_cast<uint64_t>(0.0));
    EXPECT_EQ(std::bit_cast<uint64_t>(SinD(-0.0)), std::bit_cast<uint64_t>(-0.0));
    EXPECT_EQ(CosD(0.0), 1.0);
    EXPECT_EQ(CosD(-0.0), 1.0);
    EXPECT_EQ(SinD(1e-300), 1e-300);
    for (double bad : {kInf, -kInf, kNaN}) {
        EXPECT_TRUE(std::isnan(SinD(bad))) << bad;
        EXPECT_TRUE(std::isnan(CosD(bad))) << bad;
    }
    // Odd and even.
    for (double x : {0.3, 2.0, 1234.5, 98765.4321}) {
        EXPECT_EQ(SinD(-x), -SinD(x)) << x;
        EXPECT_EQ(CosD(-x), CosD(x)) << x;
    }
}

// The cube of a draw k / 2^32 must be the double nearest to the exact k^3 /
// 2^96 (ties to the even mantissa). Checked in integers: every double at or
// above 2^-96 is an integer times 2^-96 once its exponent is that large, and
// that scaled value converts to a 128-bit integer exactly.
TEST(FmathDouble, CubeOfDrawIsTheNearestDouble) {
    __extension__ typedef unsigned __int128 U128;
    auto scaled = [](double v) { return static_cast<U128>(v * 0x1p96); };
    auto distance = [](U128 a, U128 b) { return a > b ? a - b : b - a; };
    std::mt19937 gen(2024);
    long differsFromPow = 0;
    long count = 0;
    auto check = [&](uint32_t k) {
        const double r = k * (1.0 / 4294967296.0);
        const double c = CubeOfDraw(r);
        const U128 exact = static_cast<U128>(static_cast<uint64_t>(k) * k) * k;
        const U128 d = distance(scaled(c), exact);
        const U128 below = distance(scaled(std::nextafter(c, 0.0)), exact);
        const U128 above = distance(scaled(std::nextafter(c, kInf)), exact);
        ASSERT_TRUE(d <= below && d <= above) << k;
        if (d == below || d == above) {
            ASSERT_EQ(std::bit_cast<uint64_t>(c) & 1, 0u) << "tie at " << k;
        }
        ++count;
        if (c != std::pow(r, 3.0)) ++differsFromPow;
    };
    for (uint32_t k : {0u, 1u, 2u, 3u, 0xffffffffu, 0x80000000u}) check(k);
    for (int i = 0; i < 2'000'000; ++i) check(gen());
    // Odd o whose cube has 54 bits lies exactly halfway between two doubles.
    for (uint64_t o = 1; o < (1u << 18); o += 2) {
        if (std::bit_width(o * o * o) != 54) continue;
        for (int t = 0; (o << t) < (uint64_t{1} << 32); t += 3) check(static_cast<uint32_t>(o << t));
    }
    // Worked by exact rational arithmetic elsewhere; libm's pow gives ...cc6.
    EXPECT_EQ(CubeOfDraw(1012591457 * (1.0 / 4294967296.0)), 0x1.ad6934e529cc7p-7);
    std::cout << "  CubeOfDraw: " << differsFromPow << " of " << count << " differ from std::pow(r, 3)\n";
}

}  // namespace
}  // namespace pelko
