// Host frames as float rows, and the finished float rows back into host
// pixels. Built from the raw values of a host frame (data address, row bytes,
// size, pixel-format code) so that nothing here needs the host's headers.
//
// Host pixels are stored alpha, red, green, blue at increasing addresses.
// Inside the engine colour is a gamma-encoded level in [0, 1], composited
// over black; a linear working space is encoded with the power 1/2.4 on the
// way in and decoded with 2.4 on the way out.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/float_image.h"
#include "base/fmath.h"

namespace pelko {

// Pixel-format codes as the host reports them: four characters in memory
// order, read as a little-endian 32-bit value.
inline constexpr int32_t kPixelFormatArgb32 = 0x62677261;   // "argb", 8 bits per channel, full scale 255
inline constexpr int32_t kPixelFormatArgb64 = 0x36316561;   // "ae16", 16 bits per channel, full scale 32768
inline constexpr int32_t kPixelFormatArgb128 = 0x32336561;  // "ae32", float channels, full scale 1.0

bool IsAcceptedPixelFormat(int32_t format);

// 8 bits per channel stored red, green, blue, alpha at increasing addresses,
// full scale 255: frames as frei0r hosts pass them. Not a host format above:
// only MakeRgba8Image reads it; PackPlanes writes it.
inline constexpr int32_t kPixelFormatRgba32 = 0x61626772;  // "rgba"

// A FloatImage reading the host frame in place. The reader keeps only the
// address: the frame must stay checked out while any copy of the image may
// be read. A null address, a size below 1x1 or a format other than the three
// above gives the default 1x1 black image (the caller logs the format).
FloatImage MakeWorldImage(const void *data, int32_t rowBytes, int32_t width, int32_t height, int32_t format,
                          bool linear);

// A FloatImage reading 8-bit red, green, blue, alpha pixels in place; the
// same rules as MakeWorldImage.
FloatImage MakeRgba8Image(const void *data, int32_t rowBytes, int32_t width, int32_t height, bool linear);

// Levels of the integer layouts: an 8-bit channel times 1/255, a 16-bit
// one times 2^-15 (the host's 16-bit white is 32768). A linear working
// space is encoded with the power of the float nearest 1/2.4.
inline constexpr float kLevelScale8 = 0.003921569f;
inline constexpr float kLevelScale16 = 0.000030517578f;
inline constexpr float kEncodeLinear = 0.41666666f;

namespace pixels_detail {

// Not greater than 0 (NaN included) gives 0, above 1 gives 1, in selects
// that vectorise.
PELKO_FMATH_INLINE float Clamp01(float v) { return SelectF(v > 0.0f, SelectF(1.0f < v, 1.0f, v), 0.0f); }

// Channels of the host's pixels read in place; the frame may have been
// written as any type, and its rows may start at any address.
using FloatChannel [[gnu::may_alias, gnu::aligned(1)]] = float;
using Uint16Channel [[gnu::may_alias, gnu::aligned(1)]] = uint16_t;

// Pixel x of a row of the layout as premultiplied levels: colour clamped,
// then scaled by the clamped alpha. Integer levels lie in [0, 1] once
// scaled, except 16-bit ones above white. The wider layouts are read a
// channel at a time through typed pointers: the vectoriser gathers those
// into one vector per channel, not whole 8- or 16-byte pixels.
template <int32_t Format>
PELKO_FMATH_INLINE void PixelLevels(const unsigned char *row, int32_t x, float &r, float &g, float &b) {
    if constexpr (Format == kPixelFormatArgb128) {
        const FloatChannel *p = reinterpret_cast<const FloatChannel *>(row) + 4 * static_cast<size_t>(x);
        const float a = Clamp01(p[0]);
        r = Clamp01(p[1]) * a;
        g = Clamp01(p[2]) * a;
        b = Clamp01(p[3]) * a;
    } else if constexpr (Format == kPixelFormatArgb64) {
        const Uint16Channel *p = reinterpret_cast<const Uint16Channel *>(row) + 4 * static_cast<size_t>(x);
        const float a = Clamp01(static_cast<float>(p[0]) * kLevelScale16);
        r = Clamp01(static_cast<float>(p[1]) * kLevelScale16) * a;
        g = Clamp01(static_cast<float>(p[2]) * kLevelScale16) * a;
        b = Clamp01(static_cast<float>(p[3]) * kLevelScale16) * a;
    } else {
        uint32_t p;
        std::memcpy(&p, row + 4 * static_cast<size_t>(x), sizeof p);
        // Bytes at increasing addresses from the low end: alpha first, or
        // last for "rgba".
        const int alpha = Format == kPixelFormatRgba32 ? 24 : 0;
        const int red = Format == kPixelFormatRgba32 ? 0 : 8;
        const auto level = [p](int shift) { return static_cast<float>((p >> shift) & 0xffu) * kLevelScale8; };
        const float a = level(alpha);
        r = level(red) * a;
        g = level(red + 8) * a;
        b = level(red + 16) * a;
    }
}

// Blocks of this many pixels have a fixed trip count, so the loops over
// them vectorise at any width up to 16 lanes.
inline constexpr int32_t kPlaneChunk = 16;

template <int32_t Format>
PELKO_FMATH_INLINE void ReadPlanesOf(const unsigned char *row, int32_t x0, int32_t n, bool linear,
                                     float *__restrict r, float *__restrict g, float *__restrict b) {
    int32_t i = 0;
    for (; i + kPlaneChunk <= n; i += kPlaneChunk) {
        for (int32_t k = 0; k < kPlaneChunk; ++k) PixelLevels<Format>(row, x0 + i + k, r[i + k], g[i + k], b[i + k]);
        if (linear)
            for (float *plane : {r + i, g + i, b + i})
                for (int32_t k = 0; k < kPlaneChunk; ++k) plane[k] = PowF(plane[k], kEncodeLinear);
    }
    for (; i < n; ++i) {
        PixelLevels<Format>(row, x0 + i, r[i], g[i], b[i]);
        if (linear) {
            r[i] = PowF(r[i], kEncodeLinear);
            g[i] = PowF(g[i], kEncodeLinear);
            b[i] = PowF(b[i], kEncodeLinear);
        }
    }
}

}  // namespace pixels_detail

// Pixels x0 .. x0 + n - 1 of row y of an image with a frame (FloatImage::
// frame) as three planes of n values (red, green, blue): the values readRow
// gives for them, bit for bit. 0 <= x0 and x0 + n <= width; a row index
// outside the frame reads the nearest row. Inline, so a caller's vector
// copies (engine/simd.h) convert with their own instructions.
inline void ReadPlanes(const FloatImage &image, int32_t y, int32_t x0, int32_t n, float *r, float *g, float *b) {
    using namespace pixels_detail;
    const FloatImage::Frame &f = image.frame;
    y = y < 0 ? 0 : (y < image.height ? y : image.height - 1);
    const unsigned char *row = static_cast<const unsigned char *>(f.data) + static_cast<int64_t>(y) * f.rowBytes;
    if (f.format == kPixelFormatArgb128)
        ReadPlanesOf<kPixelFormatArgb128>(row, x0, n, f.linear, r, g, b);
    else if (f.format == kPixelFormatArgb64)
        ReadPlanesOf<kPixelFormatArgb64>(row, x0, n, f.linear, r, g, b);
    else if (f.format == kPixelFormatRgba32)
        ReadPlanesOf<kPixelFormatRgba32>(row, x0, n, f.linear, r, g, b);
    else
        ReadPlanesOf<kPixelFormatArgb32>(row, x0, n, f.linear, r, g, b);
}

// Bytes of one pixel: 16 for "ae32", 8 for "ae16", else 4.
inline constexpr int32_t PackedPixelBytes(int32_t format) {
    return format == kPixelFormatArgb128 ? 16 : format == kPixelFormatArgb64 ? 8 : 4;
}

// A level in [0, 1] as an 8-bit or 16-bit channel: value * full scale + 0.5,
// truncated.
// Quantise8Word is the 8-bit level in a 32-bit word: the same value, by
// conversions that loops vectorise.
inline uint32_t Quantise8Word(float v) {
    return static_cast<uint32_t>(static_cast<int32_t>(v * 255.0f + 0.5f)) & 0xffu;
}
inline uint8_t Quantise8(float v) { return static_cast<uint8_t>(Quantise8Word(v)); }
inline uint16_t Quantise16(float v) { return static_cast<uint16_t>(v * 32768.0f + 0.5f); }

// Output packing of three planes of n values (red, green, blue), each
// already in [0, 1], into host pixels with opaque alpha: "ae32" as float,
// "ae16" as 16-bit, "rgba" as 8-bit red first, any other code as 8-bit.
// Integers are rounded by truncating value * full scale + 0.5. Inline, so a
// caller's vector copies (engine/simd.h) pack with their own instructions.
inline void PackPlanes(const float *__restrict r, const float *__restrict g, const float *__restrict b, int32_t n,
                       int32_t format, void *dst) {
    auto *__restrict out = static_cast<unsigned char *>(dst);  // bytes may alias anything: say they do not
    if (format == kPixelFormatArgb128) {
        for (int32_t x = 0; x < n; ++x) {
            const float p[4] = {1.0f, r[x], g[x], b[x]};
            std::memcpy(out + sizeof p * static_cast<size_t>(x), p, sizeof p);
        }
    } else if (format == kPixelFormatArgb64) {
        for (int32_t x = 0; x < n; ++x) {
            const uint16_t p[4] = {32768, Quantise16(r[x]), Quantise16(g[x]), Quantise16(b[x])};
            std::memcpy(out + sizeof p * static_cast<size_t>(x), p, sizeof p);
        }
    } else if constexpr (std::endian::native == std::endian::little) {
        // One 32-bit word per pixel, whose bytes in memory are alpha first, or
        // last for "rgba": written whole, so the loop vectorises.
        const auto level = [](float v, int byte) { return Quantise8Word(v) << (8 * byte); };
        const auto store = [out](int32_t x, uint32_t word) {
            std::memcpy(out + 4 * static_cast<size_t>(x), &word, sizeof word);
        };
        if (format == kPixelFormatRgba32) {
            for (int32_t x = 0; x < n; ++x) store(x, level(r[x], 0) | level(g[x], 1) | level(b[x], 2) | 0xff000000u);
        } else {
            for (int32_t x = 0; x < n; ++x) store(x, 0xffu | level(r[x], 1) | level(g[x], 2) | level(b[x], 3));
        }
    } else {
        const int first = format == kPixelFormatRgba32 ? 0 : 1;
        const int alpha = format == kPixelFormatRgba32 ? 3 : 0;
        for (int32_t x = 0; x < n; ++x) {
            unsigned char *p = out + 4 * static_cast<size_t>(x);
            p[alpha] = 255;
            p[first] = Quantise8(r[x]);
            p[first + 1] = Quantise8(g[x]);
            p[first + 2] = Quantise8(b[x]);
        }
    }
}

}  // namespace pelko
