// What the shell holds of its host: the suites, fetched at load, and what
// the host says it can do. Written by the load action only (hosts load a
// plug-in once, before any other action), read by every other.
#pragma once

#include <string>

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"

namespace pelko::ofx {

struct HostSuites {
    OfxHost *host = nullptr;
    const OfxPropertySuiteV1 *props = nullptr;
    const OfxImageEffectSuiteV1 *effect = nullptr;
    const OfxParameterSuiteV1 *params = nullptr;
    const OfxMultiThreadSuiteV1 *threads = nullptr;  // optional: bands then run on the render's thread
    bool temporalAccess = false;  // the host serves images at times other than the render's
};
extern HostSuites Host;

// A host call that failed where the shell cannot go on; caught at the entry.
struct HostFailure {
    OfxStatus status;
    const char *what;
};

// Property access that never throws: a missing property leaves the fallback.
int GetInt(OfxPropertySetHandle props, const char *name, int index, int fallback);
double GetDouble(OfxPropertySetHandle props, const char *name, int index, double fallback);
std::string GetString(OfxPropertySetHandle props, const char *name, int index);
void *GetPointer(OfxPropertySetHandle props, const char *name, int index);

// The plug-in's identity as hosts list it.
inline constexpr const char *kPluginIdentifier = "example.pelko.CRT";

// Parameter script names outside the catalogue (catalogue rows use their
// control keys): a saved project finds its values whatever the labels say.
inline constexpr const char *kParamPreset = "preset";
inline constexpr const char *kParamMorphTo = "morphTo";
inline constexpr const char *kParamMorph = "morph";
inline constexpr const char *kParamTrigger = "trigger";
inline constexpr const char *kParamProjectColour = "projectColour";

}  // namespace pelko::ofx
