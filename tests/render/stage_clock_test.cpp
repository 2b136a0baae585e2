// The effect tells a host that offers the stage clock suite how long each
// stage of a render took, and reads no clock for any other host.
#include <chrono>

#include "render_fixture.h"

namespace pelko::test {
namespace {

TEST(StageClock, StagesAreReportedOnlyToAHostThatAsksAndChangeNoPixel) {
    RenderRig rig(96, 54);
    host::RenderRecord plain;
    const host::Image unmeasured = rig.render(60, PF_Err_NONE, &plain);
    for (double s : plain.stageSeconds) EXPECT_EQ(s, 0.0);
    EXPECT_EQ(plain.checkoutSeconds, 0.0);

    rig.renderer.measureStages();
    host::RenderRecord timed;
    const auto start = std::chrono::steady_clock::now();
    const host::Image measured = rig.render(60, PF_Err_NONE, &timed);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(SameBits(measured, unmeasured));

    const auto stage = [&](A_long s) { return timed.stageSeconds[static_cast<size_t>(s)]; };
    for (A_long s : {PelkoStage_THUMBS, PelkoStage_REPLAY, PelkoStage_RASTER, PelkoStage_GLOW, PelkoStage_TUBE})
        EXPECT_GT(stage(s), 0.0) << "stage " << s;
    double sum = 0;
    for (double s : timed.stageSeconds) sum += s;
    // Each moment of the render counts in one stage at most; the checkouts
    // happen inside the thumbnail and replay stages.
    EXPECT_LE(sum, wall);
    EXPECT_GT(timed.checkoutSeconds, 0.0);
    EXPECT_LE(timed.checkoutSeconds, stage(PelkoStage_THUMBS) + stage(PelkoStage_REPLAY));
    rig.plugin.expectClean();
}

// The checkouts a stage made are counted in that stage and no other, so a
// stage less its checkouts is never negative; this frame's own checkout,
// made before the first stage, is in none. At a reduced resolution a
// checkout can cost as much as a stage.
TEST(StageClock, CheckoutsArePlacedInTheStageThatMadeThem) {
    for (int downsample : {1, 2, 4}) {
        SCOPED_TRACE("downsample " + std::to_string(downsample));
        host::RenderSettings settings;
        settings.downsampleX = settings.downsampleY = downsample;
        settings.depth = host::PixelDepth::F32;  // every checkout converts
        RenderRig rig(192, 108, 200, SceneClip(), settings);
        rig.renderer.measureStages();
        host::RenderRecord r;
        rig.render(60, PF_Err_NONE, &r);
        double placed = 0;
        for (size_t s = 0; s < r.stageSeconds.size(); ++s) {
            EXPECT_LE(r.stageCheckoutSeconds[s], r.stageSeconds[s]) << "stage " << s;
            placed += r.stageCheckoutSeconds[s];
        }
        for (A_long s : {PelkoStage_RASTER, PelkoStage_GLOW, PelkoStage_TUBE})
            EXPECT_EQ(r.stageCheckoutSeconds[static_cast<size_t>(s)], 0.0) << "stage " << s << " checks nothing out";
        EXPECT_GT(r.stageCheckoutSeconds[static_cast<size_t>(PelkoStage_REPLAY)], 0.0);
        EXPECT_LE(placed, r.checkoutSeconds);
        rig.plugin.expectClean();
    }
}

}  // namespace
}  // namespace pelko::test
