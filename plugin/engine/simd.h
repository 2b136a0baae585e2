// Which x86-64 vector extension the pixel and sample loops run with.
//
// The passes (raster, glow, tube) are each compiled three times: for the
// x86-64 baseline (SSE2), for AVX2 and for AVX-512. The maths is the same
// source; the vector units perform every operation those loops use (+, -,
// *, /, square root, comparisons, conversions, bit operations) exactly as
// IEEE prescribes, in the order the source writes them (no fused
// multiply-add: -ffp-contract=off; no approximate reciprocals: no fast
// maths), so every level gives the same bits and only the speed differs.
//
// The level is chosen once per process: the best the CPU and the operating
// system support, or lower when the environment variable PELKO_SIMD says so
// ("plain", "avx2" or "avx512"; a level the machine lacks falls back to the
// best one it has). Tests use it to compare the levels with each other.
#pragma once

#include "base/fmath.h"

namespace pelko {

enum class SimdLevel { Plain = 0, Avx2 = 1, Avx512 = 2 };

// The best level this machine runs.
SimdLevel SupportedSimd();

// The level a PELKO_SIMD setting asks for on a machine that supports up to
// `supported`: never above it; null or an unknown word leaves it.
SimdLevel SimdFromSetting(const char *setting, SimdLevel supported);

// The level in use: SupportedSimd(), lowered by PELKO_SIMD as read on the
// first call.
SimdLevel ActiveSimd();

const char *SimdName(SimdLevel level);

}  // namespace pelko

// Marks the AVX2 and AVX-512 copies of a pass: `flatten` pulls everything
// the pass calls (written once, for every level) into the copy, so it is
// compiled for that extension.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PELKO_HAS_SIMD_COPIES 1
#define PELKO_PLAIN_COPY __attribute__((flatten))
#define PELKO_AVX2_COPY __attribute__((target("avx2"), flatten))
#define PELKO_AVX512_COPY __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2"), flatten))
// Helpers written with intrinsics, for the copy of their extension only. Not
// forced inline: the staged code that calls them is written once for every
// level, and only a function compiled for this extension may take in their
// intrinsics; the copy's flatten takes them in.
#define PELKO_AVX512_TARGET __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2")))
#define PELKO_AVX512_INLINE inline __attribute__((always_inline)) PELKO_AVX512_TARGET
#define PELKO_AVX2_TARGET __attribute__((target("avx2")))
#define PELKO_AVX2_INLINE inline __attribute__((always_inline)) PELKO_AVX2_TARGET
#else
#define PELKO_HAS_SIMD_COPIES 0
#define PELKO_PLAIN_COPY
#endif

namespace pelko {

// floor x with FloorF's bits (floor is exact). The AVX2 and AVX-512 copies
// have SSE4.1's rounding instruction, which GCC expands __builtin_floorf to:
// one instruction for FloorF's eight. The baseline lacks it and would call
// the C library, so it keeps FloorF.
template <SimdLevel kLevel>
inline __attribute__((always_inline)) float FloorAt(float x) {
#if PELKO_HAS_SIMD_COPIES
    if constexpr (kLevel != SimdLevel::Plain) return __builtin_floorf(x);
#endif
    return FloorF(x);
}

}  // namespace pelko
