// Host frames and the working space, at the host edge of the pixel exchange.
#pragma once

#include "AE_Effect.h"
#include "AE_EffectSuites.h"
#include "float_image.h"

namespace pelko {

// A FloatImage reading the world in place (1x1 black when there is no usable
// frame; an unsupported pixel format is logged).
FloatImage MakeFloatImage(const PF_EffectWorld *world, PF_PixelFormat format, bool linear);

// Whether the working space is linear light, from "Project colour" and, on
// "Auto", the host's working-space gamma. Never fails.
bool ResolveWorkingSpace(PF_InData *in_data);

// The project's working-space gamma, 0 when the host gives no answer.
double QueryWorkingSpaceGamma(PF_InData *in_data);

}  // namespace pelko
