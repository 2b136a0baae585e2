// A plug-in that calls a table slot the host does not offer (an effect built
// against a wrong idea of a table's layout) must fail a test rather than run
// on by landing on some neighbouring function. Every slot the emulated host
// leaves unimplemented records a violation naming the table and the slot.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "AE_EffectCB.h"
#include "AE_EffectSuites.h"
#include "AE_GeneralPlug.h"
#include "render_fixture.h"

namespace pelko::test {
namespace {

// Acquires a suite as the effect does, calls one of its slots, releases it.
template <class Suite>
A_Err CallSuiteSlot(PF_InData &in, const char *name, int32_t version, A_UnusedFunc Suite::*slot) {
    const void *p = nullptr;
    if (in.pica_basicP->AcquireSuite(name, version, &p) != kSPNoError || !p) return -1;
    const A_Err err = (static_cast<const Suite *>(p)->*slot)();
    in.pica_basicP->ReleaseSuite(name, version);
    return err;
}

std::string SlotText(const std::string &table, size_t byteOffset) {
    return "called " + table + " slot " + std::to_string(byteOffset / sizeof(void *)) + " (byte " +
           std::to_string(byteOffset) + ")";
}

struct WrongSlot {
    const char *what;
    std::function<A_Err(PF_InData &)> call;
    std::string expected;  // the start of the violation text
};

TEST(HostSlots, CallingASlotTheHostDoesNotOfferIsAViolation) {
    const WrongSlot cases[] = {
        // Where a table declared from offset 0 would have found copy.
        {"utility callbacks, first slot", [](PF_InData &in) { return in.utils->begin_sampling(); },
         SlotText("utility callbacks", offsetof(PF_UtilCallbacks, begin_sampling))},
        {"utility callbacks, ANSI strcpy", [](PF_InData &in) { return in.utils->ansi.strcpy(); },
         SlotText("utility callbacks", offsetof(PF_UtilCallbacks, ansi) + offsetof(PF_ANSICallbacks, strcpy))},
        {"utility callbacks, colour callbacks", [](PF_InData &in) { return in.utils->colorCB[3](); },
         SlotText("utility callbacks", offsetof(PF_UtilCallbacks, colorCB) + 3 * sizeof(void *))},
        {"utility callbacks, last function", [](PF_InData &in) { return in.utils->get_pixel_data16(); },
         SlotText("utility callbacks", offsetof(PF_UtilCallbacks, get_pixel_data16))},
        {"interaction callbacks, progress", [](PF_InData &in) { return in.inter.progress(); },
         SlotText("interaction callbacks", offsetof(PF_InteractCallbacks, progress))},
        {"interaction callbacks, register_ui", [](PF_InData &in) { return in.inter.register_ui(); },
         SlotText("interaction callbacks", offsetof(PF_InteractCallbacks, register_ui))},
        // Where a table declared from offset 0 would have found AEGP_RegisterWithAEGP.
        {"AEGP utility suite, first function",
         [](PF_InData &in) {
             return CallSuiteSlot(in, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6, &AEGP_UtilitySuite6::AEGP_ReportInfo);
         },
         SlotText(kAEGPUtilitySuite, offsetof(AEGP_UtilitySuite6, AEGP_ReportInfo))},
        {"world suite, new world",
         [](PF_InData &in) {
             return CallSuiteSlot(in, kPFWorldSuite, kPFWorldSuiteVersion2, &PF_WorldSuite2::PF_NewWorld);
         },
         SlotText(kPFWorldSuite, offsetof(PF_WorldSuite2, PF_NewWorld))},
        // Where a table declared from offset 0 would have found iterate_generic.
        {"iterate suite, iterate",
         [](PF_InData &in) {
             return CallSuiteSlot(in, kPFIterate8Suite, kPFIterate8SuiteVersion1, &PF_Iterate8Suite1::iterate);
         },
         SlotText(kPFIterate8Suite, offsetof(PF_Iterate8Suite1, iterate))},
        {"PF interface suite, effect camera",
         [](PF_InData &in) {
             return CallSuiteSlot(in, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1,
                                  &AEGP_PFInterfaceSuite1::AEGP_GetEffectCamera);
         },
         SlotText(kAEGPPFInterfaceSuite, offsetof(AEGP_PFInterfaceSuite1, AEGP_GetEffectCamera))},
        {"layer suite, first function",
         [](PF_InData &in) {
             return CallSuiteSlot(in, kAEGPLayerSuite, kAEGPLayerSuiteVersion9, &AEGP_LayerSuite9::AEGP_GetCompNumLayers);
         },
         SlotText(kAEGPLayerSuite, offsetof(AEGP_LayerSuite9, AEGP_GetCompNumLayers))},
        // Where a table with the gamma query second would have found it.
        {"colour settings suite, second function",
         [](PF_InData &in) {
             return CallSuiteSlot(in, kAEGPColorSettingsSuite, kAEGPColorSettingsSuiteVersion6,
                                  &AEGP_ColorSettingsSuite6::AEGP_DoesViewHaveColorSpaceXform);
         },
         SlotText(kAEGPColorSettingsSuite, offsetof(AEGP_ColorSettingsSuite6, AEGP_DoesViewHaveColorSpaceXform))},
        // A band thread runs outside any command; the call is still caught.
        {"utility callbacks, from another thread",
         [](PF_InData &in) {
             A_Err err = 0;
             std::thread([&] { err = in.utils->fill(); }).join();
             return err;
         },
         SlotText("utility callbacks", offsetof(PF_UtilCallbacks, fill))},
    };
    RenderRig rig;
    for (const WrongSlot &c : cases) {
        SCOPED_TRACE(c.what);
        A_Err answer = 0;
        rig.plugin.host().withInData(0, [&](PF_InData &in) {
            answer = c.call(in);
            return PF_Err_NONE;
        });
        EXPECT_NE(answer, A_Err_NONE);
        const auto violations = rig.plugin.host().takeViolations();
        ASSERT_EQ(violations.size(), 1u);
        EXPECT_NE(violations[0].find(c.expected), std::string::npos) << violations[0];
    }
}

TEST(HostSlots, RenderingUsesOnlyTheSlotsTheHostOffers) {
    // Every suite and callback the effect needs, at every depth: the render
    // reaches the colour-space query, the iteration and world suites and the
    // checkout callbacks, and none of it lands on an unoffered slot.
    for (host::PixelDepth depth : {host::PixelDepth::U8, host::PixelDepth::U16, host::PixelDepth::F32}) {
        SCOPED_TRACE(host::DepthName(depth));
        host::RenderSettings settings;
        settings.depth = depth;
        RenderRig rig(32, 24, 40, SceneClip(), settings);
        rig.set(row::gAmt, 1.0);
        host::Image out;
        host::RenderRecord record;
        ASSERT_EQ(rig.renderer.render(30, out, &record), PF_Err_NONE);
        EXPECT_FALSE(record.bandJobs.empty());
        EXPECT_EQ(rig.plugin.host().lastAegpIdSeen(), rig.plugin.host().aegpId());
        rig.plugin.expectClean();
    }
}

}  // namespace
}  // namespace pelko::test
