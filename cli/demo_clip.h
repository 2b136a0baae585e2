// The built-in demo clip: 8 s at 25 fps, 1280x720, made to show the effect
// off. Colour bars with a bouncing ball, a sky with moving shapes, a dark
// passage (rewind bars over dark frames), a zooming zone plate (cross-colour
// and moire), and a title card; hard cuts between them.
#pragma once

#include <cstdint>

#include "host/image.h"

namespace pelko::cli {

struct DemoClip {
    static constexpr int32_t kWidth = 1280;
    static constexpr int32_t kHeight = 720;
    static constexpr int64_t kFrames = 200;
    static constexpr int64_t kRate = 25;
    // First frames of the shots; each is a hard cut.
    static constexpr int64_t kShots[] = {0, 50, 100, 140, 170};
};

// Draws frame index of the demo clip into out (any size, 8-bit ARGB).
void DrawDemoFrame(int64_t index, host::Image &out);

}  // namespace pelko::cli
