// The host's worker threads for band jobs. Several renders may submit
// batches at once; each batch's calls run in no fixed order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pelko::host {

class WorkerPool {
public:
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int threads() const { return static_cast<int>(threads_.size()); }
    // Nonzero: each batch runs its indices in an order shuffled from this seed.
    void setShuffle(uint32_t seed) { shuffle_ = seed; }

    // Calls fn(threadIndex, i) for every i in 0..n-1 on the pool's threads
    // and returns when all calls returned, with the first non-zero result.
    int run(int32_t n, const std::function<int(int32_t thread, int32_t i)> &fn);

private:
    struct Batch;
    void work(int32_t threadIndex);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Batch>> queue_;
    bool stop_ = false;
    std::atomic<uint32_t> shuffle_{0};  // may be set while other renders run
    uint64_t batches_ = 0;
};

}  // namespace pelko::host
