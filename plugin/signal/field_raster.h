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

// Writes scan lines [lineBegin, lineEnd) of phosphor[phosphorIndex] from
// phosphor[1 - phosphorIndex] (persistence), the line records and the two
// frames. previous is the frame the camera's scan band still shows (pass the
// current frame when there is none). field is 0 or 1. Safe to run for
// disjoint line ranges at once; throws std::bad_alloc only.
void rasterField(CrtEngine &engine, const FloatImage &current, const FloatImage &previous, int32_t lineBegin,
                 int32_t lineEnd, int32_t field);

// Runs rasterField over all lines of one field in RasterBandCount bands.
void RunRasterField(CrtEngine &engine, const BandRunner &runner, const FloatImage &current,
                    const FloatImage &previous, int32_t field);

}  // namespace pelko
