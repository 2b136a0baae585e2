// PELKO_SIMD can only lower the vector extension the passes use.
#include "engine/simd.h"

#include <gtest/gtest.h>

namespace pelko {
namespace {

TEST(SimdSetting, LowersTheLevelButNeverRaisesIt) {
    using L = SimdLevel;
    struct Case {
        const char *setting;
        L supported, expected;
    };
    const Case cases[] = {
        {nullptr, L::Avx512, L::Avx512}, {"plain", L::Avx512, L::Plain}, {"avx2", L::Avx512, L::Avx2},
        {"avx512", L::Avx512, L::Avx512}, {"avx512", L::Avx2, L::Avx2},  {"avx2", L::Plain, L::Plain},
        {"AVX2", L::Avx512, L::Avx512},    {"", L::Avx2, L::Avx2},        {"sse", L::Avx2, L::Avx2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SimdFromSetting(c.setting, c.supported), c.expected)
            << (c.setting ? c.setting : "(unset)") << " on " << SimdName(c.supported);
    EXPECT_LE(ActiveSimd(), SupportedSimd());
}

}  // namespace
}  // namespace pelko
