#include "engine/thumb.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "pixels/world_reader.h"

namespace pelko {

Thumb MakeThumb(const FloatImage &source) {
    Thumb thumb;
    if (source.width <= 0 || source.height <= 0 || !source.readRow) return thumb;

    const int32_t width = source.width;
    const int32_t height = source.height;

    // Sample columns depend only on the width: 4 per grid column, centred in
    // quarters of the column, truncated onto pixel indices.
    std::array<int32_t, Thumb::kCols * 4> columns{};
    for (int c = 0; c < Thumb::kCols; ++c) {
        for (int q = 0; q < 4; ++q) {
            const double f = 0.125 + 0.25 * q;
            const auto x = static_cast<int64_t>(std::trunc((c + f) * 0.0625 * width));
            columns[static_cast<size_t>(c * 4 + q)] = static_cast<int32_t>(std::min<int64_t>(x, width - 1));
        }
    }

    // Sample rows: 4 per grid row, likewise.
    std::array<int32_t, Thumb::kRows * 4> rows{};
    for (int r = 0; r < Thumb::kRows; ++r) {
        for (int i = 0; i < 4; ++i) {
            const auto yd = static_cast<int64_t>(std::trunc(((i + 0.5) * 0.25 + r) / 9 * height));
            rows[static_cast<size_t>(r * 4 + i)] = static_cast<int32_t>(std::min<int64_t>(yd, height - 1));
        }
    }

    // Each sample of a frame in the host's memory is a cache miss of its own
    // (rows far apart, samples a cache line or more apart). Asked for all at
    // once, they arrive together; met one load at a time, only as many as
    // the processor looks ahead are in flight. A hint only: no value changes.
    if (source.frame.data != nullptr) {
        const auto *pixels = static_cast<const char *>(source.frame.data);
        const int64_t pixelBytes = PackedPixelBytes(source.frame.format);
        for (const int32_t y : rows) {
            const char *rowStart = pixels + static_cast<int64_t>(y) * source.frame.rowBytes;
            for (const int32_t x : columns) __builtin_prefetch(rowStart + x * pixelBytes);
        }
    }

    // Only the sample columns are read where the image can (a frame's worth
    // of conversion per thumbnail otherwise).
    const bool byColumns = static_cast<bool>(source.readColumns);
    std::vector<float> row(static_cast<size_t>(byColumns ? columns.size() : static_cast<size_t>(width)) * 3u, 0.0f);
    for (int r = 0; r < Thumb::kRows; ++r) {
        for (int i = 0; i < 4; ++i) {
            const int32_t y = rows[static_cast<size_t>(r * 4 + i)];
            if (byColumns)
                source.readColumns(y, columns.data(), static_cast<int32_t>(columns.size()), row.data());
            else
                source.readRow(y, row.data());
            for (int c = 0; c < Thumb::kCols; ++c) {
                float *cell = &thumb.cells[static_cast<size_t>((r * Thumb::kCols + c) * 3)];
                for (int q = 0; q < 4; ++q) {
                    const size_t at = static_cast<size_t>(c * 4 + q);
                    const float *px = &row[(byColumns ? at : static_cast<size_t>(columns[at])) * 3u];
                    cell[0] += 0.0625f * px[0];
                    cell[1] += 0.0625f * px[1];
                    cell[2] += 0.0625f * px[2];
                }
            }
        }
    }

    double green = 0.0;
    for (int k = 0; k < Thumb::kRows * Thumb::kCols; ++k) green += thumb.cells[static_cast<size_t>(k * 3 + 1)];
    thumb.meanGreen = static_cast<float>(green / 144);
    return thumb;
}

double ThumbDistance(const Thumb &a, const Thumb &b) {
    double sum = 0.0;
    for (size_t k = 0; k < a.cells.size(); ++k) sum += std::fabs(a.cells[k] - b.cells[k]);
    // 576 = 144 cells x 4: the per-cell sum over three channels, quartered.
    return sum / 576;
}

std::vector<unsigned char> LookAheadCuts(const std::vector<Thumb> &thumbs, double gSens) {
    if (thumbs.size() < 6) return {};
    // Each transition is measured once; frame d looks at transitions d .. d + 4.
    std::vector<unsigned char> isCut(thumbs.size() - 1, 0);
    for (size_t k = 0; k + 1 < thumbs.size(); ++k) isCut[k] = ThumbDistance(thumbs[k + 1], thumbs[k]) > gSens;
    std::vector<unsigned char> cutAhead(thumbs.size() - 5, 0);
    for (size_t d = 0; d < cutAhead.size(); ++d) {
        for (size_t k = 0; k < 5; ++k) cutAhead[d] |= isCut[d + k];
    }
    return cutAhead;
}

}  // namespace pelko
