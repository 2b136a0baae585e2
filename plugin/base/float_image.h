// An input frame as the engine sees it: a size and a row reader that yields
// gamma-encoded R, G, B floats in [0, 1], composited over black.
#pragma once

#include <cstdint>
#include <functional>

namespace pelko {

struct FloatImage {
    // Writes width pixels of row y as 3*width floats (R, G, B).
    using RowReader = std::function<void(int32_t y, float *dst)>;

    int32_t width = 1;
    int32_t height = 1;
    RowReader readRow = [](int32_t, float *dst) { dst[0] = dst[1] = dst[2] = 0.0f; };
    // Optional: writes the n pixels xs[0 .. n-1] of row y as 3*n floats, the
    // same values readRow gives for them, without converting the whole row.
    using ColumnReader = std::function<void(int32_t y, const int32_t *xs, int32_t n, float *dst)>;
    ColumnReader readColumns;

    // Optional: the host frame readRow converts, kept in place (first row's
    // address, bytes from one row to the next, pixel-format code, linear
    // working space), so that a reader can convert any part of a row itself
    // with the same values (ReadPlanes in pixels/world_reader.h) instead of
    // calling readRow. A null address: readRow only.
    struct Frame {
        const void *data = nullptr;
        int32_t rowBytes = 0;
        int32_t format = 0;
        bool linear = false;
    };
    Frame frame;

    // Consumers treat anything else as a frame without a picture.
    bool usable() const { return width >= 1 && height >= 1 && static_cast<bool>(readRow); }
};

}  // namespace pelko
