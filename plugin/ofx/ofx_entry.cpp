// The plug-in's two exports and its action entry. Nothing thrown crosses
// into the host; every action not handled here gets "reply default".
#include <cstring>
#include <new>

#include "base/log.h"
#include "ofx/ofx_effect.h"
#include "resources/plugin_info.h"

// The records a host reads from us, at the standard's layout on both
// platforms (the OfxLayout test checks every one against the facts).
static_assert(sizeof(OfxPlugin) == 48 && offsetof(OfxPlugin, mainEntry) == 40);
// The layouts must match the host's byte for byte, since both sides read the same memory.
static_assert(sizeof(OfxHost) == 16 && offsetof(OfxHost, fetchSuite) == 8);
// A suite is a table of function pointers, so its size pins the number of entries. One missing or
// added in the header would shift the later ones, and calls would land on the wrong host function.
static_assert(sizeof(OfxPropertySuiteV1) == 18 * sizeof(void *));
static_assert(sizeof(OfxImageEffectSuiteV1) == 13 * sizeof(void *));
static_assert(sizeof(OfxParameterSuiteV1) == 18 * sizeof(void *));
static_assert(sizeof(OfxMultiThreadSuiteV1) == 9 * sizeof(void *));
static_assert(sizeof(OfxRectD) == 32 && sizeof(OfxRectI) == 16);

namespace pelko::ofx {
namespace {

// Only remembers the host; the suites are fetched later, in Load.
void SetHost(OfxHost *host) { Host.host = host; }

// Fetches the suites and fails the load when one of the three required ones is missing. The
// multithread suite may be null, so it is left out of that test and its users must check it.
OfxStatus Load() {
    if (!Host.host || !Host.host->fetchSuite) return kOfxStatErrMissingHostFeature;
    auto fetch = [](const char *name, int version) { return Host.host->fetchSuite(Host.host->host, name, version); };
    Host.props = static_cast<const OfxPropertySuiteV1 *>(fetch(kOfxPropertySuite, 1));
    Host.effect = static_cast<const OfxImageEffectSuiteV1 *>(fetch(kOfxImageEffectSuite, 1));
    Host.params = static_cast<const OfxParameterSuiteV1 *>(fetch(kOfxParameterSuite, 1));
    Host.threads = static_cast<const OfxMultiThreadSuiteV1 *>(fetch(kOfxMultiThreadSuite, 1));
    if (!Host.props || !Host.effect || !Host.params) {
        LogMessage("%s: the host lacks a suite it needs (properties %d, image effect %d, parameters %d)", info::kName,
                   Host.props != nullptr, Host.effect != nullptr, Host.params != nullptr);
        return kOfxStatErrMissingHostFeature;
    }
    // Read after the suite check because GetInt goes through Host.props. A host that does not
    // state the property counts as having no temporal access.
    Host.temporalAccess = GetInt(Host.host->host, kOfxImageEffectPropTemporalClipAccess, 0, 0) != 0;
    LogMessage("%s loaded as an image effect plug-in, build %s %s; host \"%s\", temporal access %s", info::kName,
               __DATE__, __TIME__, GetString(Host.host->host, kOfxPropName, 0).c_str(),
               Host.temporalAccess ? "yes" : "no");
    return kOfxStatOK;
}

// The order of the tests matters. Load comes first because it fills the suites the next line
// demands; unload, describe and create follow, as they have no instance yet or need none; the rest
// run only once InstanceOf has found one.
OfxStatus Dispatch(const char *action, const void *handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
    auto is = [action](const char *name) { return std::strcmp(action, name) == 0; };
    if (is(kOfxActionLoad)) return Load();
    if (!Host.props || !Host.effect || !Host.params) return kOfxStatErrMissingHostFeature;  // never loaded
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void *>(handle));
    if (is(kOfxActionUnload)) return kOfxStatOK;
    if (is(kOfxActionDescribe)) return Describe(effect);
    if (is(kOfxImageEffectActionDescribeInContext)) return DescribeInContext(effect, inArgs);
    if (is(kOfxActionCreateInstance)) return CreateInstance(effect);
    if (is(kOfxActionDestroyInstance)) return DestroyInstance(effect);
    Instance *instance = InstanceOf(effect);
    // An effect without instance data gets the default reply, as does an action unknown to this
    // list.
    if (!instance) return kOfxStatReplyDefault;
    if (is(kOfxImageEffectActionRender)) return Render(*instance, inArgs);
    if (is(kOfxImageEffectActionGetFramesNeeded)) return GetFramesNeeded(*instance, inArgs, outArgs);
    if (is(kOfxImageEffectActionGetRegionsOfInterest)) return GetRegionsOfInterest(*instance, inArgs, outArgs);
    if (is(kOfxImageEffectActionGetClipPreferences)) return GetClipPreferences(*instance, outArgs);
    if (is(kOfxActionInstanceChanged)) return InstanceChanged(*instance, inArgs);
    if (is(kOfxActionPurgeCaches)) {
        // Dropping the thumbnails costs only time: later renders fetch those frames again.
        instance->cache.clear();
        return kOfxStatOK;
    }
    return kOfxStatReplyDefault;
}

// The boundary with the host, which calls through a C interface that exceptions must not cross.
// Each kind is logged and turned into a status here. A null action is refused first, as strcmp
// could not take it.
OfxStatus MainEntry(const char *action, const void *handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
    if (!action) return kOfxStatErrBadHandle;
    try {
        return Dispatch(action, handle, inArgs, outArgs);
    } catch (const HostFailure &f) {
        LogMessage("action %s: %s failed, status %d", action, f.what, static_cast<int>(f.status));
        // A thrown failure must not reach the host as success, so a status of OK is replaced by
        // the general failure.
        return f.status == kOfxStatOK ? kOfxStatFailed : f.status;
    } catch (const std::bad_alloc &) {
        LogMessage("action %s: out of memory", action);
        return kOfxStatErrMemory;
    } catch (...) {
        LogMessage("exception in action %s", action);
        return kOfxStatFailed;
    }
}

// The record OfxGetPlugin hands out by address. It has static storage, so the host's pointer stays
// valid while the plug-in is loaded.
OfxPlugin ThePlugin = {kOfxImageEffectPluginApi,
                       kOfxImageEffectPluginApiVersion,
                       kPluginIdentifier,
                       static_cast<unsigned int>(info::kMajorVersion),
                       static_cast<unsigned int>(info::kMinorVersion),
                       SetHost,
                       MainEntry};

}  // namespace
}  // namespace pelko::ofx

// The build hides every symbol by default; these two are the plug-in's face.
#if defined(_WIN32)
#define PELKO_OFX_EXPORT OfxExport
#else
#define PELKO_OFX_EXPORT OfxExport __attribute__((visibility("default")))
#endif

extern "C" {

PELKO_OFX_EXPORT int OfxGetNumberOfPlugins(void) { return 1; }

// Index 0 is the only plug-in, in step with the count above; any other index gives null.
PELKO_OFX_EXPORT OfxPlugin *OfxGetPlugin(int nth) { return nth == 0 ? &pelko::ofx::ThePlugin : nullptr; }

}
