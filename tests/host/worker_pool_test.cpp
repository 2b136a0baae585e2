// The emulated host's worker pool behind "PF Iterate8 Suite": every index of
// every batch runs exactly once, also with several batches at once, and the
// first failure is what the batch answers.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/worker_pool.h"

namespace pelko::host {
namespace {

TEST(WorkerPool, ThreadsRunEveryIndexOnceAcrossConcurrentBatches) {
    for (uint32_t shuffle : {0u, 11u}) {
        WorkerPool pool(3);
        pool.setShuffle(shuffle);
        const int32_t sizes[] = {0, 1, 7, 64, 500};
        std::vector<std::vector<std::atomic<int>>> seen;
        for (int32_t n : sizes) seen.emplace_back(static_cast<size_t>(n));
        std::vector<int> results(std::size(sizes), -1);
        std::vector<std::thread> submitters;
        for (size_t b = 0; b < std::size(sizes); ++b)
            submitters.emplace_back([&, b] {
                results[b] = pool.run(sizes[b], [&, b](int32_t thread, int32_t i) {
                    EXPECT_GE(thread, 0);
                    EXPECT_LT(thread, 3);
                    seen[b][static_cast<size_t>(i)]++;
                    return 0;
                });
            });
        for (auto &t : submitters) t.join();
        for (size_t b = 0; b < std::size(sizes); ++b) {
            EXPECT_EQ(results[b], 0);
            for (size_t i = 0; i < seen[b].size(); ++i) EXPECT_EQ(seen[b][i].load(), 1) << "batch " << b << " index " << i;
        }
    }
}

TEST(WorkerPool, ThreadsAnswerTheFirstFailureAfterEveryIndexRan) {
    WorkerPool pool(4);
    std::atomic<int> ran{0};
    // Only index 5 fails: whatever the order, that is the batch's answer,
    // and the other indices still run.
    EXPECT_EQ(pool.run(40,
                       [&](int32_t, int32_t i) {
                           ran++;
                           return i == 5 ? 4 : 0;
                       }),
              4);
    EXPECT_EQ(ran.load(), 40);
}

}  // namespace
}  // namespace pelko::host
