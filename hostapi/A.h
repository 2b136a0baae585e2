// Basic scalar types of the host's effect API, under the SDK's names.
// This directory is our own stand-in for the host SDK, written from the
// binary layout facts of a 64-bit Windows host; the real SDK headers can
// replace it file for file. Every integer type has a fixed width (the host
// is LLP64, where C `long` is 32 bits), so the layout is the same whatever
// compiler builds the plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef char A_char;
typedef unsigned char A_u_char;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef int32_t A_Err;
typedef unsigned char A_Boolean;
typedef double A_FpLong;
typedef float A_FpShort;
typedef void *A_Handle;

// Our own: the type of a table slot whose function this plug-in never calls.
// Only the slot's place in the table matters; its real signature does not.
typedef A_Err (*A_UnusedFunc)(void);

enum {
    A_Err_NONE = 0,
    A_Err_GENERIC = 1,
    A_Err_STRUCT = 2,
    A_Err_PARAMETER = 3,
    A_Err_ALLOC = 4,
    A_Err_MISSING_SUITE = 13,
};
