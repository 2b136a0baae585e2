// Basic scalar types of the host's effect API, under the SDK's names.
// This directory is our own stand-in for the host SDK, written from what the
// plug-in relies on; the real SDK headers can replace it file for file.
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

enum {
    A_Err_NONE = 0,
    A_Err_GENERIC = 1,
    A_Err_STRUCT = 2,
    A_Err_PARAMETER = 3,
    A_Err_ALLOC = 4,
    A_Err_MISSING_SUITE = 13,
};
