// Command handlers of the shell.
#pragma once

#include "AE_Effect.h"

namespace pelko {

PF_Err About(PF_InData *in_data, PF_OutData *out_data);
PF_Err GlobalSetup(PF_InData *in_data, PF_OutData *out_data);

}  // namespace pelko
