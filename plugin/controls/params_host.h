// The host side of the controls: parameter registration, preset choice and
// reading control values at a time with the preset morph.
#pragma once

#include "AE_Effect.h"
#include "controls/catalogue.h"

namespace pelko {

PF_Err ParamsSetup(PF_InData *in_data, PF_OutData *out_data);
PF_Err UserChangedParam(PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[],
                        const PF_UserChangedParamExtra *extra);

// One host parameter at a time; checkbox and popup values as integers
// converted to double, sliders as their double value.
PF_Err ReadParamAt(PF_InData *in_data, PF_ParamIndex hostIndex, A_long time, A_long timeStep, double *out);

// Catalogue row at a time, blended toward the "Morph to" preset by "Morph".
PF_Err SampleControl(PF_InData *in_data, int row, A_long time, A_long timeStep, double *out);

}  // namespace pelko
