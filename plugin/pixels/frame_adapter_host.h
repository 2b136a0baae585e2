// Host frames and the working space, at the host edge of the pixel exchange.
#pragma once

#include "AE_Effect.h"
#include "AE_EffectSuites.h"
#include "AE_GeneralPlug.h"
#include "base/float_image.h"

namespace pelko {

// The host's AEGP id for this plug-in; 0 while unregistered. The working-space
// query needs it; global setup writes it once, before any render.
extern AEGP_PluginID PluginId;

// A FloatImage reading the world in place (1x1 black when there is no usable
// frame; an unsupported pixel format is logged).
FloatImage MakeFloatImage(const PF_EffectWorld *world, PF_PixelFormat format, bool linear);

// Whether the working space is linear light, from "Project colour" and, on
// "Auto", the host's working-space gamma. Never fails.
bool ResolveWorkingSpace(PF_InData *in_data);

// The project's working-space gamma, 0 when the host gives no answer.
double QueryWorkingSpaceGamma(PF_InData *in_data);

}  // namespace pelko
