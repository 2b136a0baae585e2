#include "shell.h"

#include "AE_EffectCB.h"
#include "log.h"
#include "resources/plugin_info.h"

namespace pelko {

AEGP_PluginID PluginId = 0;

PF_Err About(PF_InData *in_data, PF_OutData *out_data) {
    PF_SPRINTF(out_data->return_msg, "Pelko CRT %d.%d\rA CRT television filmed by a camera: signal, tube, glitches.",
               info::kMajorVersion, info::kMinorVersion);
    return PF_Err_NONE;
}

namespace {

// Releases the utility suite on every way out of registration.
struct UtilitySuiteLease {
    SPBasicSuite *basic = nullptr;
    const AEGP_UtilitySuite13 *suite = nullptr;
    explicit UtilitySuiteLease(SPBasicSuite *b) : basic(b) {
        const void *p = nullptr;
        if (basic && basic->AcquireSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion13, &p) == 0 && p)
            suite = static_cast<const AEGP_UtilitySuite13 *>(p);
    }
    ~UtilitySuiteLease() {
        if (suite) basic->ReleaseSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion13);
    }
    UtilitySuiteLease(const UtilitySuiteLease &) = delete;
    UtilitySuiteLease &operator=(const UtilitySuiteLease &) = delete;
};

}  // namespace

PF_Err GlobalSetup(PF_InData *in_data, PF_OutData *out_data) {
    out_data->my_version = info::kVersionWord;
    {
        // A missing suite is not an error: the plug-in then simply has no id.
        UtilitySuiteLease utility(in_data->pica_basicP);
        if (utility.suite && utility.suite->AEGP_RegisterWithAEGP) {
            if (utility.suite->AEGP_RegisterWithAEGP(nullptr, info::kName, &PluginId) != 0) PluginId = 0;
        }
    }
    LogMessage("%s loaded, build %s %s", info::kName, __DATE__, __TIME__);
    out_data->out_flags = info::kOutFlags;
    out_data->out_flags2 = info::kOutFlags2;
    return PF_Err_NONE;
}

}  // namespace pelko
