// The effect's actions, each entered with the host's handle and arguments;
// the entry point catches whatever they throw.
#pragma once

#include <array>
#include <memory>

#include "controls/catalogue.h"
#include "ofx/analysis_cache.h"
#include "ofx/ofx_host.h"

namespace pelko::ofx {

OfxStatus Describe(OfxImageEffectHandle effect);
OfxStatus DescribeInContext(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs);

// One applied effect: its clips and parameters, looked up once, and its
// frame analysis.
struct Instance {
    OfxImageEffectHandle effect = nullptr;
    OfxImageClipHandle source = nullptr;
    OfxImageClipHandle output = nullptr;
    std::array<OfxParamHandle, kControlCount> controls{};
    OfxParamHandle preset = nullptr, morphTo = nullptr, morph = nullptr, trigger = nullptr, colour = nullptr;
    AnalysisCache cache;
};

OfxStatus CreateInstance(OfxImageEffectHandle effect);
OfxStatus DestroyInstance(OfxImageEffectHandle effect);
Instance *InstanceOf(OfxImageEffectHandle effect);

OfxStatus InstanceChanged(Instance &instance, OfxPropertySetHandle inArgs);
OfxStatus GetFramesNeeded(Instance &instance, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
OfxStatus GetRegionsOfInterest(Instance &instance, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
OfxStatus GetClipPreferences(Instance &instance, OfxPropertySetHandle outArgs);
OfxStatus Render(Instance &instance, OfxPropertySetHandle inArgs);

// The 62 control values at a time, with the morph, as the AE shell samples them.
ParamBlock SampleControls(const Instance &instance, double time);
// The effect's frame number of a host time.
int32_t FrameAt(double time);

}  // namespace pelko::ofx
