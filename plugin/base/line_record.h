#pragma once

namespace pelko {

// One scan line's conditions, written by the field signal and read by the
// field raster. Computed in double, stored as float.
struct LineRecord {
    float hShift;           // line start, in line periods (active 1.0 + blanking 0.18)
    float subcarrierPhase;  // chroma rotation, radians
    float gain;             // multiplier of the decoded picture; 0 blanks the line
    float offset;           // added to the decoded picture
    float sourcePos;        // 0 top .. 1 bottom; (1, 1.08) is vertical blanking
    float outline;          // outline-collapse level 0..2
    float chromaGain;
    float noise;  // < 2: luma noise amplitude; >= 2: rewind-bar line with level noise - 2
};
static_assert(sizeof(LineRecord) == 8 * sizeof(float));

}  // namespace pelko
