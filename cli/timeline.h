// The glitch timeline of a clip: the effect's own scheduler replayed on
// thumbnails of the input, exactly as each frame's render replays it, but
// without rendering pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/glitch_trace.h"
#include "engine/thumb.h"

namespace pelko::cli {

struct TimelineFrame {
    int64_t number = 0;  // the user's frame number
    bool trigger = false;
    double gSens = 0;           // "Cut sensitivity" at this frame
    bool lookAheadPastEnd = false;  // the cut look-ahead reaches past the clip's end
    GlitchTrace trace;  // the scheduler at this frame, as this frame's render sees it
};

// A started glitch in whole frames, as it shows: the frames of its visible
// part (at least one) and those of its tail after it.
struct GlitchFrames {
    int32_t visible = 0;
    int32_t tail = 0;
};
GlitchFrames WholeFrames(const GlitchTrace &started);

struct Timeline {
    std::string input;
    std::string rate;
    double gSens = 0;  // "Cut sensitivity" at the first frame
    int64_t firstNumber = 0;  // the user's number of frame index 0
    int64_t clipEnd = 0;      // the user's number of the clip's last frame
    std::vector<TimelineFrame> frames;
    std::vector<Thumb> thumbs;  // one per frame, for the plot
};

// Names of the breakdowns a glitch shows, with their amounts.
std::vector<std::pair<std::string, double>> BreakdownAmounts(const GlitchEffect &e);

std::string TimelineJson(const Timeline &t);
std::string TimelineText(const Timeline &t);
void WriteTimelinePng(const Timeline &t, const std::string &path);

}  // namespace pelko::cli
