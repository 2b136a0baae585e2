// Host frames into the engine and the working space, seen through renders:
// 16-bit and float input clamped like 8-bit, formats the plug-in does not
// take, and the "Project colour" decision with the host's colour settings.
#include <array>
#include <cstring>
#include <functional>
#include <limits>

#include "AE_GeneralPlug.h"
#include "render_fixture.h"

namespace pelko::test {
namespace {

using host::Fault;

// Writes one raw pixel (alpha, red, green, blue) in the image's own depth,
// bypassing Image::set's clamping so out-of-range values reach the host.
void RawPixel(host::Image &img, int32_t x, int32_t y, const float argb[4]) {
    uint8_t *p = img.row(y) + static_cast<size_t>(x) * static_cast<size_t>(host::BytesPerPixel(img.depth));
    for (int c = 0; c < 4; ++c) {
        if (img.depth == host::PixelDepth::F32) {
            std::memcpy(p + 4 * c, &argb[c], 4);
        } else if (img.depth == host::PixelDepth::U16) {
            const uint16_t v = static_cast<uint16_t>(argb[c]);
            std::memcpy(p + 2 * c, &v, 2);
        } else {
            p[c] = static_cast<uint8_t>(argb[c]);
        }
    }
}

// Stripes of pixels in a given depth; odd frames use the second table, so
// the clip moves. raw: 4 values per stripe in the depth's own units.
host::GeneratedSource::Generator Stripes(std::vector<std::array<float, 4>> raw) {
    return [raw](int64_t index, host::Image &img) {
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x) {
                const size_t stripe = static_cast<size_t>((x / 8 + index) % static_cast<int64_t>(raw.size()));
                RawPixel(img, x, y, raw[stripe].data());
            }
    };
}

TEST(PixelsHost, DeepInputsClampAndCompositeThroughARender) {
    // Each pair of clips must read the same: the first with values beyond
    // the range (colour above white, negative, NaN, alpha above 1) or with
    // alpha below 1, the second with what the reader should make of them.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        host::PixelDepth depth;
        std::vector<std::array<float, 4>> given, meant;
    };
    const Case cases[] = {
        {"float out of range", host::PixelDepth::F32,
         {{1, 2.0f, -0.5f, 0.25f}, {1.5f, 0.5f, nan, 1.0f}, {nan, 0.7f, 0.7f, 0.7f}, {1, 0.1f, 0.2f, 0.3f}},
         {{1, 1.0f, 0.0f, 0.25f}, {1, 0.5f, 0.0f, 1.0f}, {0, 0.0f, 0.0f, 0.0f}, {1, 0.1f, 0.2f, 0.3f}}},
        {"float half alpha", host::PixelDepth::F32,
         {{0.5f, 0.75f, 2.0f, 0.5f}, {0.25f, 1.0f, 0.5f, 0.0f}, {1, 0.1f, 0.2f, 0.3f}},
         {{1, 0.375f, 0.5f, 0.25f}, {1, 0.25f, 0.125f, 0.0f}, {1, 0.1f, 0.2f, 0.3f}}},
        {"16-bit above white", host::PixelDepth::U16,
         {{32768, 40000, 65535, 16384}, {65535, 100, 32768, 32769}, {32768, 3000, 9000, 27000}},
         {{32768, 32768, 32768, 16384}, {32768, 100, 32768, 32768}, {32768, 3000, 9000, 27000}}},
        {"16-bit half alpha", host::PixelDepth::U16,
         {{16384, 20000, 65535, 8}, {0, 32768, 32768, 32768}, {32768, 3000, 9000, 27000}},
         {{32768, 10000, 16384, 4}, {32768, 0, 0, 0}, {32768, 3000, 9000, 27000}}},
        {"8-bit transparent", host::PixelDepth::U8,
         {{0, 255, 128, 77}, {255, 10, 20, 30}, {255, 200, 100, 50}},
         {{255, 0, 0, 0}, {255, 10, 20, 30}, {255, 200, 100, 50}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host::RenderSettings settings;
        settings.depth = c.depth;
        RenderRig given(64, 48, 100, Stripes(c.given), settings, 2, c.depth);
        RenderRig meant(64, 48, 100, Stripes(c.meant), settings, 2, c.depth);
        for (int64_t frame : {20, 21}) {
            const host::Image a = given.render(frame), b = meant.render(frame);
            EXPECT_TRUE(SameBits(a, b)) << "frame " << frame;
            EXPECT_GT(MeanLevel(a), 0.02);
        }
        given.plugin.expectClean();
    }
}

TEST(PixelsHost, AFormatThePluginDoesNotTakeIsLoggedPerFrameAndReadsBlack) {
    // 0xDEADBEEF printed as the signed number the host's code is.
    for (double gAmt : {0.0, 0.85}) {
        SCOPED_TRACE("Glitch strength " + std::to_string(gAmt));
        host::RenderSettings odd;
        odd.inputFormat = static_cast<PF_PixelFormat>(0xDEADBEEFu);
        RenderRig black(64, 48, 200, [](int64_t, host::Image &) {});
        RenderRig rig(64, 48, 200, SceneClip(), odd);
        for (RenderRig *r : {&rig, &black}) {
            r->set(row::gAmt, gAmt);
            r->set(row::gLen, 22);
        }
        const host::Image out = rig.render(20);
        // Frame 20: six pixel frames (15..20) and, with glitches on, 26
        // thumbnails (0..25), each made into an image once.
        const int calls = gAmt > 0 ? 6 + 26 : 6;
        EXPECT_EQ(CountLines(rig.plugin.logLines(), "unsupported pixel format -559038737"), calls);
        EXPECT_TRUE(SameBits(out, black.render(20)));
        rig.plugin.expectClean();
    }
}

TEST(PixelsHost, AFormatWiderThanTheWorldsRowsIsNotReadAndReadsBlack) {
    // A host contradicting itself: float pixels reported for a world whose
    // rows hold 8-bit ones (found by the module fuzzer: the reader ran past
    // the end of the host's pixels). Nothing outside the rows is read.
    host::RenderSettings odd;
    odd.inputFormat = PF_PixelFormat_ARGB128;
    RenderRig black(64, 48, 200, [](int64_t, host::Image &) {});
    RenderRig rig(64, 48, 200, SceneClip(), odd);
    const host::Image out = rig.render(20);
    // Six pixel frames and 26 thumbnails (glitches are on by default).
    EXPECT_EQ(CountLines(rig.plugin.logLines(), "pixel format 842229089 does not fit a row of 256 bytes"), 6 + 26);
    EXPECT_TRUE(SameBits(out, black.render(20)));
    rig.plugin.expectClean();
}

// ---- working space --------------------------------------------------------

enum ProjectColour { Auto = 1, Normal = 2, Linear = 3 };

int QueryCalls(RenderRig &rig) { return rig.plugin.host().faults().calls("AEGP_GetEffectLayer"); }

void SetGamma(RenderRig &rig, float gamma) {
    host::RenderSettings s = rig.renderer.settings();
    s.workingSpaceGamma = gamma;
    rig.renderer.setSettings(s);
}

// The two pictures a frame can have, converted or not.
struct WorkingSpaces {
    host::Image normal, linear;
    WorkingSpaces() {
        RenderRig n, l;
        n.setProjectColour(Normal);
        l.setProjectColour(Linear);
        normal = n.render(30);
        linear = l.render(30);
        EXPECT_FALSE(SameBits(normal, linear));
    }
};

TEST(WorkingSpace, ProjectColourAndHostGammaDecideTheConversion) {
    const WorkingSpaces spaces;
    struct Case {
        const char *name;
        int projectColour;
        float gamma;
        bool linear;
        bool asks;
    };
    const Case cases[] = {
        {"Auto, linear project", Auto, 1.0f, true, true},
        {"Auto, gamma 2.2", Auto, 2.2f, false, true},
        {"Auto, gamma 0.45", Auto, 0.45f, false, true},
        {"Auto, gamma 0.5 is not above the limit", Auto, 0.5f, false, true},
        {"Auto, float 1.4 widens to just below the limit", Auto, 1.4f, true, true},
        {"Auto, no answer", Auto, 0.0f, false, true},
        {"Normal in a linear project", Normal, 1.0f, false, false},
        {"Linear in a gamma-encoded project", Linear, 2.2f, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RenderRig rig;
        rig.setProjectColour(c.projectColour);
        SetGamma(rig, c.gamma);
        const host::Image out = rig.render(30);
        EXPECT_TRUE(SameBits(out, c.linear ? spaces.linear : spaces.normal));
        EXPECT_EQ(QueryCalls(rig), c.asks ? 1 : 0);
        const int lines = CountLines(rig.plugin.logLines(), "working space gamma ");
        EXPECT_EQ(lines, c.asks ? 1 : 0);
        // The id the host gave at registration reaches the colour settings.
        if (c.asks) {
            EXPECT_EQ(rig.plugin.host().lastAegpIdSeen(), rig.plugin.host().aegpId());
        }
        rig.plugin.expectClean();  // every profile disposed, every suite released
    }
}

TEST(WorkingSpace, OneLogLinePerChangeOfTheAnswer) {
    RenderRig rig;
    const float answers[] = {1.0f, 1.0f, 2.2f, 0.45f, 0.45f, 0.5f, 1.4f, 1.4f, 0.0f, 2.2f};
    for (float g : answers) {
        SetGamma(rig, g);
        rig.render(30);
    }
    std::vector<std::string> lines;
    for (const std::string &l : rig.plugin.logLines())
        if (l.rfind("working space gamma ", 0) == 0) lines.push_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "working space gamma 1.00 (0 = unknown)", "working space gamma 2.20 (0 = unknown)",
                         "working space gamma 0.45 (0 = unknown)", "working space gamma 0.50 (0 = unknown)",
                         "working space gamma 1.40 (0 = unknown)", "working space gamma 0.00 (0 = unknown)",
                         "working space gamma 2.20 (0 = unknown)"}));
    EXPECT_EQ(QueryCalls(rig), 10);
    rig.plugin.expectClean();
}

