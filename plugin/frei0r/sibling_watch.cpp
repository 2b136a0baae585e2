/*
 * Lets filter instances in one process notice that they share a clip's frames. Each registers an
 * Entry in one list and writes its latest frame numbers there; saw looks for a missing predecessor
 * in the other entries of equal size. One lock covers the list and the entries.
 */
#include "frei0r/sibling_watch.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace pelko::frei0r {

const char *const kParallelWarning =
    "Pelko CRT: this render hands the frames of one clip to several filter instances (parallel processing), "
    "each seeing only some of them, so glitch timing and afterimages cannot match a serial render; switch "
    "parallel processing off for this effect.";

struct SiblingWatch::Entry {
    int32_t width;
    int32_t height;
    std::array<int32_t, kRecent> recent;
    int next = 0;
};

namespace {

std::mutex &Lock() {
    static std::mutex lock;
    return lock;
}

// Every live instance's entry; instances are few, so a list is enough.
std::vector<SiblingWatch::Entry *> &Live() {
    static std::vector<SiblingWatch::Entry *> live;
    return live;
}

}  // namespace

SiblingWatch::SiblingWatch(int32_t width, int32_t height) : entry_(new Entry{width, height, {}, 0}) {
    entry_->recent.fill(INT32_MIN);
    std::lock_guard<std::mutex> lock(Lock());
    Live().push_back(entry_);
}

SiblingWatch::~SiblingWatch() {
    {
        // The entry leaves the list before the delete, so no other instance's saw can follow a
        // dead pointer.
        std::lock_guard<std::mutex> lock(Lock());
        auto &live = Live();
        live.erase(std::remove(live.begin(), live.end(), entry_), live.end());
    }
    delete entry_;
}

bool SiblingWatch::saw(int32_t frame, bool hadPrevious) {
    std::lock_guard<std::mutex> lock(Lock());
    // Written before any early return, so others can find this frame whatever the answer here; the
    // ring overwrites its oldest slot.
    entry_->recent[static_cast<size_t>(entry_->next)] = frame;
    entry_->next = (entry_->next + 1) % kRecent;
    if (hadPrevious || frame == INT32_MIN) return false;
    const int32_t before = frame - 1;
    // If another instance got frames 0 and 2 and this one gets 1 without having 0, the 0 found
    // there gives true.
    for (const Entry *e : Live()) {
        if (e == entry_ || e->width != entry_->width || e->height != entry_->height) continue;
        if (std::find(e->recent.begin(), e->recent.end(), before) != e->recent.end()) return true;
    }
    return false;
}

}  // namespace pelko::frei0r
