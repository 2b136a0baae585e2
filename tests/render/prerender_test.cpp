// What pre-render declares to the host: the checkout ids, times, steps and
// scales of the replay window, and that the render then asks for exactly
// those frames.
#include <cctype>
#include <optional>

#include "render_fixture.h"

namespace pelko::test {
namespace {

struct WindowCase {
    const char *name;
    A_u_long scale;
    A_long hostStep;
    std::optional<A_long> effectStep;  // in_data->time_step when it differs from the host's
    A_long time;
    double gAmt, gLen;
    // Expected, worked out by hand.
    A_long step;
    int32_t frame, first, rasterFrom, firstPixels;
};

const WindowCase kWindows[] = {
    {"frame 0", 25, 1, {}, 0, 0.85, 22, 1, 0, 0, 0, 0},
    {"frame 20 keeps first at 0", 25, 1, {}, 20, 0.85, 22, 1, 20, 0, 16, 15},
    {"frame 100", 25, 1, {}, 100, 0.85, 22, 1, 100, 64, 96, 95},
    {"length 48", 25, 1, {}, 100, 0.85, 48, 1, 100, 16, 96, 95},
    {"negative time", 25, 1, {}, -1, 0.85, 10, 1, -1, -32, -5, -6},
    {"glitches off", 25, 1, {}, 20, 0.0, 22, 1, 20, 0, 16, 15},
    {"step 0 at scale 2997", 2997, 100, 0, 2970, 0.85, 22, 99, 30, 0, 26, 25},
    {"step 0 between frames", 2997, 100, 0, 2980, 0.85, 22, 99, 30, 0, 26, 25},
    {"step 0 at scale 24", 24, 1, 0, 30, 0.85, 22, 1, 30, 0, 26, 25},
    {"negative step", 25, 1, -1, 40, 0.85, 22, 1, 40, 0, 36, 35},
    {"step 2", 50, 2, {}, 81, 0.85, 22, 2, 40, 0, 36, 35},
};

class PreRenderWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(PreRenderWindow, DeclaresExactlyTheWindowAndTheRenderUsesIt) {
    const WindowCase &c = GetParam();
    host::RenderSettings settings;
    settings.effectTimeStep = c.effectStep;
    RenderRig rig(64, 48, 200, SceneClip(), settings);
    rig.plugin.host().setTimeBase(c.scale, c.hostStep);
    rig.set(row::gAmt, c.gAmt);
    rig.set(row::gLen, c.gLen);

    host::Image out;
    host::RenderRecord rec;
    ASSERT_EQ(rig.renderer.renderAt(c.time, out, &rec), PF_Err_NONE);

    struct Expected {
        A_long id, time;
    };
    std::vector<Expected> expected;
    for (int32_t k = c.frame; k >= c.firstPixels; --k)
        expected.push_back({c.frame - k, c.time - (c.frame - k) * c.step});
    if (c.gAmt > 0)
        for (int32_t k = c.first; k <= c.frame + 5; ++k)
            if (k != c.frame) expected.push_back({1000 + (k - c.first), c.time + (k - c.frame) * c.step});

    ASSERT_EQ(rec.preRenderCheckouts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const host::LayerCheckout &got = rec.preRenderCheckouts[i];
        SCOPED_TRACE("checkout " + std::to_string(i));
        EXPECT_EQ(got.id, expected[i].id);
        EXPECT_EQ(got.time, expected[i].time);
        EXPECT_EQ(got.step, c.step);
        EXPECT_EQ(got.scale, c.scale);
        // The whole layer, whatever region the host asked for.
        EXPECT_EQ(got.request.rect.left, -30000);
        EXPECT_EQ(got.request.rect.top, -30000);
        EXPECT_EQ(got.request.rect.right, 30000);
        EXPECT_EQ(got.request.rect.bottom, 30000);
        EXPECT_EQ(got.request.preserve_rgb_of_zero_alpha, 0);
        EXPECT_EQ(got.request.channel_mask, PF_ChannelMask_ARGB);
    }
    EXPECT_TRUE(rec.preRenderOutput.flags & PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS);
    EXPECT_EQ(rec.preRenderOutput.result_rect.right, 64);
    EXPECT_EQ(rec.preRenderOutput.result_rect.bottom, 48);
    EXPECT_EQ(rec.preRenderOutput.max_result_rect.right, 64);

