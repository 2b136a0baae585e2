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

namespace pelko {

// Pixel-format codes as the host reports them: four characters in memory
// order, read as a little-endian 32-bit value.
inline constexpr int32_t kPixelFormatArgb32 = 0x62677261;   // "argb", 8 bits per channel, full scale 255
inline constexpr int32_t kPixelFormatArgb64 = 0x36316561;   // "ae16", 16 bits per channel, full scale 32768
inline constexpr int32_t kPixelFormatArgb128 = 0x32336561;  // "ae32", float channels, full scale 1.0

bool IsAcceptedPixelFormat(int32_t format);

// 8 bits per channel stored red, green, blue, alpha at increasing addresses,
// full scale 255: frames as frei0r hosts pass them. Not a host format above:
// only MakeRgba8Image reads it; PackRow writes it.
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

// Output packing of one row of width R, G, B triplets, each already in
// [0, 1], into host pixels with opaque alpha. Integers are rounded by
// truncating value * full scale + 0.5.
void PackRow8(const float *rgb, int32_t width, void *dst);
void PackRow16(const float *rgb, int32_t width, void *dst);
void PackRowFloat(const float *rgb, int32_t width, void *dst);
void PackRowRgba8(const float *rgb, int32_t width, void *dst);
// "ae32" as float, "ae16" as 16-bit, "rgba" as 8-bit red first, any other
// code as 8-bit.
void PackRow(const float *rgb, int32_t width, int32_t format, void *dst);

// The same packing from three planes of n values (red, green, blue), the
// same bytes as PackRow of the interleaved triplets. Inline, so a caller's
// vector copies (engine/simd.h) pack with their own instructions.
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
