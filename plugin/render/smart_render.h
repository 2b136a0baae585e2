// The two-pass smart render protocol: pre-render declares the input frames a
// render needs, render draws the frame.
#pragma once

#include "AE_Effect.h"

namespace pelko {

PF_Err SmartPreRender(PF_InData *in_data, PF_OutData *out_data, PF_PreRenderExtra *extra);
PF_Err SmartRender(PF_InData *in_data, PF_OutData *out_data, PF_SmartRenderExtra *extra);

}  // namespace pelko
