/*
 * Turns host times into frame numbers by a given rate, else by the smallest step measured, else by
 * a guess; each call leaves its time and result behind for the next.
 */
#include "frei0r/frame_clock.h"

#include <cmath>

namespace pelko::frei0r {

int32_t FrameClock::frameAt(double time, double framesPerUnit) {
    const bool fixedRate = std::isfinite(framesPerUnit) && framesPerUnit > 0;
    const bool usable = std::isfinite(time) && time >= 0;
    // Times 0, 80 and 120 set the spacing to 80, then 40, so without a rate the last is frame 3.
    if (usable && timed_ && time > lastTime_ && (spacing_ == 0 || time - lastTime_ < spacing_))
        spacing_ = time - lastTime_;
    double frame = -1;
    if (usable) {
        if (fixedRate)
            frame = time * framesPerUnit;
        else if (spacing_ > 0)
            frame = time / spacing_;
        else
            frame = time * kGuessRate;
        frame = std::floor(frame + 0.5);
    }
    timed_ = usable;
    if (usable) lastTime_ = time;
    int32_t result = 0;
    // Compared as a double, since casting an out-of-range value is undefined.
    if (frame >= 0 && frame < kLastFrame)
        result = static_cast<int32_t>(frame);
    else
        result = seen_ && lastFrame_ + 1 < static_cast<int32_t>(kLastFrame) ? lastFrame_ + 1 : 0;
    seen_ = true;
    lastFrame_ = result;
    return result;
}

}  // namespace pelko::frei0r
