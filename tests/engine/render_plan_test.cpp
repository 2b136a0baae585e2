// The plan every front end asks: the window, the checkouts of pre-render and
// render, and what each replayed frame hands to the glitch step.
#include <gtest/gtest.h>

#include <algorithm>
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
        const RenderPlan plan(ComputeReplayWindow(c.frame, 1, 25, c.gAmt, c.gLen), 0.12, {},
                              [](const PlannedCheckout &) { return Thumb{}; });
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
    const ReplayWindow w = ComputeReplayWindow(45, 1, 25, 1, 22);
    ASSERT_EQ(w.first, 0);
    std::vector<int64_t> triggerAsked, thumbAsked;
    const RenderPlan plan(
        w, 0.12,
        [&](int64_t offset) {
            triggerAsked.push_back(offset);
            return 45 + offset >= 40;
        },
        [&](const PlannedCheckout &c) {
            thumbAsked.push_back(c.frame);
            return test::GreyThumb(c.frame <= 30 ? 0.2f : 0.8f);
        });
    // Each source is asked once per frame it covers, oldest first.
    EXPECT_EQ(triggerAsked, TriggerOffsets(w));
    ASSERT_EQ(triggerAsked.size(), 47u);
    EXPECT_EQ(triggerAsked.front(), -46);
    std::vector<int64_t> thumbFrames;
    for (const PlannedCheckout &c : plan.thumbCheckouts()) thumbFrames.push_back(c.frame);
    EXPECT_EQ(thumbAsked, thumbFrames);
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

TEST(RenderPlan, TriggerEdgesFromTheFrameBeforeTheWindow) {
    // Window 0 .. 45: an edge at the first frame only when the trigger was
    // off the frame before it; with glitches off the trigger starts nothing
    // and neither source is asked.
    struct Case {
        const char *name;
        double gAmt;
        bool onBefore;  // at frame -1
        bool edgeAtFirst;
    };
    const Case cases[] = {
        {"off before", 1, false, true},
        {"on before", 1, true, false},
        {"glitches off", 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int thumbs = 0;
        const RenderPlan plan(
            ComputeReplayWindow(45, 1, 25, c.gAmt, 22), 0.12,
            [&](int64_t offset) { return offset > -46 || c.onBefore; },
            [&](const PlannedCheckout &) {
                ++thumbs;
                return Thumb{};
            });
        EXPECT_EQ(plan.step(0).trigEdge, c.edgeAtFirst);
        for (int32_t j = 1; j <= 45; ++j) EXPECT_FALSE(plan.step(j).trigEdge) << j;
        EXPECT_EQ(thumbs, c.gAmt > 0 ? 51 : 0);
        EXPECT_EQ(plan.step(1).thumb != nullptr, c.gAmt > 0);
    }
}

TEST(RenderPlan, OldestFrameRead) {
    // The oldest frame whose picture a render reads: the first frame's
    // thumbnail with glitches on, the first of the last six frames without.
    struct Case {
        int32_t frame;
        double gAmt, gLen;
        int64_t oldest;
    };
    const Case cases[] = {{100, 1, 22, 64}, {100, 0, 22, 95}, {3, 0, 22, 0}, {3, 1, 22, 0}, {100, 1, 48, 16}};
    for (const Case &c : cases) {
        const ReplayWindow w = ComputeReplayWindow(c.frame, 1, 25, c.gAmt, c.gLen);
        EXPECT_EQ(OldestFrameRead(w), c.oldest) << c.frame << " " << c.gAmt << " " << c.gLen;
        const RenderPlan plan(w, 0.12, {}, [](const PlannedCheckout &) { return Thumb{}; });
        EXPECT_EQ(plan.oldestFrameRead(), c.oldest);
        int64_t oldestCheckout = c.frame;
        for (const PlannedCheckout &k : plan.pixelCheckouts()) oldestCheckout = std::min(oldestCheckout, k.frame);
        for (const PlannedCheckout &k : plan.thumbCheckouts()) oldestCheckout = std::min(oldestCheckout, k.frame);
        EXPECT_EQ(oldestCheckout, c.oldest);
    }
}

}  // namespace
}  // namespace pelko
