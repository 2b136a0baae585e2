// Command handlers of the shell and the process-wide AEGP id.
#pragma once

#include <atomic>

#include "AE_Effect.h"
#include "AE_GeneralPlug.h"

namespace pelko {

// The host's AEGP id for this plug-in; 0 while unregistered. Written only by
// global setup, before any render, read by the working-space query.
extern AEGP_PluginID PluginId;

PF_Err About(PF_InData *in_data, PF_OutData *out_data);
PF_Err GlobalSetup(PF_InData *in_data, PF_OutData *out_data);

}  // namespace pelko
