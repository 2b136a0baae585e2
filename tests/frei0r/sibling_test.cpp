// Noticing a host that splits one clip's frames over several instances
// (MLT's parallel processing), and not a host that merely seeks or runs
// several clips side by side.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "frei0r/sibling_watch.h"

namespace pelko::test {
namespace {

using frei0r::SiblingWatch;

TEST(Frei0rParallel, FramesDealtToTwoInstancesOfOneSizeAreNoticed) {
    SiblingWatch a(64, 48), b(64, 48);
    EXPECT_FALSE(a.saw(0, false));
    EXPECT_TRUE(b.saw(1, false));  // frame 0 went to a a moment ago
    EXPECT_TRUE(a.saw(2, false));
    EXPECT_TRUE(b.saw(3, false));
    // An instance that had the frame before is on its own track.
    EXPECT_FALSE(b.saw(4, true));
}

TEST(Frei0rParallel, SeeksAndClipsSideBySideAreNot) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> calls;  // instance, frame
    };
    // Each call says whether that instance had the frame before.
    const Case cases[] = {
        {"two clips in step", {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}},
        {"a seek in one of two clips", {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 40}, {1, 2}}},
        {"both seek together", {{0, 5}, {1, 5}, {0, 30}, {1, 30}}},
        {"long after the other saw it", {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8},
                                         {0, 9}, {1, 1}}},
    };
    for (const Case &c : cases) {
        SiblingWatch w0(64, 48), w1(64, 48), other(32, 48);
        other.saw(99, false);
        SiblingWatch *w[2] = {&w0, &w1};
        std::vector<int> last = {-100, -100};
        for (auto [i, frame] : c.calls) {
            const bool had = last[static_cast<size_t>(i)] == frame - 1;
            EXPECT_FALSE(w[i]->saw(frame, had)) << c.what << ": instance " << i << " frame " << frame;
            last[static_cast<size_t>(i)] = frame;
        }
    }
    // Another size is another clip.
    SiblingWatch small(32, 24), big(64, 48);
    small.saw(0, false);
    EXPECT_FALSE(big.saw(1, false));
}

TEST(Frei0rParallel, InstancesOnTheirOwnThreadsComeAndGo) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int round = 0; round < 50; ++round) {
                SiblingWatch w(64 + t, 48);
                for (int k = 0; k < 20; ++k) EXPECT_FALSE(w.saw(k, k > 0));
            }
        });
    for (std::thread &t : threads) t.join();
}

}  // namespace
}  // namespace pelko::test
