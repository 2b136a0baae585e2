// Band jobs: the heavy passes split into bands of rows. The runner that
// spreads them over threads is supplied from outside the engine (the host's
// iteration suite in the plug-in, a plain loop or pool in tools and tests).
#pragma once

#include <cstdint>
#include <functional>

namespace pelko {

// Runs for one band index; must be safe to call for different bands at once.
using BandJob = std::function<void(int32_t band)>;

// Runs job for bands 0..n-1 and returns when all have finished.
using BandRunner = std::function<void(int32_t n, const BandJob &job)>;

// First row of band b of n over total rows (integer arithmetic, product first).
inline int32_t BandRowBegin(int32_t b, int32_t n, int32_t total) {
    return static_cast<int32_t>(static_cast<int64_t>(b) * total / n);
}

}  // namespace pelko
