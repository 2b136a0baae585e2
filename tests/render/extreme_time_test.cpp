// Times at the ends of the host's range: a render near the earliest or the
// latest time a host can name, or with a frame as long as the range, asks
// for its history and look-ahead frames in order and never past the range.
#include <climits>

#include "engine/render_plan.h"
#include "render_fixture.h"

namespace pelko::test {
namespace {

TEST(ExtremeTimes, WindowFramesStayInOrderAtTheEndsOfTheTimeRange) {
    struct Case {
        A_long time;
        A_long effectStep;  // in_data->time_step the effect is given
    };
    const Case cases[] = {
        {-100, INT32_MAX},        {INT32_MIN + 3, 1},       {INT32_MAX - 2, 1},
        {INT32_MIN, INT32_MIN},   {INT32_MAX, INT32_MAX},   {-1369892174, 71582788},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("time " + std::to_string(c.time) + " step " + std::to_string(c.effectStep));
        host::RenderSettings settings;
        settings.effectTimeStep = c.effectStep;
        RenderRig rig(16, 12, 50, SceneClip(), settings, 1);
        rig.set(row::gAmt, 1);  // glitches on: the look-ahead thumbnails are checked out too
        host::Image out;
        host::RenderRecord record;
        EXPECT_EQ(rig.renderer.renderAt(c.time, out, &record), PF_Err_NONE);
        for (const host::LayerCheckout &k : record.preRenderCheckouts) {
            if (k.id == 0) {
                EXPECT_EQ(k.time, c.time);
            } else if (k.id < kThumbCheckoutBase) {
                EXPECT_LE(k.time, c.time) << "history id " << k.id << " asked after the frame";
            }
        }
        // History ids in order: each further back asks no later than the one before.
        A_long last = c.time;
        for (const host::LayerCheckout &k : record.preRenderCheckouts)
            if (k.id > 0 && k.id < kThumbCheckoutBase) {
                EXPECT_LE(k.time, last) << "id " << k.id;
                last = k.time;
            }
        rig.plugin.expectClean();
    }
}

}  // namespace
}  // namespace pelko::test
