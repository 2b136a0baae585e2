// The diagnostic log: "PelkoCRT.log" in the user's temporary directory, one
// time-stamped line per call, at most 301 lines per process. Always on, never
// throws for a missing or unwritable file, callable from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace pelko {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void LogMessage(const char *format, ...);

// Calls made so far in this process, written or not.
extern std::atomic<int32_t> LogLineBudget;

}  // namespace pelko
