// The host side of the controls: parameter registration, preset choice and
// reading control values at a time with the preset morph.
#pragma once

#include "AE_Effect.h"
#include "controls/catalogue.h"

namespace pelko {

PF_Err ParamsSetup(PF_InData *in_data, PF_OutData *out_data);
PF_Err UserChangedParam(PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[],
                        const PF_UserChangedParamExtra *extra);

// A checked-out parameter as a number: checkbox and popup values are
// integers converted to double; anything else is read as a float slider.
inline double ParamValue(const PF_ParamDef &def) {
    if (def.param_type == PF_Param_CHECKBOX) return static_cast<double>(def.u.bd.value);
    if (def.param_type == PF_Param_POPUP) return static_cast<double>(def.u.pd.value);
    return def.u.fs_d.value;
}

// One host parameter at a time, as ParamValue reads it.
PF_Err ReadParamAt(PF_InData *in_data, PF_ParamIndex hostIndex, A_long time, A_long timeStep, double *out);

// Catalogue row at a time, blended toward the "Morph to" preset by "Morph".
PF_Err SampleControl(PF_InData *in_data, int row, A_long time, A_long timeStep, double *out);

}  // namespace pelko
