/*
 * Builds the simulation object's starting state: clamped controls first, then the raster size
 * derived from them, then the buffers sized to that raster.
 */
#include "engine/crt_engine.h"

#include <algorithm>
#include <cmath>

namespace pelko {

CrtEngine::CrtEngine(const ParamBlock &params, int32_t width, int32_t height, float scaleX, float scaleY)
    : outWidth(width), outHeight(height), pixelScaleX(scaleX), pixelScaleY(scaleY) {
    for (int r = 0; r < kControlCount; ++r) {
        const double v = params[r];
        const ParamSpec &control = ControlCatalogue[r];
        // std::clamp would let NaN through, so non-finite values, including positive infinity,
        // become the minimum.
        controls[static_cast<size_t>(r)] = std::isfinite(v) ? std::clamp(v, control.min, control.max) : control.min;
    }

    lineCount = static_cast<int32_t>(std::floor(control(row::lines) + 0.5));
    // Written order matters: L * W / H * 1.15 in double (100x100 at 90 lines gives 103).
    const double c = std::floor(static_cast<double>(lineCount) * outWidth / outHeight * 1.15 + 0.5);
    samplesPerLine = static_cast<int32_t>(std::max(std::min(c, 4096.0), 2.0));
    // Integer halves round down, so 103 samples give 51; the lower limit of 2 above keeps this at
    // least 1.
    glowWidth = samplesPerLine / 2;
    glowHeight = lineCount / 2;

    lineRecords.assign(static_cast<size_t>(lineCount), LineRecord{});
    const size_t samples = static_cast<size_t>(lineCount) * static_cast<size_t>(samplesPerLine) * 3u;
    phosphor[0].assign(samples, 0.0f);
    phosphor[1] = phosphor[0];
}

}  // namespace pelko
