// Images as the plug-in standard hands them over (red, green, blue and
// maybe alpha at increasing addresses; rows from the bottom up, any row
// stride, negative too) turned into what the core reads and writes: host
// frames of the AE layout, top row first. Only layout and scale change: a
// level the core would see from an AE host it sees here too, so the same
// pictures give the same bits through either shell.
#pragma once

#include <cstdint>
#include <vector>

#include "base/float_image.h"

namespace pelko::ofx {

enum class Depth { Byte, Short, Half, Float };

struct ImageDesc {
    void *data = nullptr;  // the bottom-left pixel of the bounds
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t rowBytes = 0;
    Depth depth = Depth::Byte;
    int32_t components = 4;     // 4 RGBA, 3 RGB
    bool premultiplied = true;  // colour already over black: alpha is not applied again

    int32_t width() const { return x2 - x1; }
    int32_t height() const { return y2 - y1; }
    int32_t pixelBytes() const;
    // Address of row y counted from the top (0) of the bounds.
    unsigned char *rowFromTop(int32_t y) const;
    // Whether the description can be read: a size of at least 1x1, data, a
    // stride that holds a row.
    bool usable() const;
};

// A 16-bit channel's level: white is 65535 here, not the AE host's 32768.
inline constexpr float kLevelScale16Full = 1.0f / 65535.0f;

float HalfToFloat(uint16_t h);
uint16_t FloatToHalf(float f);  // nearest, ties to even

// The source as a frame the core reads: 8-bit pictures as 8-bit AE pixels
// (alpha, red, green, blue), the others as float AE pixels, in `buffer`,
// which must outlive every copy of the image. Unusable images give the 1x1
// black default, as a frame the host could not give.
FloatImage ReadSource(const ImageDesc &image, bool linear, std::vector<unsigned char> &buffer);

// The layout the tube writes for an output of this depth, and whether it can
// write the host's image in place (8-bit RGBA) instead of into a scratch
// buffer that WriteOutput then converts.
int32_t TubeFormatFor(const ImageDesc &out);
bool TubeWritesInPlace(const ImageDesc &out);

// Packs the tube's rows (top first, `format` as TubeFormatFor gave, tightly
// packed) into the host's image.
void WriteOutput(const unsigned char *rows, int32_t format, const ImageDesc &out);

// The failure picture: the source copied where it overlaps the output (in
// image coordinates), transparent black elsewhere and when depth or
// components differ.
void CopySource(const ImageDesc *source, const ImageDesc &out);

}  // namespace pelko::ofx
