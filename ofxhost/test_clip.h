// The clip pelko-ofx-host and the tests render: colour bars that move, with
// hard cuts, in integer arithmetic only so that every platform makes the
// same levels at every depth.
#pragma once

#include "ofxhost/ofx_host.h"

namespace pelko::ofxhost {

inline constexpr int64_t kTestClipFrames = 48;

// Frame `frame` of the clip at `scale` of width x height (sizes rounded up),
// at the depth and components asked; false outside 0 .. kTestClipFrames - 1.
bool TestClipFrame(int64_t frame, int32_t width, int32_t height, double scale, Depth depth, int components,
                   Picture &out);

}  // namespace pelko::ofxhost