    // The render: the current frame, the thumbnails in window order, then
    // the older pixel frames oldest first.
    std::vector<A_long> pixels{0};
    if (c.gAmt > 0)
        for (int32_t k = c.first; k <= c.frame + 5; ++k)
            if (k != c.frame) pixels.push_back(1000 + (k - c.first));
    for (int32_t j = c.firstPixels; j < c.frame; ++j) pixels.push_back(c.frame - j);
    EXPECT_EQ(rec.pixelCheckouts, pixels);
    rig.plugin.expectClean();
}

INSTANTIATE_TEST_SUITE_P(Windows, PreRenderWindow, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<WindowCase> &i) {
                             std::string n = i.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Failed checkouts in pre-render: the current frame's is logged and returned
// after the thumbnails were still declared; older ones are logged and
// ignored; thumbnails are ignored silently; a cancel ends at once. A failed
// control read ends it before any checkout.
struct PreRenderFault {
    const char *name;
    const char *point;
    PF_Err code;
    PF_Err result;
    std::vector<std::string> log;  // beyond the load and working-space lines
    bool rendered;                 // the render command ran
    size_t declared;               // successful declarations
};

TEST(PreRender, FailedCheckoutsAreLoggedIgnoredOrReturnedAsSpecified) {
    // Frame 20, "Length (frames)" 22: pixel ids 0..5, 25 thumbnails.
    const PreRenderFault cases[] = {
        {"current frame", "checkout_layer:0", 7, 7, {"prerender: checkout of frame 20 (id 0) failed, err 7"}, false,
         25},
        {"current frame cancelled", "checkout_layer:0", PF_Interrupt_CANCEL, PF_Interrupt_CANCEL,
         {"prerender: checkout of frame 20 (id 0) failed, err 517"}, false, 0},
        {"older frame", "checkout_layer:3", 7, 0, {"prerender: checkout of frame 17 (id 3) failed, err 7"}, true,
         30},
        {"older frame cancelled", "checkout_layer:3", PF_Interrupt_CANCEL, PF_Interrupt_CANCEL,
         {"prerender: checkout of frame 17 (id 3) failed, err 517"}, false, 3},
        {"thumbnail", "checkout_layer:1004", 7, 0, {}, true, 30},
        {"control read", "checkout_param", 7, 7, {}, false, 0},
        {"thumbnail cancelled", "checkout_layer:1004", PF_Interrupt_CANCEL, PF_Interrupt_CANCEL, {}, false, 10},
    };
    for (const PreRenderFault &c : cases) {
        SCOPED_TRACE(c.name);
        RenderRig rig;
        rig.set(row::gLen, 22);
        rig.plugin.host().faults().inject(c.point, {host::Fault::Error, c.code});
        host::RenderRecord rec;
        host::Image out = rig.render(20, c.result, &rec);
        EXPECT_EQ(rec.preRenderResult, c.result);
        EXPECT_EQ(rec.preRenderCheckouts.size(), c.declared);
        EXPECT_EQ(!rec.pixelCheckouts.empty(), c.rendered);
        std::vector<std::string> lines = rig.plugin.logLines();
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string &l) {
                                       return l.rfind("Pelko CRT loaded", 0) == 0 ||
                                              l.rfind("working space gamma", 0) == 0;
                                   }),
                    lines.end());
        EXPECT_EQ(lines, c.log);
        if (c.rendered) {
            EXPECT_FALSE(AllZero(out));
        }
        rig.plugin.expectClean();
    }
}

}  // namespace
}  // namespace pelko::test
