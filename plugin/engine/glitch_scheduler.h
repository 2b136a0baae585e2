// Pure pieces of the glitch scheduler, shared with tools and tests.
#pragma once

namespace pelko {

// Chance per frame of a rate glitch when nothing is running. Linear in the
// cut score (0 .. 1.5); "gEdge" (0..1) moves the chance from a flat rate
// toward frames just after cuts; "gRate" (0..1) scales it.
inline double GlitchRateChance(double gEdge, double gRate, double cutScore) {
    return ((3 * gEdge + 1) * 2.5 * cutScore + (1 - gEdge) * 0.2) * gRate * 0.08;
}

}  // namespace pelko
