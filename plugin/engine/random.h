// The simulation's only random generator (mulberry32 with a lazily applied,
// ECMAScript-style double seed) and the stateless per-frame hash.
#pragma once

#include <cmath>
#include <cstdint>

namespace pelko {

struct Mulberry32 {
    static constexpr uint32_t kStep = 0x6D2B79F5u;  // 1831565813

    double seedValue = 0.0;  // may be fractional, negative, huge or non-finite
    bool seedPending = true;
    uint32_t state = 0;

    void reseed(double s) {
        seedValue = s;
        seedPending = true;
        state = 0;
    }

    // One draw in [0, 1).
    double next() {
        if (seedPending) {
            state = SeedToState(seedValue + static_cast<double>(kStep));
            seedPending = false;
        } else {
            state += kStep;
        }
        uint32_t z = state;
        z = (z ^ (z >> 15)) * (z | 1u);
        z = z ^ (z + (z ^ (z >> 7)) * (z | 61u));
        z = z ^ (z >> 14);
        return static_cast<double>(z) * (1.0 / 4294967296.0);
    }

    // ToUint32 of ECMAScript: truncate, then reduce modulo 2^32; NaN and
    // infinities give 0.
    static uint32_t SeedToState(double t) {
        if (!std::isfinite(t)) return 0;
        double m = std::fmod(std::trunc(t), 4294967296.0);
        if (m < 0) m += 4294967296.0;
        return static_cast<uint32_t>(m);
    }
};

// First draw of a fresh generator reseeded with s.
inline double hashUnit(double s) {
    Mulberry32 g;
    g.reseed(s);
    return g.next();
}

}  // namespace pelko
