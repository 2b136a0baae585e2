// Small colour summaries of frames, for cut detection.
#pragma once

#include <array>
#include <vector>

#include "base/float_image.h"

namespace pelko {

struct Thumb {
    static constexpr int kRows = 9, kCols = 16, kValues = kRows * kCols * 3;
    std::array<float, kValues> cells{};  // row-major, row 0 at the top, R G B per cell
    float meanGreen = 0.0f;
};

Thumb MakeThumb(const FloatImage &source);

// Three quarters of the mean absolute difference per value; symmetric, >= 0.
double ThumbDistance(const Thumb &a, const Thumb &b);

// cutAhead[d] = 1 when a cut lies within the five transitions after window
// frame first + d. thumbs holds frames first .. frame + 5; the result has
// thumbs.size() - 5 entries.
std::vector<unsigned char> LookAheadCuts(const std::vector<Thumb> &thumbs, double gSens);

}  // namespace pelko
