/*
 * Stores frames by index and lets threads that want the same missing frame wait for one
 * production. get marks the index in producing_, runs produce unlocked, then stores the result and
 * wakes the waiters. get and put both store through storeLocked, which applies the keepFrom_ floor
 * and the byte budget. One mutex guards all the state.
 */
#include "frame_cache.h"

#include <algorithm>

namespace pelko::host {

FrameCache::FramePtr FrameCache::get(int64_t index, const std::function<FramePtr()> &produce) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            auto it = frames_.find(index);
            if (it != frames_.end()) {
                it->second.lastUse = ++clock_;
                return it->second.frame;
            }
            if (!producing_.count(index)) break;
            // Waking does not promise a frame: the producer may have thrown, returned null or had
            // its frame evicted. The loop looks again, and this thread may become the producer.
            ready_.wait(lock);
        }
        producing_.insert(index);
    }
    FramePtr made;
    try {
        made = produce();
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // An index left marked would keep its waiters asleep, so it is cleared before the
            // exception goes on.
            producing_.erase(index);
        }
        ready_.notify_all();
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        producing_.erase(index);
        ++produced_;
        if (made) {
            auto it = frames_.find(index);
            if (it != frames_.end())
                made = it->second.frame;  // put meanwhile by a decoder
            else
                storeLocked(index, made);
        }
    }
    ready_.notify_all();
    return made;
}

void FrameCache::put(int64_t index, FramePtr frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++produced_;
        if (frames_.count(index)) return;
        storeLocked(index, std::move(frame));
    }
    ready_.notify_all();
}

void FrameCache::storeLocked(int64_t index, FramePtr frame) {
    if (index < keepFrom_ || !frame) return;
    bytes_ += frame->data.size();
    auto stored = frames_.insert_or_assign(index, Entry{std::move(frame), ++clock_}).first;
    peak_ = std::max(peak_, frames_.size());
    // With a budget of 100, storing 40 bytes beside an older 60 and a newer 30 makes 130, so the
    // 60 goes and 70 remain. The new entry is passed over, so a single frame above the budget
    // still stays.
    while (bytes_ > budget_ && frames_.size() > 1) {
        auto oldest = frames_.end();
        for (auto e = frames_.begin(); e != frames_.end(); ++e)
            if (e != stored && (oldest == frames_.end() || e->second.lastUse < oldest->second.lastUse)) oldest = e;
        bytes_ -= oldest->second.frame->data.size();
        frames_.erase(oldest);
    }
}

// Leaves lastUse alone, so a look here does not protect a frame from eviction.
FrameCache::FramePtr FrameCache::find(int64_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(index);
    return it == frames_.end() ? nullptr : it->second.frame;
}

void FrameCache::keepFrom(int64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepFrom_ = std::max(keepFrom_, index);
    const auto end = frames_.lower_bound(keepFrom_);
    for (auto e = frames_.begin(); e != end; ++e) bytes_ -= e->second.frame->data.size();
    frames_.erase(frames_.begin(), end);
}

int64_t FrameCache::keepFromIndex() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keepFrom_;
}

void FrameCache::setBudget(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Evicts nothing by itself; the next store applies the new limit.
    budget_ = bytes;
}

void FrameCache::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    bytes_ = 0;
}

int64_t FrameCache::produced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return produced_;
}

size_t FrameCache::peakFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

size_t FrameCache::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

}  // namespace pelko::host
