// Frame numbers from the times a frei0r host passes. The frame is the time
// times the frame rate, rounded. Without a rate the rate comes from the
// spacing of the times seen so far (the smallest step between two calls in
// a row), which also copes with hosts that count time in milliseconds.
// A time that is no time at all (negative, not finite, or beyond any frame
// number; a host that has no time stamp for a frame passes such a value)
// counts as the frame after the last one.
#pragma once

#include <cstdint>

namespace pelko::frei0r {

class FrameClock {
public:
    // Rate assumed for a first time other than 0 while no spacing is known.
    static constexpr double kGuessRate = 25.0;
    // Frame numbers stay below this, far inside what a render plan handles.
    static constexpr double kLastFrame = 1 << 30;

    // framesPerUnit: frames per unit of the host's time; 0 or less (or not
    // finite) = from the spacing.
    int32_t frameAt(double time, double framesPerUnit);

private:
    bool seen_ = false;
    int32_t lastFrame_ = -1;
    bool timed_ = false;  // lastTime_ holds the previous call's usable time
    double lastTime_ = 0;
    double spacing_ = 0;  // 0 while unknown
};

}  // namespace pelko::frei0r
