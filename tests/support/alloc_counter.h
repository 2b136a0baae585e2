// Counts the global operator new calls of the calling thread, so a test can
// show that a code path allocates nothing, or once per band. Linking this
// (by calling ThreadAllocationCount) replaces operator new in that binary.
#pragma once

#include <cstdint>

namespace pelko::test {

int64_t ThreadAllocationCount();

}  // namespace pelko::test
