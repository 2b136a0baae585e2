// The beam: for one field, rebuild each scan line's composite signal from the
// source frames, decode it under the line's LineRecord and deposit the light
// on the phosphor with persistence.
#pragma once

#include <cstdint>

#include "base/float_image.h"
#include "engine/band_job.h"
#include "engine/crt_engine.h"

namespace pelko {

// Bands of one field: one per scan line, at most 64.
int32_t RasterBandCount(const CrtEngine &engine);

// Writes scan lines [lineBegin, lineEnd) of out, the phosphor being written
// (lineCount x samplesPerLine x 3 floats, row 0 the top line), from persist,
// the phosphor the field before left (the same size; it fades into out), the
// engine's line records and controls, and the two frames. previous is the
// frame the camera's scan band still shows (pass the current frame when
// there is none). field is 0 or 1. The engine is only read. Safe to run for
// disjoint line ranges at once; throws std::bad_alloc only.
void rasterField(float *out, const float *persist, const CrtEngine &engine, const FloatImage &current,
                 const FloatImage &previous, int32_t field, int32_t lineBegin, int32_t lineEnd);

// Runs rasterField over all lines of one field in RasterBandCount bands.
void RunRasterField(float *out, const float *persist, const CrtEngine &engine, const FloatImage &current,
                    const FloatImage &previous, int32_t field, const BandRunner &runner);

}  // namespace pelko
