// Helpers for the engine tests: parameter blocks, reference draws, synthetic
// thumbnails and frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "controls/catalogue.h"
#include "engine/random.h"
#include "engine/thumb.h"
#include "base/float_image.h"

namespace pelko::test {

// Every control at 0 except a few that set the stage for scheduler tests:
// 90 lines, cut sensitivity 0.12, length 10 frames.
inline ParamBlock QuietParams() {
    ParamBlock p;
    p[row::lines] = 90;
    p[row::gSens] = 0.12;
    p[row::gLen] = 10;
    return p;
}

// The first n draws of a generator reseeded with seed.
inline std::vector<double> Draws(double seed, int n) {
    Mulberry32 g;
    g.reseed(seed);
    std::vector<double> out(static_cast<size_t>(n));
    for (double &v : out) v = g.next();
    return out;
}

inline Thumb FlatThumb(float r, float g, float b) {
    Thumb t;
    for (size_t k = 0; k < t.cells.size(); k += 3) {
        t.cells[k] = r;
        t.cells[k + 1] = g;
        t.cells[k + 2] = b;
    }
    t.meanGreen = g;
    return t;
}
inline Thumb GreyThumb(float v) { return FlatThumb(v, v, v); }

// A frame whose pixel (x, y) is given by fn; rows are produced on demand.
inline FloatImage ImageOf(int32_t width, int32_t height, std::function<void(int32_t x, int32_t y, float *rgb)> fn) {
    FloatImage img;
    img.width = width;
    img.height = height;
    img.readRow = [width, fn = std::move(fn)](int32_t y, float *dst) {
        for (int32_t x = 0; x < width; ++x) fn(x, y, dst + 3 * x);
    };
    return img;
}

inline FloatImage FlatImage(int32_t width, int32_t height, float v) {
    return ImageOf(width, height, [v](int32_t, int32_t, float *rgb) { rgb[0] = rgb[1] = rgb[2] = v; });
}

}  // namespace pelko::test
