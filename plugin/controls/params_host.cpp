/*
 * Registers the effect's parameters with the host, copies a chosen preset into the controls and
 * reads control values at a given time. ParamsSetup turns the control layout into definitions
 * through the small builders; UserChangedParam and SampleControl later find controls through the
 * same layout's hostIndex table, so the order of registration and that table have to agree. Popup
 * values count from 1 in the host, while preset and catalogue rows count from 0.
 */
#include "controls/params_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "AE_EffectCB.h"
#include "base/log.h"

namespace pelko {
namespace {

void SetName(PF_ParamDef &def, const char *name) {
    // strncpy writes no terminator when the name fills the limit, so the next line adds one;
    // longer names are cut.
    std::strncpy(def.name, name, PF_MAX_EFFECT_PARAM_NAME_LEN);
    def.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
}

std::string PresetChoices() {
    std::string text;
    for (int p = 0; p < kPresetCount; ++p) {
        // The bar goes only between names, as in "A|B|C"; a leading or trailing one would add an
        // empty choice that num_choices does not count.
        if (p) text += '|';
        text += PresetNames[p];
    }
    return text;
}

PF_ParamDef Popup(const char *name, A_long id, PF_ParamFlags flags, A_short choices, A_short dephault,
                  const char *text) {
    PF_ParamDef def{};
    def.param_type = PF_Param_POPUP;
    SetName(def, name);
    def.uu.id = id;
    def.flags = flags;
    def.u.pd.num_choices = choices;
    def.u.pd.dephault = dephault;
    def.u.pd.value = dephault;
    // Only the pointer is stored, so the text has to outlive the add_param call that receives this
    // definition.
    def.u.pd.u.namesptr = text;
    return def;
}

PF_ParamDef Checkbox(const char *name, A_long id, bool on) {
    PF_ParamDef def{};
    def.param_type = PF_Param_CHECKBOX;
    SetName(def, name);
    def.uu.id = id;
    def.u.bd.value = on ? 1 : 0;
    def.u.bd.dephault = on ? 1 : 0;
    def.u.bd.u.nameptr = "";
    return def;
}

PF_ParamDef Slider(const char *name, A_long id, float lo, float hi, float dephault, A_short precision,
                   PF_ValueDisplayFlags display) {
    PF_ParamDef def{};
    def.param_type = PF_Param_FLOAT_SLIDER;
    SetName(def, name);
    def.uu.id = id;
    def.u.fs_d.valid_min = def.u.fs_d.slider_min = lo;
    def.u.fs_d.valid_max = def.u.fs_d.slider_max = hi;
    def.u.fs_d.dephault = dephault;
    def.u.fs_d.value = static_cast<double>(dephault);
    def.u.fs_d.precision = precision;
    def.u.fs_d.display_flags = display;
    def.u.fs_d.curve_tolerance = 0.0f;
    return def;
}

PF_ParamDef ForLayoutEntry(const LayoutEntry &entry) {
    switch (entry.kind) {
    case LayoutEntry::GroupStart: {
        PF_ParamDef def{};
        def.param_type = PF_Param_GROUP_START;
        SetName(def, GroupNames[entry.index]);
        // Ids are a base plus the entry's index, not its place in the layout. After Effects
        // matches saved projects by id, so renumbering groups or catalogue rows would attach old
        // values to other parameters.
        def.uu.id = param_id::GroupStart + entry.index;
        def.flags = entry.index == 0 ? 0 : PF_ParamFlag_START_COLLAPSED;
        return def;
    }
    case LayoutEntry::GroupEnd: {
        PF_ParamDef def{};
        def.param_type = PF_Param_GROUP_END;
        def.uu.id = param_id::GroupEnd + entry.index;
        return def;
    }
    case LayoutEntry::Trigger: return Checkbox("Trigger glitch", param_id::TriggerGlitch, false);
    default: break;
    }
    const ParamSpec &control = ControlCatalogue[entry.index];
    const double t = ControlDefault(entry.index);
    PF_ParamDef def = control.checkbox
                          ? Checkbox(control.name, param_id::Control + entry.index, t > 0.5)
                          : Slider(control.name, param_id::Control + entry.index, static_cast<float>(control.min),
                                   static_cast<float>(control.max), static_cast<float>(t),
                                   static_cast<A_short>(SliderDecimals(control)), PF_ValueDisplayFlag_NONE);
    // A hidden control is still registered, so it keeps its place in the parameter order and
    // presets can still write it.
    if (control.hidden) def.ui_flags = PF_PUI_INVISIBLE;
    return def;
}

}  // namespace

PF_Err ParamsSetup(PF_InData *in_data, PF_OutData *out_data) {
    const ControlLayout &layout = GetControlLayout();
    const std::string presetText = PresetChoices();  // lives until every add_param returned

    // Index -1 appends, so the sequence of calls below decides the host indices.
    auto add = [&](PF_ParamDef def) { return PF_ADD_PARAM(in_data, -1, &def); };
    // SUPERVISE makes the host report a new choice, which is what leads to UserChangedParam.
    if (PF_Err err = add(Popup("Preset", param_id::Preset, PF_ParamFlag_SUPERVISE | PF_ParamFlag_CANNOT_TIME_VARY,
                               kPresetCount, 2, presetText.c_str())))
        return err;
    if (PF_Err err = add(Popup("Morph to", param_id::MorphTo, 0, kPresetCount, 3, presetText.c_str()))) return err;
    if (PF_Err err = add(Slider("Morph", param_id::Morph, 0.0f, 100.0f, 0.0f, 1, PF_ValueDisplayFlag_PERCENT)))
        return err;
    for (const LayoutEntry &entry : layout.entries)
        if (PF_Err err = add(ForLayoutEntry(entry))) return err;
    if (PF_Err err = add(Popup("Project colour", param_id::ProjectColour, PF_ParamFlag_CANNOT_TIME_VARY, 3, 1,
                               "Auto|Normal|Linear working space")))
        return err;
    // Project colour is added last, so its index plus one is the total, including the input layer
    // at index 0.
    out_data->num_params = layout.hostIndex[kLayoutProjectColour] + 1;
    return PF_Err_NONE;
}

PF_Err UserChangedParam(PF_InData * /*in_data*/, PF_OutData * /*out_data*/, PF_ParamDef *params[],
                        const PF_UserChangedParamExtra *extra) {
    const ControlLayout &layout = GetControlLayout();
    if (!extra || extra->param_index != host_index::Preset || !params || !params[host_index::Preset])
        return PF_Err_NONE;
    // Clamped before going 0-based: the popup value may be any 32-bit number.
    const int p = std::clamp<PF_ParamValue>(params[host_index::Preset]->u.pd.value, 1, kPresetCount) - 1;
    LogMessage("preset %d chosen", p + 1);
    for (int r = 0; r < kControlCount; ++r) {
        PF_ParamDef *def = params[layout.hostIndex[static_cast<size_t>(r)]];
        if (!def) continue;
        const double v = PresetValues[p][r];
        if (ControlCatalogue[r].checkbox)
            def->u.bd.value = v > 0.5 ? 1 : 0;
        else
            def->u.fs_d.value = v;
        // uu is a union: it carried the id at registration and carries change flags here, which
        // tell the host to take the new value.
        def->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    }
    return PF_Err_NONE;
}

PF_Err ReadParamAt(PF_InData *in_data, PF_ParamIndex hostIndex, A_long time, A_long timeStep, double *out) {
    PF_ParamDef def{};
    if (PF_Err err = PF_CHECKOUT_PARAM(in_data, hostIndex, time, timeStep, in_data->time_scale, &def)) return err;
    *out = ParamValue(def);
    // Reached only after a successful checkout, so the two calls stay paired. If the checkin
    // fails, *out has already been written.
    return PF_CHECKIN_PARAM(in_data, &def);
}

PF_Err SampleControl(PF_InData *in_data, int row, A_long time, A_long timeStep, double *out) {
    const ControlLayout &layout = GetControlLayout();
    // From here on *out holds the unmorphed value, even if a later read fails, so the caller has
    // to look at the returned error first.
    if (PF_Err err = ReadParamAt(in_data, layout.hostIndex[static_cast<size_t>(row)], time, timeStep, out)) return err;
    double morph = 0.0;
    if (PF_Err err = ReadParamAt(in_data, host_index::Morph, time, timeStep, &morph)) return err;
    // The negated test also stops on NaN. At 0 the control's own value stands and "Morph to" is
    // not read.
    if (!(morph > 0.0)) return PF_Err_NONE;
    double target = 0.0;
    if (PF_Err err = ReadParamAt(in_data, host_index::MorphTo, time, timeStep, &target)) return err;
    *out = MorphControl(row, *out, morph, target);
    return PF_Err_NONE;
}

}  // namespace pelko
