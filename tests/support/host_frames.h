// Host frames of every pixel layout with awkward contents, for tests that
// compare two ways of reading the same frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "pixels/world_reader.h"

namespace pelko::test {

// Every layout a frame can come in: the three host formats and "rgba".
inline constexpr int32_t kEveryPixelLayout[] = {kPixelFormatArgb32, kPixelFormatArgb64, kPixelFormatArgb128,
                                                kPixelFormatRgba32};

// A frame of w x h pixels of `format` with 13 bytes of padding per row (so
// rows after the first start at odd addresses):
// pseudo-random bytes (every 8-bit level, 16-bit levels above white), or for
// float pixels values from -0.5 to 1.5 with a few NaN, infinities and -0 in
// every channel, alpha included.
struct HostFrame {
    int32_t format;
    int32_t width, height;
    int32_t rowBytes;
    std::vector<unsigned char> bytes;

    HostFrame(int32_t format_, int32_t w, int32_t h)
        : format(format_), width(w), height(h), rowBytes(w * PackedPixelBytes(format_) + 13),
          bytes(static_cast<size_t>(rowBytes) * h) {
        uint32_t state = 12345;
        for (unsigned char &b : bytes) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(state >> 24);
        }
        if (format != kPixelFormatArgb128) return;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t v = 0; v < 4 * w; ++v) {
                float f = -0.5f + 2.0f * static_cast<float>((y * 131 + v * 17) % 101) / 100.0f;
                if ((y + v) % 37 == 0) f = std::numeric_limits<float>::quiet_NaN();
                if ((y + v) % 41 == 0) f = (v % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
                if ((y + v) % 43 == 0) f = -0.0f;
                std::memcpy(&bytes[static_cast<size_t>(y) * rowBytes + 4 * static_cast<size_t>(v)], &f, 4);
            }
    }

    // The frame read in place, as the host's frames and frei0r's are.
    FloatImage image(bool linear) const {
        return format == kPixelFormatRgba32 ? MakeRgba8Image(bytes.data(), rowBytes, width, height, linear)
                                            : MakeWorldImage(bytes.data(), rowBytes, width, height, format, linear);
    }
};

}  // namespace pelko::test
