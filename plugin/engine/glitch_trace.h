// A read-only view of the glitch scheduler's decisions, for tools (timeline,
// tests). The engine holds an optional observer pointer, null in renders;
// when set, stepGlitch hands it one GlitchTrace at the end of every frame.
// Observing changes no draw and no engine value.
#pragma once

#include <cstdint>

#include "engine/crt_engine.h"

namespace pelko {

// Lower-case, stable names for listings: "none", "trigger", "cut",
// "stacked", "pre-cut", "rate".
const char *GlitchKindName(GlitchKind kind);

// What the scheduler decided at one frame, taken after the last step.
struct GlitchTrace {
    int32_t frame = 0;

    // Inputs of the step.
    bool afterFirst = false;
    bool trigEdge = false;
    bool cutSoon = false;
    bool hadThumb = false;

    // Cut detection: the distance d to the previous frame's thumbnail (0 at
    // the first frame of a window or without thumbnails), whether it counted
    // as a cut (d > "gSens"), and the decaying cut score after this frame.
    double cutDistance = 0;
    bool cut = false;
    double cutScore = 0;
    int32_t darkFrames = 0;

    // The rate test's chance p this frame, or -1 when the test was not
    // reached (a start by an earlier rule, or a glitch running).
    double rateChance = -1;

    // The glitch started at this frame (None: nothing started), and the
    // glitch the engine holds after the step, as it holds it: the one started
    // here when something started, else an earlier one (inactive before the
    // window's first start).
    GlitchKind started = GlitchKind::None;
    GlitchKind held = GlitchKind::None;
    GlitchSlot glitch;
    // Whether this frame lies in the held glitch's visible part.
    bool heldVisible = false;

    // Drive handed to the fields and what shows.
    double glitchDrive = 0;
    double glitchDriveFlick = 0;
    bool fullDrive = false;  // the held glitch showed at full drive
    bool darkBars = false;   // rewind bars over dark frames replaced the drive
    bool barsKick = false;
    double rewindBars = 0;  // frameEffect.rewindBars in force

    double cutFlash = 0;
    double collapseAmount = 0;
    double collapseLevel = 0;
    double drift = 0;
    float bandStart = 0;
    float bandSpan = 2;  // 2: no scan band

    friend bool operator==(const GlitchTrace &, const GlitchTrace &) = default;
};

class GlitchObserver {
public:
    virtual void onGlitchStep(const GlitchTrace &trace) = 0;

protected:
    ~GlitchObserver() = default;
};

}  // namespace pelko
