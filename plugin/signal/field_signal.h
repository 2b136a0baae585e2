// The timing half of the signal model: once per field it advances the
// receiver's sync, oscillator, vertical hold, colour lock and AGC state and
// writes one LineRecord per scan line. Touches no pixels.
#pragma once

#include "../engine/crt_engine.h"

namespace pelko {

// A: the frame's glitch drive (engine.glitchDrive, >= 0).
// S: the flickered drive of this field (engine.glitchDriveFlick times the
//    field gain 0.6 + 0.4 r, r drawn from frameRng by the caller).
// Continues engine.frameRng and engine.signalState; overwrites every entry of
// engine.lineRecords. Allocates nothing.
void stepFieldSignal(CrtEngine &engine, double A, double S);

}  // namespace pelko
