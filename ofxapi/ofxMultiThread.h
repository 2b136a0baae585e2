// Threads and memory the host lends a plug-in (our own declarations; see
// ofxCore.h).
#ifndef PELKO_OFXAPI_MULTI_THREAD_H
#define PELKO_OFXAPI_MULTI_THREAD_H

#include "ofxCore.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OfxMutex *OfxMutexHandle;
// threadIndex runs from 0 to threadMax - 1, and the function uses the pair to pick its share of
// the work. customArg is the same pointer for all the threads, so writes through it need care.
typedef void(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax, void *customArg);

typedef struct OfxMultiThreadSuiteV1 {
    // The host in ofx_host.cpp joins its threads before returning, so there customArg may point
    // into the caller's stack.
    OfxStatus (*multiThread)(OfxThreadFunctionV1 *func, unsigned int nThreads, void *customArg);
    OfxStatus (*multiThreadNumCPUs)(unsigned int *nCPUs);
    OfxStatus (*multiThreadIndex)(unsigned int *threadIndex);
    int (*multiThreadIsSpawnedThread)(void);
    OfxStatus (*mutexCreate)(OfxMutexHandle *mutex, int lockCount);
    OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
    OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
    OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
    OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;

typedef struct OfxMemorySuiteV1 {
    OfxStatus (*memoryAlloc)(void *handle, size_t nBytes, void **allocatedData);
    // Takes the pointer that memoryAlloc stored.
    OfxStatus (*memoryFree)(void *allocatedData);
} OfxMemorySuiteV1;

#define kOfxMultiThreadSuite "OfxMultiThreadSuite"
#define kOfxMemorySuite "OfxMemorySuite"

#ifdef __cplusplus
}
#endif

#endif
