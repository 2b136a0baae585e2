// A suite of Pelko's own, not one of the host SDK's (so it lives apart from the
// SDK stand-in declarations, which are checked against the SDK's layout): the emulated host
// offers it when a benchmark asks where the time of a render goes, and the
// effect then reports how long each stage of the render took. A real host has
// no such suite; the effect finds none and measures nothing.
#pragma once

#include "../AE_Effect.h"

#define kPelkoStageClockSuite "Pelko Stage Clock Suite"
#define kPelkoStageClockSuiteVersion1 1

// The stages of one render, in the order they run.
enum : A_long {
    PelkoStage_THUMBS = 0,  // thumbnails of the replay window's frames (cut detection)
    PelkoStage_REPLAY,      // the replay's state steps and pixel checkouts, without the raster
    PelkoStage_RASTER,      // the fields drawn into the phosphor
    PelkoStage_GLOW,
    PelkoStage_TUBE,        // tube, camera and the output pixels
    PelkoStage_COUNT
};

typedef struct PelkoStageClockSuite1 {
    // seconds spent in stage (one of the above) during the render effect_ref
    // belongs to; may be called several times per stage, the host adds them.
    void (*stage_time)(PF_ProgPtr effect_ref, A_long stage, double seconds);
} PelkoStageClockSuite1;
