// Glow around bright phosphor: the phosphor's light blurred at half its
// resolution in each direction, kept as square roots of light in the engine's
// glowImage (gw x gh RGB, row 0 the top).
#pragma once

#include "engine/band_job.h"
#include "engine/crt_engine.h"

namespace pelko {

// Builds glowScratch (horizontal pass) and glowImage (vertical pass), one band
// per glow row, from phosphor[phosphorIndex]. With "Glow" at 0 the glow image
// is left empty, which means no glow. Band failures are the runner's to keep.
void buildGlow(CrtEngine &engine, const BandRunner &runner);

}  // namespace pelko
