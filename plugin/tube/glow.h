// Glow around bright phosphor: the phosphor's light blurred at half its
// resolution in each direction, kept as square roots of light in the engine's
// glowImage (gw x gh RGB, row 0 the top).
#pragma once

#include <vector>

#include "engine/band_job.h"
#include "engine/crt_engine.h"

namespace pelko {

// Builds glow (glowWidth x glowHeight x RGB floats) from phosphor, the
// latest phosphor image (lineCount x samplesPerLine x RGB), through scratch
// (the horizontal pass; the same size), one band per glow row. With "Glow"
// at 0 glow is left empty, which means no glow. The engine is only read (its
// controls and sizes); band failures are the runner's to keep.
void buildGlow(std::vector<float> &glow, std::vector<float> &scratch, const CrtEngine &engine, const float *phosphor,
               const BandRunner &runner);

}  // namespace pelko
