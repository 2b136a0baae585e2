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

}  // namespace
}  // namespace pelko::test
