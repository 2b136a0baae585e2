// The frei0r entry points. Nothing thrown crosses into the host; a call with
// a null instance, a null pointer or an index out of range does nothing.
#include <new>

extern "C" {  // the header declares the entry points without C linkage of its own
#include "frei0r.h"
}
#include "frei0r/frei0r_instance.h"
#include "frei0r/frei0r_params.h"

#define PELKO_F0R_EXPORT extern "C" __attribute__((visibility("default")))

using pelko::frei0r::Instance;

namespace {

// frei0r handles are untyped pointers; the cast holds only for handles that f0r_construct gave
// out.
Instance *Get(f0r_instance_t instance) { return static_cast<Instance *>(instance); }

}  // namespace

// A failed build gives 0, and the function-local list is then tried again at the next Params call.
PELKO_F0R_EXPORT int f0r_init() {
    try {
        pelko::frei0r::Params();  // built here rather than on a render thread
        return 1;
    } catch (...) {
        return 0;
    }
}

// Nothing to release: the parameter list is a static, and each instance goes through f0r_destruct.
PELKO_F0R_EXPORT void f0r_deinit() {}

PELKO_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t *info) {
    if (!info) return;
    info->name = "Pelko CRT";
    info->author = "Pelko";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = PELKO_VERSION_MAJOR;
    info->minor_version = PELKO_VERSION_MINOR;
    try {
        info->num_params = static_cast<int>(pelko::frei0r::Params().size());
    } catch (...) {
        info->num_params = 0;
    }
    info->explanation = "A CRT television filmed by a camera: signal, tube, glitches.";
}

PELKO_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t *info, int index) {
    if (!info) return;
    try {
        const auto &params = pelko::frei0r::Params();
        if (index >= 0 && static_cast<size_t>(index) < params.size()) {
            const auto &p = params[static_cast<size_t>(index)];
            // The host gets pointers into the list itself, which stay valid because the list is
            // const once built.
            info->name = p.name.c_str();
            info->type = p.type;
            info->explanation = p.explanation.c_str();
            return;
        }
    } catch (...) {
    }
    // A bad index still fills every field, so the host reads empty text and not stray pointers.
    info->name = "";
    info->type = F0R_PARAM_DOUBLE;
    info->explanation = "";
}

// Ownership passes to the host here; a size Create refuses, or a failure inside it, comes out as a
// null handle.
PELKO_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    return Instance::Create(width, height, pelko::frei0r::BandPool::DefaultHelpers()).release();
}

PELKO_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) { delete Get(instance); }

PELKO_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance) return;
    try {
        Get(instance)->setParam(index, param);
    } catch (...) {
    }
}

PELKO_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    if (!instance) return;
    try {
        Get(instance)->getParam(index, param);
    } catch (...) {
    }
}

// update handles its own render failures; this catch is for what lies outside that, such as the
// mutex lock.
PELKO_F0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t *inframe, uint32_t *outframe) {
    if (!instance) return;
    try {
        Get(instance)->update(time, inframe, outframe);
    } catch (...) {
    }
}

// The plugin is declared a filter, which has one input, so the other two are ignored.
PELKO_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t *inframe1,
                                  const uint32_t * /*inframe2*/, const uint32_t * /*inframe3*/, uint32_t *outframe) {
    f0r_update(instance, time, inframe1, outframe);
}
