// Renders of the test clips in three presets at every render depth against
// frames an earlier build rendered (tests/fixtures/references): cheaper
// maths may round differently, within the limits of reference_frames.h.
#include "reference_frames.h"
#include "render_fixture.h"

namespace pelko::test {
namespace {

// Presets by number: the default look, a fine grid of many lines, and a
// noisy one with little picture.
constexpr int kPresets[] = {2, 7, 14};

struct ClipCase {
    const char *name;
    host::GeneratedSource::Generator (*clip)();
    int64_t frame;  // inside a glitch with SceneClip's cuts
};

const ClipCase kClips[] = {
    {"scene", [] { return SceneClip(24); }, 60},
    {"smooth", [] { return SmoothClip(); }, 40},
};

const char *DepthTag(host::PixelDepth d) {
    return d == host::PixelDepth::U8 ? "8" : d == host::PixelDepth::U16 ? "16" : "32";
}

TEST(ReferenceFrames, TestClipsStayWithinRoundingOfTheKeptRenders) {
    for (const ClipCase &c : kClips)
        for (int preset : kPresets)
            for (host::PixelDepth depth : {host::PixelDepth::U8, host::PixelDepth::U16, host::PixelDepth::F32}) {
                const std::string name = std::string(c.name) + "-p" + std::to_string(preset) + "-" + DepthTag(depth);
                SCOPED_TRACE(name);
                host::RenderSettings settings;
                settings.depth = depth;
                RenderRig rig(48, 27, 200, c.clip(), settings);
                rig.plugin.host().params().setValue(1, preset);
                ASSERT_EQ(rig.plugin.host().userChangedParam(1, 0), PF_Err_NONE);
                ExpectNearReference(rig.render(c.frame), name);
                rig.plugin.expectClean();
            }
}

// The comparison itself finds what it should: a table of single changes to
// a copy of a picture, at each depth.
TEST(ReferenceFrames, ComparisonMeasuresTheLargestMoveAndTheMovedPixels) {
    struct Case {
        host::PixelDepth depth;
        float was, now;
        double largest;
    };
    const Case cases[] = {
        {host::PixelDepth::U8, 0.5f, 0.5f, 0.0},
        {host::PixelDepth::U8, 100.0f / 255.0f, 102.0f / 255.0f, 2.0},
        {host::PixelDepth::U16, 0.25f, 0.25f + 9.0f / 32768.0f, 9.0},
        {host::PixelDepth::F32, 0.5f, 0.5f + 3e-4f, 3e-4},
    };
    for (const Case &c : cases) {
        host::Image ref = host::Image::Make(10, 10, c.depth);
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 10; ++x)
                for (int ch = 0; ch < 4; ++ch) ref.set(x, y, ch, 0.5f);
        host::Image out = ref;
        out.set(3, 4, 1, c.was);
        ref.set(3, 4, 1, c.was);
        out.set(7, 2, 2, c.now);
        ref.set(7, 2, 2, c.was);
        const Deviation d = CompareWithReference(out, ref);
        EXPECT_EQ(d.pixels, 100u);
        EXPECT_EQ(d.moved, c.largest > 0 ? 1u : 0u);
        EXPECT_NEAR(d.largest, c.largest, 1e-6);
    }
}

}  // namespace
}  // namespace pelko::test
