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
