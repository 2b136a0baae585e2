// Counts calls of the global operator new in this test binary, so a test can
// show that a code path allocates nothing.
#pragma once

#include <cstdint>

namespace pelko::test {

int64_t AllocationCount();

}  // namespace pelko::test
