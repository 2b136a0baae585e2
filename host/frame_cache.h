// The host's one store of layer frames, kept at the depth they were made in
// (an 8-bit frame stays 8-bit, a half-float one half) and shared read-only:
// a checkout at that depth hands out the stored pixels themselves, and a
// frame stays alive while anyone holds it, evicted or not.
//
// Two bounds, for the two ways frames are asked for: a render loop that
// moves forward says which frames it will never ask for again (keepFrom),
// and a byte budget drops the least recently used frames of a host that
// jumps around.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "image.h"

namespace pelko::host {

class FrameCache {
public:
    using FramePtr = std::shared_ptr<const Image>;

    explicit FrameCache(size_t budgetBytes = SIZE_MAX) : budget_(budgetBytes) {}

    // The frame at index, produced by `produce` when not stored. Thread-safe:
    // a frame another thread is producing is waited for, not produced twice.
    // `produce` runs without the lock and returns null when it cannot make
    // the frame (nothing is stored then); what it throws reaches the caller.
    FramePtr get(int64_t index, const std::function<FramePtr()> &produce);
    // Stores a frame made on the way to another (a decoder reading forward).
    void put(int64_t index, FramePtr frame);
    // The stored frame, or null; produces nothing.
    FramePtr find(int64_t index) const;

    // Frames below index will not be asked for again: dropped now, and not
    // stored when produced later (they are still returned to the asker).
    void keepFrom(int64_t index);
    int64_t keepFromIndex() const;
    void setBudget(size_t bytes);
    void clear();

    int64_t produced() const;  // frames made, counting repeats and puts
    size_t peakFrames() const;
    size_t bytes() const;

private:
    struct Entry {
        FramePtr frame;
        uint64_t lastUse = 0;
    };
    void storeLocked(int64_t index, FramePtr frame);

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::map<int64_t, Entry> frames_;
    std::set<int64_t> producing_;
    int64_t keepFrom_ = INT64_MIN;
    size_t budget_;
    size_t bytes_ = 0;
    size_t peak_ = 0;
    int64_t produced_ = 0;
    uint64_t clock_ = 0;
};

}  // namespace pelko::host
