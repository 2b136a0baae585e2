// The host's basic suite: every other suite is acquired through it by name
// and version.
#pragma once

#include "A.h"

typedef int32_t SPErr;
typedef int32_t SPBoolean;

#define kSPBasicSuite "SP Basic Suite"
#define kSPBasicSuiteVersion 4

enum { kSPNoError = 0, kSPSuiteNotFoundError = 0x53214664 /* "S!Fd" */ };

typedef struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char *name, int32_t version, const void **suite);
    SPErr (*ReleaseSuite)(const char *name, int32_t version);
    SPBoolean (*IsEqual)(const char *token1, const char *token2);
    SPErr (*AllocateBlock)(size_t size, void **block);
    SPErr (*FreeBlock)(void *block);
    SPErr (*ReallocateBlock)(void *block, size_t newSize, void **newblock);
    SPErr (*Undefined)(void);
} SPBasicSuite;

// The 64-bit host reads these records at these byte offsets; a declaration
// that moves a member fails here, before any host loads the module.
static_assert(sizeof(SPBasicSuite) == 56 && alignof(SPBasicSuite) == 8, "SPBasicSuite size");
static_assert(offsetof(SPBasicSuite, AcquireSuite) == 0, "SPBasicSuite::AcquireSuite");
static_assert(offsetof(SPBasicSuite, ReleaseSuite) == 8, "SPBasicSuite::ReleaseSuite");
static_assert(offsetof(SPBasicSuite, IsEqual) == 16, "SPBasicSuite::IsEqual");
static_assert(offsetof(SPBasicSuite, AllocateBlock) == 24, "SPBasicSuite::AllocateBlock");
static_assert(offsetof(SPBasicSuite, FreeBlock) == 32, "SPBasicSuite::FreeBlock");
static_assert(offsetof(SPBasicSuite, ReallocateBlock) == 40, "SPBasicSuite::ReallocateBlock");
static_assert(offsetof(SPBasicSuite, Undefined) == 48, "SPBasicSuite::Undefined");
