// PELKO_SIMD can only lower the vector extension the passes use.
#include "engine/screen_hash.h"
#include "engine/simd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelko {
namespace {

// The result is the lower of the requested and the supported level: "avx512" on an Avx2 machine
// gives Avx2, and "avx2" on a Plain one stays Plain.
TEST(SimdSetting, LowersTheLevelButNeverRaisesIt) {
    using L = SimdLevel;
    struct Case {
        const char *setting;
        L supported, expected;
    };
    // Names match by exact case, so "AVX2" counts as unknown. An unknown word such as "sse" acts
    // like an unset variable and leaves the supported level in force.
    const Case cases[] = {
        {nullptr, L::Avx512, L::Avx512}, {"plain", L::Avx512, L::Plain}, {"avx2", L::Avx512, L::Avx2},
        {"avx512", L::Avx512, L::Avx512}, {"avx512", L::Avx2, L::Avx2},  {"avx2", L::Plain, L::Plain},
        {"AVX2", L::Avx512, L::Avx512},    {"", L::Avx2, L::Avx2},        {"sse", L::Avx2, L::Avx2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SimdFromSetting(c.setting, c.supported), c.expected)
            << (c.setting ? c.setting : "(unset)") << " on " << SimdName(c.supported);
    // This holds under whatever setting the test run has. It relies on SimdLevel values rising
    // from Plain to Avx512.
    EXPECT_LE(ActiveSimd(), SupportedSimd());
}

TEST(ClampIndex, HoldsPositionsToTheGrid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float v, hi, expected;
    };
    // A NaN position reads the first sample, never the last one.
    const Case cases[] = {{0.5f, 7.0f, 0.5f}, {-0.25f, 7.0f, 0.0f}, {7.0f, 7.0f, 7.0f}, {9.5f, 7.0f, 7.0f},
                          {nan, 7.0f, 0.0f},  {inf, 7.0f, 7.0f},    {-inf, 7.0f, 0.0f}, {0.3f, 0.0f, 0.0f}};
    for (const Case &c : cases) {
        const float got = ClampIndex(c.v, c.hi);
        EXPECT_EQ(got, c.expected) << c.v << " to " << c.hi;
        // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign needs its own check.
        EXPECT_FALSE(std::signbit(got)) << c.v;
    }
    EXPECT_FALSE(std::signbit(ClampIndex(-0.0f, 7.0f)));
}

}  // namespace
}  // namespace pelko
