#include "shell/shell.h"

#include "AE_EffectCB.h"
#include "AE_GeneralPlug.h"
#include "base/log.h"
#include "pixels/frame_adapter_host.h"
#include "pixels/suite_lease.h"
#include "resources/plugin_info.h"

namespace pelko {

// The identity words are written out in plugin_info.h for the property list,
// which is built without the host's declarations; they must agree with them.
static_assert(info::kVersionWord == PF_VERSION(info::kMajorVersion, info::kMinorVersion, 0, PF_Stage_RELEASE, 1));
static_assert(info::kOutFlags == (PF_OutFlag_WIDE_TIME_INPUT | PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_DEEP_COLOR_AWARE));
static_assert(info::kOutFlags2 == (PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG | PF_OutFlag2_SUPPORTS_SMART_RENDER |
                                   PF_OutFlag2_FLOAT_COLOR_AWARE | PF_OutFlag2_SUPPORTS_THREADED_RENDERING));

PF_Err About(PF_InData *in_data, PF_OutData *out_data) {
    PF_SPRINTF(out_data->return_msg, "Pelko CRT %d.%d\rA CRT television filmed by a camera: signal, tube, glitches.",
               info::kMajorVersion, info::kMinorVersion);
    return PF_Err_NONE;
}


PF_Err GlobalSetup(PF_InData *in_data, PF_OutData *out_data) {
    out_data->my_version = info::kVersionWord;
    {
        // A missing suite is not an error: the plug-in then simply has no id.
        SuiteLease<AEGP_UtilitySuite6> utility(in_data->pica_basicP, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6);
        if (utility && utility->AEGP_RegisterWithAEGP) {
            if (utility->AEGP_RegisterWithAEGP(nullptr, info::kName, &PluginId) != 0) PluginId = 0;
        }
    }
    LogMessage("%s loaded, build %s %s", info::kName, __DATE__, __TIME__);
    out_data->out_flags = info::kOutFlags;
    out_data->out_flags2 = info::kOutFlags2;
    return PF_Err_NONE;
}

}  // namespace pelko
