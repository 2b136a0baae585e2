/*
 * Renders one small frame through the test rig, checks its size and mean brightness, and writes it
 * out as a binary PPM when an environment variable names a file.
 */
#include <fstream>

#include "render_fixture.h"

namespace pelko::test {
namespace {

TEST(RenderSmoke, AFrameRendersAndLeavesNothingBehind) {
    RenderRig rig(160, 120);
    host::RenderRecord rec;
    host::Image out = rig.render(40, PF_Err_NONE, &rec);
    ASSERT_EQ(out.width, 160);
    ASSERT_EQ(out.height, 120);
    double sum = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) sum += out.get(x, y, 2);
    // A black frame averages 0 and fails here.
    EXPECT_GT(sum / (out.width * out.height), 0.02);
    if (const char *dump = std::getenv("PELKO_DUMP")) {
        std::ofstream f(dump, std::ios::binary);
        f << "P6\n" << out.width << " " << out.height << "\n255\n";
        // P6 holds three bytes a pixel, so channel 0 is skipped.
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                for (int c = 1; c < 4; ++c) f.put(static_cast<char>(out.row(y)[x * 4 + c]));
    }
    rig.plugin.expectClean();
    for (const auto &l : rig.plugin.logLines()) std::cerr << "log: " << l << "\n";
}

}  // namespace
}  // namespace pelko::test
