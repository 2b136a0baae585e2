// Spreads band jobs over the host's worker threads through its iteration
// suite. Exceptions never cross into the host: a throwing band is logged and
// answers 4; the first failure is kept in bandError and every later call of
// the runner in the same render does nothing.
#pragma once

#include "AE_EffectSuites.h"
#include "engine/band_job.h"

namespace pelko {

// refcon is the BandJob; the host calls this once per band index.
PF_Err BandCallback(void *refcon, A_long threadIndex, A_long i, A_long iterations);

BandRunner MakeBandRunner(const PF_Iterate8Suite1 &suite, PF_Err &bandError);

}  // namespace pelko
