/*
 * Settles the process's vector level: the machine is probed, a setting may lower the result, and
 * ActiveSimd keeps the answer for later calls.
 */
#include "engine/simd.h"

#include <cstdlib>
#include <cstring>

namespace pelko {

SimdLevel SupportedSimd() {
#if PELKO_HAS_SIMD_COPIES
    // The compiler's runtime checks the operating system saves the wide
    // registers too, not only that the processor has the instructions.
    __builtin_cpu_init();
    // All four subsets are required because the AVX-512 copies are compiled for all of them; a
    // processor with only some drops to the AVX2 test.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq"))
        return SimdLevel::Avx512;
    if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
#endif
    return SimdLevel::Plain;
}

SimdLevel SimdFromSetting(const char *setting, SimdLevel supported) {
    if (!setting) return supported;
    SimdLevel want = supported;
    if (std::strcmp(setting, "plain") == 0)
        want = SimdLevel::Plain;
    else if (std::strcmp(setting, "avx2") == 0)
        want = SimdLevel::Avx2;
    else if (std::strcmp(setting, "avx512") == 0)
        want = SimdLevel::Avx512;
    // Relies on the enumerators being ordered from narrowest to widest: "avx512" on an AVX2
    // machine yields Avx2.
    return want < supported ? want : supported;
}

SimdLevel ActiveSimd() {
    static const SimdLevel level = SimdFromSetting(std::getenv("PELKO_SIMD"), SupportedSimd());
    return level;
}

const char *SimdName(SimdLevel level) {
    switch (level) {
    case SimdLevel::Plain: return "plain";
    case SimdLevel::Avx2: return "avx2";
    case SimdLevel::Avx512: return "avx512";
    }
    return "plain";
}

}  // namespace pelko
