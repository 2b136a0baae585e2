// Hosts that render in parallel (MLT's "parallel processing") keep one
// filter instance per render thread and hand each only some of the frames.
// frei0r gives an instance no way to fetch the frames another one was
// given, so the history a frame replays is then incomplete and the render
// cannot match a serial one. This notices it, so that it is said once, not
// hidden: an instance that lacks the frame before its current one while
// another live instance of the same picture size was given that frame a
// moment ago.
#pragma once

#include <cstdint>

namespace pelko::frei0r {

class SiblingWatch {
public:
    SiblingWatch(int32_t width, int32_t height);
    ~SiblingWatch();
    SiblingWatch(const SiblingWatch &) = delete;
    SiblingWatch &operator=(const SiblingWatch &) = delete;

    // Records that this instance was given `frame`; hadPrevious: whether it
    // was given frame - 1 too. True when the frame before went to another
    // instance of the same size among the last frames that one was given.
    bool saw(int32_t frame, bool hadPrevious);

    // How many of each instance's latest frames count as "a moment ago".
    static constexpr int kRecent = 8;

    struct Entry;  // what the other instances read of this one

private:
    Entry *entry_;
};

// The line written to the host's log (stderr) the first time a process
// renders split this way.
extern const char *const kParallelWarning;

}  // namespace pelko::frei0r
