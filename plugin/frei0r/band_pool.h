// The frei0r shell's own threads for row bands: a frei0r host calls the
// effect from one thread and offers none of its own, so each instance keeps
// a small pool. The calling thread works on bands too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/band_job.h"

namespace pelko::frei0r {

class BandPool {
public:
    // helpers threads besides the caller; fewer when the system gives fewer.
    explicit BandPool(unsigned helpers);
    ~BandPool();
    BandPool(const BandPool &) = delete;
    BandPool &operator=(const BandPool &) = delete;

    // Runs job for bands 0..n-1 and returns when all have finished; the
    // first exception a band threw is thrown again here, after every band
    // has run. One run at a time.
    void run(int32_t n, const BandJob &job);
    // A runner calling run, for the passes that take one.
    BandRunner runner() {
        return [this](int32_t n, const BandJob &job) { run(n, job); };
    }
    unsigned helpers() const { return static_cast<unsigned>(threads_.size()); }

    // A pool size that suits the machine: one thread per core beside the
    // caller, at most seven.
    static unsigned DefaultHelpers();

private:
    void help();
    void workOn(const BandJob &job, int32_t n);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    const BandJob *job_ = nullptr;
    int32_t bands_ = 0;
    int32_t next_ = 0;
    unsigned busy_ = 0;
    uint64_t generation_ = 0;
    bool quit_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

}  // namespace pelko::frei0r