TEST(WorkingSpace, AFailedQueryMeansGammaEncodedAndGivesEverythingBack) {
    // The host would answer 1.0 (linear); each failure must end in gamma 0.
    const WorkingSpaces spaces;
    struct Case {
        const char *name;
        std::function<void(host::Host &)> arm;
    };
    const Case cases[] = {
        {"no effect layer", [](host::Host &h) { h.faults().inject("AEGP_GetEffectLayer", {Fault::Error, 7}); }},
        {"no composition", [](host::Host &h) { h.faults().inject("AEGP_GetLayerParentComp", {Fault::Error, 7}); }},
        {"no profile",
         [](host::Host &h) { h.faults().inject("AEGP_GetNewWorkingSpaceColorProfile", {Fault::Error, 7}); }},
        {"no gamma", [](host::Host &h) { h.faults().inject("AEGP_GetColorProfileApproximateGamma", {Fault::Error, 7}); }},
        {"gamma throws",
         [](host::Host &h) { h.faults().inject("AEGP_GetColorProfileApproximateGamma", {Fault::ThrowBadAlloc}); }},
        {"layer throws", [](host::Host &h) { h.faults().inject("AEGP_GetLayerParentComp", {Fault::ThrowInt, 13}); }},
        {"colour settings suite missing", [](host::Host &h) { h.suites().remove(kAEGPColorSettingsSuite); }},
        {"layer suite refused", [](host::Host &h) {
             h.faults().inject(std::string("AcquireSuite:") + kAEGPLayerSuite, {Fault::Error, 7});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RenderRig rig;
        SetGamma(rig, 1.0f);
        c.arm(rig.plugin.host());
        EXPECT_TRUE(SameBits(rig.render(30), spaces.normal));
        EXPECT_EQ(CountLines(rig.plugin.logLines(), "working space gamma 0.00 (0 = unknown)"), 1);
        rig.plugin.expectClean();
    }
}

TEST(WorkingSpace, AnUnreadablePopupCountsAsAuto) {
    const WorkingSpaces spaces;
    RenderRig rig;
    rig.setProjectColour(Normal);
    SetGamma(rig, 1.0f);
    rig.plugin.host().faults().inject(
        "checkout_param:" + std::to_string(GetControlLayout().hostIndex[kLayoutProjectColour]), {Fault::Error, 7});
    EXPECT_TRUE(SameBits(rig.render(30), spaces.linear));
    EXPECT_EQ(QueryCalls(rig), 1);
    rig.plugin.expectClean();
}

TEST(WorkingSpace, WithoutAPluginIdTheHostIsNotAsked) {
    const WorkingSpaces spaces;
    RenderRig rig(PluginHost::Options{.globalSetup = false, .paramsSetup = false});
    rig.plugin.host().faults().inject("AEGP_RegisterWithAEGP", {Fault::Error, 7});
    ASSERT_EQ(rig.plugin.host().globalSetup(), PF_Err_NONE);
    ASSERT_EQ(rig.plugin.host().paramsSetup(), PF_Err_NONE);
    rig.set(row::lines, 90);
    SetGamma(rig, 1.0f);
    EXPECT_TRUE(SameBits(rig.render(30), spaces.normal));
    EXPECT_EQ(QueryCalls(rig), 0);
    EXPECT_EQ(rig.plugin.host().lastAegpIdSeen(), -1);
    EXPECT_EQ(CountLines(rig.plugin.logLines(), "working space gamma 0.00 (0 = unknown)"), 1);
    rig.plugin.expectClean();
}

}  // namespace
}  // namespace pelko::test
