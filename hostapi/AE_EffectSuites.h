// The effect-side suites acquired by name and version through the basic suite.
#pragma once

#include "AE_Effect.h"

// Four-character pixel-format codes, as the host stores them: the bytes in
// memory order spell the code on a little-endian machine.
typedef A_long PF_PixelFormat;
enum : A_long {
    PF_PixelFormat_ARGB32 = 0x62677261,   // "argb", 8 bits per channel
    PF_PixelFormat_ARGB64 = 0x36316561,   // "ae16", 16 bits, full scale 32768
    PF_PixelFormat_ARGB128 = 0x32336561,  // "ae32", 32-bit float
    PF_PixelFormat_INVALID = 0x66646162,  // "badf"
};

#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2

typedef struct PF_WorldSuite2 {
    A_UnusedFunc PF_NewWorld;
    A_UnusedFunc PF_DisposeWorld;
    PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld *worldP, PF_PixelFormat *pixel_formatP);
} PF_WorldSuite2;

#define kPFIterate8Suite "PF Iterate8 Suite"
#define kPFIterate8SuiteVersion1 1

typedef struct PF_Iterate8Suite1 {
    A_UnusedFunc iterate;
    A_UnusedFunc iterate_origin;
    A_UnusedFunc iterate_lut;
    A_UnusedFunc iterate_origin_non_clip_src;
    // Calls fn_func once for every i in 0..iterationsL-1, on one or more
    // threads; returns after all calls returned, with the first non-zero result.
    PF_Err (*iterate_generic)(A_long iterationsL, void *refconPV,
                              PF_Err (*fn_func)(void *refconPV, A_long thread_indexL, A_long i,
                                                A_long iterationsL));
} PF_Iterate8Suite1;

// The 64-bit host reads these records at these byte offsets; a declaration
// that moves a member fails here, before any host loads the module.
static_assert(sizeof(PF_WorldSuite2) == 24 && alignof(PF_WorldSuite2) == 8, "PF_WorldSuite2 size");
static_assert(offsetof(PF_WorldSuite2, PF_NewWorld) == 0, "PF_WorldSuite2::PF_NewWorld");
static_assert(offsetof(PF_WorldSuite2, PF_DisposeWorld) == 8, "PF_WorldSuite2::PF_DisposeWorld");
static_assert(offsetof(PF_WorldSuite2, PF_GetPixelFormat) == 16, "PF_WorldSuite2::PF_GetPixelFormat");
static_assert(sizeof(PF_Iterate8Suite1) == 40 && alignof(PF_Iterate8Suite1) == 8, "PF_Iterate8Suite1 size");
static_assert(offsetof(PF_Iterate8Suite1, iterate) == 0, "PF_Iterate8Suite1::iterate");
static_assert(offsetof(PF_Iterate8Suite1, iterate_origin) == 8, "PF_Iterate8Suite1::iterate_origin");
static_assert(offsetof(PF_Iterate8Suite1, iterate_lut) == 16, "PF_Iterate8Suite1::iterate_lut");
static_assert(offsetof(PF_Iterate8Suite1, iterate_origin_non_clip_src) == 24, "PF_Iterate8Suite1::iterate_origin_non_clip_src");
static_assert(offsetof(PF_Iterate8Suite1, iterate_generic) == 32, "PF_Iterate8Suite1::iterate_generic");
