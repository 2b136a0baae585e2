// Band runners for driving band jobs without a host: a plain loop, and a small
// pool that takes the bands in a shuffled order, so tests can show that the
// result does not depend on the split or the order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "engine/band_job.h"

namespace pelko::test {

inline BandRunner SerialRunner() {
    return [](int32_t n, const BandJob &job) {
        for (int32_t b = 0; b < n; ++b) job(b);
    };
}

// Runs the bands on `threads` threads, handing them out in an order shuffled
// by `seed`. The first exception of any band is rethrown after all finish.
inline BandRunner ShuffledRunner(int threads, uint32_t seed) {
    return [threads, seed](int32_t n, const BandJob &job) {
        if (n <= 0) return;
        std::vector<int32_t> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::mt19937 rng(seed);
        std::shuffle(order.begin(), order.end(), rng);
        std::atomic<size_t> next{0};
        std::exception_ptr failure;
        std::mutex failureMutex;
        auto work = [&] {
            for (size_t i = next++; i < order.size(); i = next++) {
                try {
                    job(order[i]);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(failureMutex);
                    if (!failure) failure = std::current_exception();
                }
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(work);
        for (auto &th : pool) th.join();
        if (failure) std::rethrow_exception(failure);
    };
}

}  // namespace pelko::test
