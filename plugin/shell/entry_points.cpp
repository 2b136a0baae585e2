// The module's two exported entry points. Nothing may escape into the host:
// the command entry is the one exception barrier of the plug-in.
#include "AE_Entry.h"
#include "build_id.h"
#include "base/log.h"
#include "controls/params_host.h"
#include "render/smart_render.h"
#include "resources/plugin_info.h"
#include "shell/shell.h"

using namespace pelko;

// The build id, as text in the file: pelko-crt reads it without loading the
// module and refuses a module built from other sources than its own (its
// timeline runs the core in-process and would disagree with the render).
#if defined(__GNUC__)
[[gnu::used]]
#endif
static const char kBuildIdTag[] = "PELKO_BUILD_ID=" PELKO_BUILD_ID;

PF_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 inPluginDataCallBackPtr,
                                          SPBasicSuite * /*inSPBasicSuitePtr*/, const char * /*inHostName*/,
                                          const char * /*inHostVersion*/) {
    if (!inPluginDataCallBackPtr) return PF_Err_INVALID_CALLBACK;
    auto u = [](const char *s) { return reinterpret_cast<const A_u_char *>(s); };
    return inPluginDataCallBackPtr(inPtr, u(info::kName), u(info::kMatchName), u(info::kCategory),
                                   u(info::kEntryPoint), PF_PLUGIN_KIND_EFFECT, info::kApiVersionMajor,
                                   info::kApiVersionMinor, info::kReservedInfo, u(info::kSupportURL));
}

PF_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[],
                            PF_LayerDef * /*output*/, void *extra) {
    try {
        switch (cmd) {
        case PF_Cmd_ABOUT: return About(in_data, out_data);
        case PF_Cmd_GLOBAL_SETUP: return GlobalSetup(in_data, out_data);
        case PF_Cmd_PARAMS_SETUP: return ParamsSetup(in_data, out_data);
        case PF_Cmd_USER_CHANGED_PARAM:
            return UserChangedParam(in_data, out_data, params, static_cast<PF_UserChangedParamExtra *>(extra));
        case PF_Cmd_SMART_PRE_RENDER: return SmartPreRender(in_data, out_data, static_cast<PF_PreRenderExtra *>(extra));
        case PF_Cmd_SMART_RENDER: return SmartRender(in_data, out_data, static_cast<PF_SmartRenderExtra *>(extra));
        default: return PF_Err_NONE;
        }
    } catch (int &err) {
        // A host error code travels as a thrown int (a missing suite, for one).
        return err;
    } catch (...) {
        try {
            LogMessage("exception in command %d", static_cast<int>(cmd));
        } catch (...) {
        }
        return (cmd == PF_Cmd_SMART_PRE_RENDER || cmd == PF_Cmd_SMART_RENDER) ? PF_Err_NONE : PF_Err_OUT_OF_MEMORY;
    }
}
