// Frames of the built-in demo clip, drawn small, in three presets at every
// render depth against frames an earlier build rendered: cheaper maths may
// round differently, within the limits of render/reference_frames.h.
#include "demo_clip.h"
#include "render/reference_frames.h"
#include "render/render_fixture.h"

namespace pelko::test {
namespace {

TEST(ReferenceFrames, DemoStaysWithinRoundingOfTheKeptRenders) {
    // The demo's stretch the benchmark times: cuts, glitches, every window full.
    for (int64_t frame : {121})
        for (int preset : {2, 7, 14})
            for (host::PixelDepth depth : {host::PixelDepth::U8, host::PixelDepth::U16, host::PixelDepth::F32}) {
                const char *tag = depth == host::PixelDepth::U8 ? "8" : depth == host::PixelDepth::U16 ? "16" : "32";
                const std::string name =
                    "demo-f" + std::to_string(frame) + "-p" + std::to_string(preset) + "-" + tag;
                SCOPED_TRACE(name);
                host::RenderSettings settings;
                settings.depth = depth;
                RenderRig rig(48, 27, cli::DemoClip::kFrames, cli::DrawDemoFrame, settings);
                rig.plugin.host().params().setValue(1, preset);
                ASSERT_EQ(rig.plugin.host().userChangedParam(1, 0), PF_Err_NONE);
                ExpectNearReference(rig.render(frame), name);
                rig.plugin.expectClean();
            }
}

}  // namespace
}  // namespace pelko::test
