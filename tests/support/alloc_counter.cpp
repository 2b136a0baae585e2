#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local int64_t tAllocations = 0;
}

namespace pelko::test {
int64_t ThreadAllocationCount() { return tAllocations; }
}  // namespace pelko::test

// The array and nothrow forms of the standard library call this one. Out of
// line, so the compiler does not pair a malloc and free it could see through.
__attribute__((noinline)) void *operator new(std::size_t size) {
    ++tAllocations;
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }
