// Pixel buffers on the host side, in the host's own layout: alpha, red,
// green, blue per pixel, rows rowBytes apart, top row first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AE_EffectSuites.h"

namespace pelko::host {

// F16 (half float) is a depth frames are kept at, never one a render runs at:
// the host converts a kept half frame to float for the effect.
enum class PixelDepth { U8 = 8, U16 = 16, F32 = 32, F16 = 116 };

// What the host knows of a depth, in one table: everything else asks it.
struct DepthTraits {
    PixelDepth depth;
    int bits;               // per channel as a user counts them: 8, 16, 32 (half: 16)
    int bytesPerPixel;      // four channels, alpha first
    float white;            // a channel's full scale in the host's levels
    PF_PixelFormat format;  // of a world at this depth; kept frames only for half
    const char *name;
};

inline constexpr DepthTraits kDepthTraits[] = {
    {PixelDepth::U8, 8, 4, 255.0f, PF_PixelFormat_ARGB32, "8-bit"},
    // The host's 16-bit white is 32768, not 65535.
    {PixelDepth::U16, 16, 8, 32768.0f, PF_PixelFormat_ARGB64, "16-bit"},
    {PixelDepth::F32, 32, 16, 1.0f, PF_PixelFormat_ARGB128, "32-bit float"},
    {PixelDepth::F16, 16, 8, 1.0f, PF_PixelFormat_INVALID, "half float"},
};

constexpr const DepthTraits &Traits(PixelDepth d) {
    for (const DepthTraits &t : kDepthTraits)
        if (t.depth == d) return t;
    return kDepthTraits[0];
}

constexpr int BytesPerPixel(PixelDepth d) { return Traits(d).bytesPerPixel; }
inline std::string DepthName(PixelDepth d) { return Traits(d).name; }

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    PixelDepth depth = PixelDepth::U8;
    int32_t rowBytes = 0;  // may exceed width * bytes per pixel (padded rows)
    std::vector<uint8_t> data;

    // An image of that size, all zero, rows padded by padBytes.
    static Image Make(int32_t width, int32_t height, PixelDepth depth, int32_t padBytes = 0);
    // Whether this image has the size, rows and memory Make gives for these.
    bool hasLayoutOf(int32_t width, int32_t height, PixelDepth depth, int32_t padBytes = 0) const;
    uint8_t *row(int32_t y) { return data.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes); }
    const uint8_t *row(int32_t y) const {
        return data.data() + static_cast<size_t>(y) * static_cast<size_t>(rowBytes);
    }
    bool empty() const { return width <= 0 || height <= 0; }

    // Channel c (0 alpha, 1 red, 2 green, 3 blue) of pixel (x, y) as a float
    // in the host's scale (8-bit /255, 16-bit /32768, float and half as is).
    float get(int32_t x, int32_t y, int c) const;
    void set(int32_t x, int32_t y, int c, float v);  // clamps and rounds for integer depths
};

// IEEE half <-> float. Every half is exactly a float; a float is rounded to
// the nearest half (ties to even), beyond the largest to infinity.
float HalfToFloat(uint16_t h);
uint16_t FloatToHalf(float f);

// A float image at half float when every value in it is exactly a half (a
// half-float file read as float), else nothing: half the memory, the same
// values.
std::optional<Image> ExactHalf(const Image &src);

// Converts to another depth (8-bit 255 <-> 16-bit 32768 <-> float 1.0).
Image ConvertDepth(const Image &src, PixelDepth depth, int32_t padBytes = 0);
// The same into out, which has src's size and the depth wanted: every pixel
// of out is written, whatever out held (its row padding is left alone).
void ConvertDepthInto(const Image &src, Image &out);
// Box-filters by an integer factor per axis, rounding the size up, as a host
// renders a downsampled layer.
Image Downsample(const Image &src, int factorX, int factorY);

}  // namespace pelko::host
