/*
 * Spreads numbered bands over waiting helper threads and the calling thread. run publishes a job
 * under mutex_ and raises generation_, which releases the helpers parked in help; they and the
 * caller then draw band numbers from next_ through workOn. run waits for busy_ to reach 0, so the
 * job reference outlives its last reader.
 */
#include "frei0r/band_pool.h"

#include <algorithm>
#include <system_error>

namespace pelko::frei0r {

BandPool::BandPool(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            threads_.emplace_back([this] { help(); });
        } catch (const std::system_error &) {
            break;  // the caller still runs every band
        }
    }
}

BandPool::~BandPool() {
    {
        // Set under the lock so that a helper between its test of quit_ and its sleep cannot miss
        // the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : threads_) t.join();
}

unsigned BandPool::DefaultHelpers() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 when the count is unknown, which gives no helpers; 4 cores
    // give 3 and 16 give 7.
    return cores > 1 ? std::min(cores - 1, 7u) : 0u;
}

// Takes band numbers under the lock until none is left; a band that throws
// keeps the first error and the rest still run, so run() returns only when
// nothing reads the job any more.
void BandPool::workOn(const BandJob &job, int32_t n) {
    for (;;) {
        int32_t band = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (next_ >= n) return;
            band = next_++;
        }
        try {
            job(band);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
    }
}

void BandPool::help() {
    uint64_t seen = 0;
    for (;;) {
        const BandJob *job = nullptr;
        int32_t n = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
            job = job_;
            n = bands_;
        }
        workOn(*job, n);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
        }
        finished_.notify_all();
    }
}

void BandPool::run(int32_t n, const BandJob &job) {
    if (n <= 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        bands_ = n;
        next_ = 0;
        error_ = nullptr;
        // Counts the helpers that will find no band left too: each must check in before run
        // returns, or a late one could read a dead job.
        busy_ = static_cast<unsigned>(threads_.size());
        ++generation_;
    }
    wake_.notify_all();
    workOn(job, n);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return busy_ == 0; });
        job_ = nullptr;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace pelko::frei0r
