/*
 * Checks host frames before they are read in place, and finds out from the host whether the
 * project works in linear light. MakeFloatImage tests size, format and stride, then passes the raw
 * values to MakeWorldImage, so its result borrows the host's pixels. ResolveWorkingSpace reads the
 * popup and asks for the gamma only when that choice depends on it. Failures and exceptions on the
 * gamma path all end as 0, the value for unknown.
 */
#include "pixels/frame_adapter_host.h"

#include <atomic>
#include <cmath>

#include "AE_GeneralPlug.h"
#include "base/log.h"
#include "controls/catalogue.h"
#include "controls/params_host.h"
#include "pixels/suite_lease.h"
#include "pixels/world_reader.h"

namespace pelko {

AEGP_PluginID PluginId = 0;

FloatImage MakeFloatImage(const PF_EffectWorld *world, PF_PixelFormat format, bool linear) {
    if (!world || !world->data || world->width < 1 || world->height < 1) return FloatImage{};
    if (!IsAcceptedPixelFormat(format)) {
        LogMessage("unsupported pixel format %d", static_cast<int>(format));
        return FloatImage{};
    }
    // The rows must hold a row of the format the host reports (bottom-up
    // worlds count their rows backwards); otherwise reading would run past
    // the host's pixels.
    const int64_t pixelBytes = PackedPixelBytes(format);
    // Widened before the negation, since negating the lowest 32-bit value would overflow.
    const int64_t rowBytes = world->rowbytes < 0 ? -int64_t{world->rowbytes} : int64_t{world->rowbytes};
    // 1920 pixels of "ae16" need 1920 * 8 = 15360 bytes: a stride of -15360 passes, one of 7680
    // gives the black default.
    if (rowBytes < int64_t{world->width} * pixelBytes) {
        LogMessage("pixel format %d does not fit a row of %lld bytes", static_cast<int>(format),
                   static_cast<long long>(rowBytes));
        return FloatImage{};
    }
    return MakeWorldImage(world->data, world->rowbytes, world->width, world->height, format, linear);
}

namespace {

// Gamma times 100 as last logged, shared by all threads. It starts at -1 so that a first answer of
// 0 is logged too.
std::atomic<int32_t> lastLoggedGamma{-1};

float AskGamma(PF_InData *in_data) {
    float gamma = 0.0f;
    // Declaration order makes the releases run Color Settings, Layer, PF Interface.
    SuiteLease<AEGP_PFInterfaceSuite1> pfi(in_data->pica_basicP, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
    SuiteLease<AEGP_LayerSuite9> layers(in_data->pica_basicP, kAEGPLayerSuite, kAEGPLayerSuiteVersion9);
    SuiteLease<AEGP_ColorSettingsSuite6> colour(in_data->pica_basicP, kAEGPColorSettingsSuite,
                                                kAEGPColorSettingsSuiteVersion6);
    // A lease may be empty, so this test has to come before the first call through any of them.
    if (!pfi || !layers || !colour || PluginId == 0) return 0.0f;
    AEGP_LayerH layer = nullptr;
    if (pfi->AEGP_GetEffectLayer(in_data->effect_ref, &layer) != 0 || !layer) return 0.0f;
    AEGP_CompH comp = nullptr;
    if (layers->AEGP_GetLayerParentComp(layer, &comp) != 0 || !comp) return 0.0f;
    AEGP_ColorProfileP profile = nullptr;
    if (colour->AEGP_GetNewWorkingSpaceColorProfile(PluginId, comp, &profile) != 0 || !profile) return 0.0f;
    // The new profile is ours to dispose of. Declared after the leases, this guard runs first on
    // return, while the colour suite is still held.
    struct Dispose {
        const AEGP_ColorSettingsSuite6 *s;
        AEGP_ColorProfileP p;
        ~Dispose() { s->AEGP_DisposeColorProfile(p); }
    } dispose{colour.get(), profile};
    if (colour->AEGP_GetColorProfileApproximateGamma(profile, &gamma) != 0) gamma = 0.0f;
    return gamma;
}

}  // namespace

double QueryWorkingSpaceGamma(PF_InData *in_data) {
    float gamma = 0.0f;
    try {
        gamma = AskGamma(in_data);
    } catch (...) {
        gamma = 0.0f;
    }
    const double g = static_cast<double>(gamma);
    // A NaN answer from the host counts as no answer for the log's memory.
    const int32_t key = std::isfinite(g) && std::fabs(g * 100.0) < 2e9 ? static_cast<int32_t>(g * 100.0) : 0;
    // The exchange stores and compares in one atomic step, so threads bringing the same new value
    // log it once. 2.2 and 2.204 both give the key 220 and count as unchanged.
    if (lastLoggedGamma.exchange(key) != key) LogMessage("working space gamma %.2f (0 = unknown)", g);
    return g;
}

bool ResolveWorkingSpace(PF_InData *in_data) {
    double value = 1.0;  // a popup that cannot be read counts as "Auto"
    PF_ParamDef def{};
    // Only a successful checkout is checked in again, and the value is taken out before that.
    if (in_data->inter.checkout_param(in_data->effect_ref, GetControlLayout().hostIndex[kLayoutProjectColour],
                                      in_data->current_time, in_data->time_step, in_data->time_scale,
                                      &def) == PF_Err_NONE) {
        value = ParamValue(def);
        in_data->inter.checkin_param(in_data->effect_ref, &def);
    }
    return IsLinearWorkingSpace(value, AsksWorkingGamma(value) ? QueryWorkingSpaceGamma(in_data) : 0.0);
}

}  // namespace pelko
