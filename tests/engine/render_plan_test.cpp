// The plan every front end asks: the window, the checkouts of pre-render and
// render, and what each replayed frame hands to the glitch step.
#include <gtest/gtest.h>

#include <vector>

#include "engine/render_plan.h"
#include "engine_test_util.h"

namespace pelko {
namespace {

std::vector<int32_t> Ids(const std::vector<PlannedCheckout> &list) {
    std::vector<int32_t> ids;
    for (const PlannedCheckout &c : list) ids.push_back(c.id);
    return ids;
}

std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> v;
    for (int32_t k = from; from <= to ? k <= to : k >= to; from <= to ? ++k : --k) v.push_back(k);
    return v;
}

TEST(RenderPlan, CheckoutsOfTheWindow) {
    struct Case {
        const char *name;
        int32_t frame;
        double gAmt, gLen;
        int32_t first;
        std::vector<int32_t> pixelIds, thumbIds;
    };
    std::vector<int32_t> frame20Thumbs = Range(1000, 1025);
    frame20Thumbs[20] = 0;  // the current frame is the host's own
    std::vector<int32_t> frame0Thumbs = Range(1000, 1005);
    frame0Thumbs[0] = 0;
    const Case cases[] = {
        {"frame 0", 0, 1, 22, 0, {0}, frame0Thumbs},
        {"frame 20", 20, 1, 22, 0, Range(0, 5), frame20Thumbs},
        {"glitches off", 20, 0, 22, 0, Range(0, 5), {}},
        {"frame 100", 100, 1, 22, 64, Range(0, 5), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RenderPlan plan(c.frame, 1, 25, c.gAmt, c.gLen);
        EXPECT_EQ(plan.window().first, c.first);
        EXPECT_EQ(Ids(plan.pixelCheckouts()), c.pixelIds);
        if (!c.thumbIds.empty() || c.gAmt == 0) {
            EXPECT_EQ(Ids(plan.thumbCheckouts()), c.thumbIds);
        }
        for (const PlannedCheckout &k : plan.pixelCheckouts()) {
            EXPECT_EQ(k.frame, c.frame - k.id);
            EXPECT_EQ(k.offset, -k.id);
        }
        for (const PlannedCheckout &k : plan.thumbCheckouts()) EXPECT_EQ(k.offset, k.frame - c.frame);
        if (c.gAmt > 0) {
            ASSERT_FALSE(plan.thumbCheckouts().empty());
            EXPECT_EQ(plan.thumbCheckouts().front().frame, c.first);
            EXPECT_EQ(plan.thumbCheckouts().back().frame, c.frame + kThumbsAhead);
        }
    }
}

TEST(RenderPlan, StepsCarryTriggerEdgesAndCutsAhead) {
    // Frame 45 with "Length (frames)" 22: window 0 .. 45. A cut between 30
    // and 31; the trigger on from 40.
    RenderPlan plan(45, 1, 25, 1, 22);
    const ReplayWindow &w = plan.window();
    ASSERT_EQ(w.first, 0);
    std::vector<Thumb> thumbs;
    for (const PlannedCheckout &c : plan.thumbCheckouts()) thumbs.push_back(test::GreyThumb(c.frame <= 30 ? 0.2f : 0.8f));
    EXPECT_FALSE(plan.ready());
    ASSERT_TRUE(plan.setThumbs(thumbs, 0.12));
    std::vector<unsigned char> trigger;
    for (int32_t k = 0; k < plan.triggerCount(); ++k) trigger.push_back(45 + plan.triggerOffset(k) >= 40);
    ASSERT_TRUE(plan.setTrigger(trigger));
    ASSERT_TRUE(plan.ready());
    for (int32_t j = w.first; j <= w.frame; ++j) {
        const ReplayStep s = plan.step(j);
        EXPECT_EQ(s.cutSoon, j >= 26 && j <= 30) << j;
        EXPECT_EQ(s.trigEdge, j == 40) << j;
        EXPECT_EQ(s.afterFirst, j > 0) << j;
        EXPECT_EQ(s.pixels, j >= 40) << j;
        EXPECT_EQ(s.raster, j >= 41) << j;
        EXPECT_EQ(s.pixelId, s.pixels ? 45 - j : -1) << j;
        ASSERT_NE(s.thumb, nullptr);
        EXPECT_EQ(s.thumb->meanGreen, j <= 30 ? 0.2f : 0.8f) << j;
    }
}

TEST(RenderPlan, WrongCountsAreRefused) {
    RenderPlan plan(50, 1, 25, 1, 22);
    EXPECT_FALSE(plan.setThumbs(std::vector<Thumb>(plan.thumbCheckouts().size() - 1), 0.12));
    EXPECT_FALSE(plan.setTrigger(std::vector<unsigned char>(static_cast<size_t>(plan.triggerCount()) + 1, 0)));
    EXPECT_FALSE(plan.ready());
    // Glitches off: no thumbnails wanted, ready at once, and the trigger
    // starts nothing.
    RenderPlan off(50, 1, 25, 0, 22);
    EXPECT_TRUE(off.ready());
    EXPECT_FALSE(off.setThumbs(std::vector<Thumb>(56), 0.12));
    std::vector<unsigned char> allOn(static_cast<size_t>(off.triggerCount()), 1);
    allOn[0] = 0;
    EXPECT_TRUE(off.setTrigger(allOn));
    const int32_t first = off.window().first;
    EXPECT_FALSE(off.step(first + 1).trigEdge);
    EXPECT_EQ(off.step(first + 1).thumb, nullptr);
}

}  // namespace
}  // namespace pelko
