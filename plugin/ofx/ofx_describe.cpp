// Describing the effect and its parameters, creating instances, and the
// user's preset choice.
#include <cmath>
#include <cstring>
#include <string>

#include "base/log.h"
#include "ofx/ofx_effect.h"
#include "resources/plugin_info.h"

namespace pelko::ofx {

HostSuites Host;

// The fallback is returned again on failure rather than v, in case the host wrote to v before
// reporting an error. A null handle is answered without calling the host.
int GetInt(OfxPropertySetHandle props, const char *name, int index, int fallback) {
    int v = fallback;
    if (!props || Host.props->propGetInt(props, name, index, &v) != kOfxStatOK) return fallback;
    return v;
}

double GetDouble(OfxPropertySetHandle props, const char *name, int index, double fallback) {
    double v = fallback;
    if (!props || Host.props->propGetDouble(props, name, index, &v) != kOfxStatOK) return fallback;
    return v;
}

// A null handle, a failed call and a null string all come back empty, so a caller cannot tell a
// missing property from an empty one.
std::string GetString(OfxPropertySetHandle props, const char *name, int index) {
    char *v = nullptr;
    if (!props || Host.props->propGetString(props, name, index, &v) != kOfxStatOK || !v) return {};
    return v;  // copied: the host owns its strings only for the call
}

// Null means either that the property could not be read or that it holds null; InstanceOf relies
// on this to report that an effect has no instance.
void *GetPointer(OfxPropertySetHandle props, const char *name, int index) {
    void *v = nullptr;
    if (!props || Host.props->propGetPointer(props, name, index, &v) != kOfxStatOK) return nullptr;
    return v;
}

namespace {

// Turns a failed host call into a HostFailure, which unwinds to MainEntry and becomes the action's
// status. The text is kept as a bare pointer, so pass a string literal or something else that
// outlives the throw.
void Check(OfxStatus status, const char *what) {
    if (status != kOfxStatOK) throw HostFailure{status, what};
}

// Setting a property the host does not know is not a failure: hosts differ
// in what they record.
void SetString(OfxPropertySetHandle p, const char *name, int index, const char *value) {
    Host.props->propSetString(p, name, index, value);
}
void SetInt(OfxPropertySetHandle p, const char *name, int index, int value) { Host.props->propSetInt(p, name, index, value); }
void SetDouble(OfxPropertySetHandle p, const char *name, int index, double value) {
    Host.props->propSetDouble(p, name, index, value);
}

// Creates one parameter and returns its property set for the caller to fill in with type, default
// and range. The name doubles as the script name. A null or empty parent leaves the parameter at
// the top level, which is what DefineParams counts on for controls outside a group.
OfxPropertySetHandle Define(OfxParamSetHandle set, const char *type, const char *name, const char *label,
                            const char *parent) {
    OfxPropertySetHandle p = nullptr;
    Check(Host.params->paramDefine(set, type, name, &p), "parameter definition");
    SetString(p, kOfxPropLabel, 0, label);
    SetString(p, kOfxParamPropScriptName, 0, name);
    if (parent && *parent) SetString(p, kOfxParamPropParent, 0, parent);
    return p;
}

// The value of a choice is the index of its option, so the order of the options is part of its
// meaning: InstanceChanged uses the Preset value directly as a row of PresetValues. The count must
// not exceed the length of the options array.
void DefineChoice(OfxParamSetHandle set, const char *name, const char *label, const char *const *options, int count,
                  int dephault, bool animates) {
    OfxPropertySetHandle p = Define(set, kOfxParamTypeChoice, name, label, nullptr);
    for (int i = 0; i < count; ++i) SetString(p, kOfxParamPropChoiceOption, i, options[i]);
    SetInt(p, kOfxParamPropDefault, 0, dephault);
    SetInt(p, kOfxParamPropAnimates, 0, animates ? 1 : 0);
}

// Groups count from zero in the layout but from one in their names: index 0 gives "group1".
std::string GroupName(int group) { return "group" + std::to_string(group + 1); }

// Defines every parameter that CreateInstance later looks up by name. A name defined here and one
// asked for there must agree, or creating an instance throws.
void DefineParams(OfxImageEffectHandle effect) {
    OfxParamSetHandle set = nullptr;
    Check(Host.effect->getParamSet(effect, &set), "parameter set");
    // The defaults are zero-based indices: Preset starts on the second entry of PresetNames and
    // Morph to on the third.
    DefineChoice(set, kParamPreset, "Preset", PresetNames, kPresetCount, 1, false);
    DefineChoice(set, kParamMorphTo, "Morph to", PresetNames, kPresetCount, 2, false);
    {
        OfxPropertySetHandle p = Define(set, kOfxParamTypeDouble, kParamMorph, "Morph", nullptr);
        SetString(p, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypePlain);
        SetDouble(p, kOfxParamPropDefault, 0, 0.0);
        SetDouble(p, kOfxParamPropMin, 0, 0.0);
        SetDouble(p, kOfxParamPropMax, 0, 100.0);
        SetDouble(p, kOfxParamPropDisplayMin, 0, 0.0);
        SetDouble(p, kOfxParamPropDisplayMax, 0, 100.0);
        SetInt(p, kOfxParamPropDigits, 0, 1);
        SetInt(p, kOfxParamPropAnimates, 0, 1);
        SetString(p, kOfxParamPropHint, 0, "percent of the way to the \"Morph to\" preset");
    }
    // Name of the group now open, carried from one layout entry to the next. It is empty before
    // the first group and after each GroupEnd, so entries there get no parent.
    std::string group;
    for (const LayoutEntry &entry : GetControlLayout().entries) {
        switch (entry.kind) {
        case LayoutEntry::GroupStart: {
            // The group is defined when its start entry is met, so it exists before the controls
            // that follow name it as their parent.
            group = GroupName(entry.index);
            OfxPropertySetHandle p = Define(set, kOfxParamTypeGroup, group.c_str(), GroupNames[entry.index], nullptr);
            // Only the first group starts unfolded.
            SetInt(p, kOfxParamPropGroupOpen, 0, entry.index == 0 ? 1 : 0);
            break;
        }
        case LayoutEntry::GroupEnd: group.clear(); break;
        case LayoutEntry::Trigger: {
            OfxPropertySetHandle p = Define(set, kOfxParamTypeBoolean, kParamTrigger, "Trigger glitch", group.c_str());
            SetInt(p, kOfxParamPropDefault, 0, 0);
            SetInt(p, kOfxParamPropAnimates, 0, 1);
            break;
        }
        // Every remaining kind of entry is taken as a control, with its index as the row in
        // ControlCatalogue. A new kind of layout entry that is not a control needs a case of its
        // own above.
        default: {
            const ParamSpec &c = ControlCatalogue[entry.index];
            const double dephault = ControlDefault(entry.index);
            OfxPropertySetHandle p =
                Define(set, c.checkbox ? kOfxParamTypeBoolean : kOfxParamTypeDouble, c.key, c.name, group.c_str());
            if (c.checkbox) {
                // Catalogue values are doubles even for checkboxes; above 0.5 counts as ticked,
                // the same threshold InstanceChanged uses when it writes a preset.
                SetInt(p, kOfxParamPropDefault, 0, dephault > 0.5 ? 1 : 0);
            } else {
                SetString(p, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypePlain);
                SetDouble(p, kOfxParamPropDefault, 0, dephault);
                SetDouble(p, kOfxParamPropMin, 0, c.min);
                SetDouble(p, kOfxParamPropMax, 0, c.max);
                SetDouble(p, kOfxParamPropDisplayMin, 0, c.min);
                SetDouble(p, kOfxParamPropDisplayMax, 0, c.max);
                SetInt(p, kOfxParamPropDigits, 0, SliderDecimals(c));
                // A table, not pow: C runtimes round 10^-2 differently, and
                // the description must read the same on every platform.
                static const double kSteps[] = {1.0, 0.1, 0.01, 0.001, 0.0001, 0.00001};
                const int decimals = SliderDecimals(c);
                // The index is clamped to the table: 2 decimals step by 0.01, a negative count
                // steps by 1 and anything above 5 steps by 0.00001.
                SetDouble(p, kOfxParamPropIncrement, 0, kSteps[decimals < 0 ? 0 : decimals > 5 ? 5 : decimals]);
            }
            SetInt(p, kOfxParamPropAnimates, 0, 1);
            // A hidden control is still defined, only not displayed: CreateInstance needs a handle
            // for every catalogue row and SampleControls reads them all.
            if (c.hidden) SetInt(p, kOfxParamPropSecret, 0, 1);
            break;
        }
        }
    }
    static const char *const kColours[] = {"Auto", "Normal", "Linear working space"};
    DefineChoice(set, kParamProjectColour, "Project colour", kColours, 3, 0, false);
}

}  // namespace

OfxStatus Describe(OfxImageEffectHandle effect) {
    OfxPropertySetHandle p = nullptr;
    Check(Host.effect->getPropertySet(effect, &p), "effect properties");
    SetString(p, kOfxPropLabel, 0, info::kName);
    SetString(p, kOfxImageEffectPluginPropGrouping, 0, info::kCategory);
    SetString(p, kOfxPropPluginDescription, 0, "A CRT television filmed by a camera: signal, tube, glitches.");
    SetInt(p, kOfxPropVersion, 0, info::kMajorVersion);
    SetInt(p, kOfxPropVersion, 1, info::kMinorVersion);
    SetString(p, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    SetString(p, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
    // A property with several values is filled by index from 0 without gaps. These four depths are
    // the ones the pixel conversion knows how to read and write, so a depth added here needs a
    // branch there too.
    SetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
    SetString(p, kOfxImageEffectPropSupportedPixelDepths, 1, kOfxBitDepthShort);
    SetString(p, kOfxImageEffectPropSupportedPixelDepths, 2, kOfxBitDepthHalf);
    SetString(p, kOfxImageEffectPropSupportedPixelDepths, 3, kOfxBitDepthFloat);
    SetString(p, kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderFullySafe);
    // Zero tells the host not to split a frame among its own threads. Together with the lack of
    // tile support below, a render deals with whole images.
    SetInt(p, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
    SetInt(p, kOfxImageEffectPropSupportsTiles, 0, 0);
    SetInt(p, kOfxImageEffectPropSupportsMultiResolution, 0, 0);
    SetInt(p, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
    // Needed because a render reads source frames at times other than its own. The Source clip
    // declares the same in DescribeInContext.
    SetInt(p, kOfxImageEffectPropTemporalClipAccess, 0, 1);
    SetInt(p, kOfxImageEffectPluginPropSingleInstance, 0, 0);
    // Every frame renders alone, replaying its own window: any order, any machine.
    SetInt(p, kOfxImageEffectInstancePropSequentialRender, 0, 0);
    return kOfxStatOK;
}

OfxStatus DescribeInContext(OfxImageEffectHandle effect, OfxPropertySetHandle /*inArgs*/) {
    // Source and Output get the same components and both refuse tiles; only the Source is read at
    // other times, so only it asks for temporal access.
    for (const char *name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        OfxPropertySetHandle clip = nullptr;
        Check(Host.effect->clipDefine(effect, name, &clip), "clip definition");
        SetString(clip, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
        SetString(clip, kOfxImageEffectPropSupportedComponents, 1, kOfxImageComponentRGB);
        SetInt(clip, kOfxImageEffectPropSupportsTiles, 0, 0);
        if (std::strcmp(name, kOfxImageEffectSimpleSourceClipName) == 0)
            SetInt(clip, kOfxImageEffectPropTemporalClipAccess, 0, 1);
    }
    DefineParams(effect);
    return kOfxStatOK;
}

// Builds the instance and hands it to the host as the effect's instance data. Handles are looked
// up once here so that renders need no lookup by name. Until the host has accepted the pointer the
// unique_ptr owns the instance, so a Check that throws on the way frees it.
OfxStatus CreateInstance(OfxImageEffectHandle effect) {
    auto instance = std::make_unique<Instance>();
    instance->effect = effect;
    Check(Host.effect->clipGetHandle(effect, kOfxImageEffectSimpleSourceClipName, &instance->source, nullptr),
          "Source clip");
    Check(Host.effect->clipGetHandle(effect, kOfxImageEffectOutputClipName, &instance->output, nullptr), "Output clip");
    OfxParamSetHandle set = nullptr;
    Check(Host.effect->getParamSet(effect, &set), "parameter set");
    auto handle = [set](const char *name) {
        OfxParamHandle h = nullptr;
        Check(Host.params->paramGetHandle(set, name, &h, nullptr), "parameter");
        return h;
    };
    // controls[r] belongs to catalogue row r; PresetValues and the block SampleControls fills are
    // indexed by the same r.
    for (int r = 0; r < kControlCount; ++r) instance->controls[static_cast<size_t>(r)] = handle(ControlCatalogue[r].key);
    instance->preset = handle(kParamPreset);
    instance->morphTo = handle(kParamMorphTo);
    instance->morph = handle(kParamMorph);
    instance->trigger = handle(kParamTrigger);
    instance->colour = handle(kParamProjectColour);
    OfxPropertySetHandle p = nullptr;
    Check(Host.effect->getPropertySet(effect, &p), "effect properties");
    Check(Host.props->propSetPointer(p, kOfxPropInstanceData, 0, instance.get()), "instance data");
    // Ownership passes to the host's property only now that storing it succeeded; DestroyInstance
    // deletes the object.
    instance.release();
    return kOfxStatOK;
}

Instance *InstanceOf(OfxImageEffectHandle effect) {
    OfxPropertySetHandle p = nullptr;
    if (!effect || Host.effect->getPropertySet(effect, &p) != kOfxStatOK) return nullptr;
    return static_cast<Instance *>(GetPointer(p, kOfxPropInstanceData, 0));
}

OfxStatus DestroyInstance(OfxImageEffectHandle effect) {
    Instance *instance = InstanceOf(effect);
    OfxPropertySetHandle p = nullptr;
    // The property is cleared before the delete so that a later InstanceOf finds null rather than
    // a dangling pointer. With no instance, deleting null does nothing and the action still
    // succeeds.
    if (instance && Host.effect->getPropertySet(effect, &p) == kOfxStatOK)
        Host.props->propSetPointer(p, kOfxPropInstanceData, 0, nullptr);
    delete instance;
    return kOfxStatOK;
}

// A change of clip or of working space empties the cache, a preset picked by the user writes every
// control, and anything else is left to the host's default.
OfxStatus InstanceChanged(Instance &instance, OfxPropertySetHandle inArgs) {
    const std::string type = GetString(inArgs, kOfxPropType, 0);
    if (type == kOfxTypeClip) {
        instance.cache.clear();  // another source: nothing kept is its picture
        return kOfxStatOK;
    }
    if (type != kOfxTypeParameter) return kOfxStatReplyDefault;
    const std::string name = GetString(inArgs, kOfxPropName, 0);
    if (name == kParamProjectColour) {
        instance.cache.clear();  // thumbnails are made in the working space
        return kOfxStatOK;
    }
    // Only the user's own pick writes a preset: a value the host restores
    // with a project, or one we write, leaves the controls as they are.
    if (name != kParamPreset || GetString(inArgs, kOfxPropChangeReason, 0) != kOfxChangeUserEdited)
        return kOfxStatReplyDefault;
    const double time = GetDouble(inArgs, kOfxPropTime, 0, 0.0);
    int choice = 0;
    Check(Host.params->paramGetValueAtTime(instance.preset, time, &choice), "preset value");
    // Clamped because it indexes PresetValues: a negative choice becomes 0 and one past the end
    // the last preset. The log counts from one.
    const int p = choice < 0 ? 0 : choice >= kPresetCount ? kPresetCount - 1 : choice;
    LogMessage("preset %d chosen", p + 1);
    OfxParamSetHandle set = nullptr;
    // The edit block lets the host undo the whole preset as one step. It is optional: without a
    // parameter set or without paramEditBegin the values are still written, through the handles
    // kept in the instance.
    const bool edit = Host.effect->getParamSet(instance.effect, &set) == kOfxStatOK && Host.params->paramEditBegin;
    if (edit) Host.params->paramEditBegin(set, "Preset");
    OfxStatus status = kOfxStatOK;
    for (int r = 0; r < kControlCount; ++r) {
        const double v = PresetValues[p][r];
        // paramSetValue is variadic, so the argument must have the parameter's exact type: int for
        // a checkbox, double for a slider. The choice is therefore between two calls; a single
        // call with a conditional argument would turn the int into a double.
        const OfxStatus s = ControlCatalogue[r].checkbox
                                ? Host.params->paramSetValue(instance.controls[static_cast<size_t>(r)], v > 0.5 ? 1 : 0)
                                : Host.params->paramSetValue(instance.controls[static_cast<size_t>(r)], v);
        // A refused value does not stop the rest. The last failure is kept for the log, and the
        // action still reports success.
        if (s != kOfxStatOK) status = s;
    }
    if (edit && Host.params->paramEditEnd) Host.params->paramEditEnd(set);
    if (status != kOfxStatOK) LogMessage("preset %d: the host refused a value, status %d", p + 1, static_cast<int>(status));
    return kOfxStatOK;
}

namespace {

// The host writes through an untyped variadic pointer, so this is for double parameters only and
// ReadInt for checkboxes and choices; the compiler cannot catch a mix-up.
double ReadDouble(OfxParamHandle h, double time) {
    double v = 0;
    Check(Host.params->paramGetValueAtTime(h, time, &v), "parameter value");
    return v;
}

int ReadInt(OfxParamHandle h, double time) {
    int v = 0;
    Check(Host.params->paramGetValueAtTime(h, time, &v), "parameter value");
    return v;
}

}  // namespace

// Reads every control at the given time and, when Morph is above zero, passes each through
// MorphControl. At zero the values go out as read and Morph to is not even queried.
ParamBlock SampleControls(const Instance &instance, double time) {
    const double morph = ReadDouble(instance.morph, time);
    // The target counts presets from one, with 0 for none: choice index 2 becomes 3.0.
    const double target = morph > 0.0 ? static_cast<double>(ReadInt(instance.morphTo, time) + 1) : 0.0;
    ParamBlock block;
    for (int r = 0; r < kControlCount; ++r) {
        OfxParamHandle h = instance.controls[static_cast<size_t>(r)];
        const double v = ControlCatalogue[r].checkbox ? static_cast<double>(ReadInt(h, time)) : ReadDouble(h, time);
        block[r] = morph > 0.0 ? MorphControl(r, v, morph, target) : v;
    }
    return block;
}

// Rounds to the nearest frame, halves upward: 2.5 gives 3 and -2.5 gives -2. Times beyond the
// range of int32_t saturate, since converting them directly would be undefined.
int32_t FrameAt(double time) {
    // Only NaN differs from itself; it fails both range comparisons below and would reach the
    // cast, so it becomes frame 0 here.
    if (!(time == time)) return 0;
    const double f = std::floor(time + 0.5);
    return f <= -2147483648.0 ? INT32_MIN : f >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(f);
}

}  // namespace pelko::ofx
