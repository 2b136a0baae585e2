/*
 * Hands the indices of queued batches to the worker threads one at a time, with one mutex guarding
 * the queue and each batch's progress. run queues a batch and sleeps until its count of remaining
 * calls is zero, while work takes an index under the lock and calls fn without it. A run called
 * from inside fn blocks its worker until the inner batch ends, so on a pool of one thread it would
 * never return.
 */
#include "worker_pool.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace pelko::host {

struct WorkerPool::Batch {
    const std::function<int(int32_t, int32_t)> *fn = nullptr;
    std::vector<int32_t> order;
    size_t next = 0;       // guarded by the pool's mutex
    int32_t remaining = 0;  // guarded by the pool's mutex
    int result = 0;
    std::condition_variable done;
};

WorkerPool::WorkerPool(int threads) {
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { work(i); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto &t : threads_) t.join();
}

int WorkerPool::run(int32_t n, const std::function<int(int32_t, int32_t)> &fn) {
    // An empty batch must not reach the queue, since work reads order[next] without a check.
    if (n <= 0) return 0;
    auto batch = std::make_shared<Batch>();
    batch->fn = &fn;
    batch->order.resize(static_cast<size_t>(n));
    std::iota(batch->order.begin(), batch->order.end(), 0);
    batch->remaining = n;
    std::unique_lock<std::mutex> lock(mutex_);
    if (const uint32_t seed = shuffle_.load()) {
        std::mt19937 rng(seed + static_cast<uint32_t>(batches_));
        std::shuffle(batch->order.begin(), batch->order.end(), rng);
    }
    ++batches_;
    queue_.push_back(batch);
    wake_.notify_all();
    batch->done.wait(lock, [&] { return batch->remaining == 0; });
    return batch->result;
}

void WorkerPool::work(int32_t threadIndex) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_ && queue_.empty()) return;
        std::shared_ptr<Batch> batch = queue_.front();
        const int32_t i = batch->order[batch->next++];
        // The batch leaves the queue once its last index is handed out, though calls may still be
        // running; the shared pointers keep it alive.
        if (batch->next == batch->order.size()) queue_.pop_front();
        lock.unlock();
        const int r = (*batch->fn)(threadIndex, i);
        lock.lock();
        if (r != 0 && batch->result == 0) batch->result = r;
        if (--batch->remaining == 0) batch->done.notify_all();
    }
}

}  // namespace pelko::host
