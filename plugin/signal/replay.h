// One frame of a window's replay, the order of draws every render keeps:
// stepGlitch, then for field 0 and field 1 one frameRng draw r for the field
// gain and stepFieldSignal(glitchDrive, glitchDriveFlick * (r * 0.4 + 0.6)).
// A render rasterises each field right after its signal step.
#pragma once

#include "engine/crt_engine.h"
#include "engine/render_plan.h"
#include "signal/field_signal.h"

namespace pelko {

// One window frame: the glitch step, then both fields' signal steps;
// afterField(f) runs after field f's signal step, where the driver rasters.
// records: whether afterField reads the fields' line records.
template <class AfterField>
void ReplayFrame(CrtEngine &engine, const ReplayStep &s, bool records, AfterField &&afterField) {
    engine.stepGlitch(s.frame, s.thumb, s.afterFirst, s.trigEdge, s.cutSoon);
    for (int f = 0; f < 2; ++f) {
        const double r = engine.frameRng.next();
        stepFieldSignal(engine, engine.glitchDrive, engine.glitchDriveFlick * (r * 0.4 + 0.6), records);
        afterField(f);
    }
}

}  // namespace pelko
