/*
 * Converts pixels between the host's images, whose data pointer addresses the bottom row, and
 * tightly packed buffers that start at the top. ReadSource reorders the host's RGB or RGBA into
 * alpha-first pixels and wraps them as a FloatImage; WriteOutput takes finished rows back into the
 * host's depth and components. CopySource needs no such buffer and copies the source straight to
 * the output. ImageDesc::usable guards the reading and copying paths, while WriteOutput leaves
 * that check to its caller.
 */
#include "ofx/ofx_pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pixels/world_reader.h"

namespace pelko::ofx {

// Short and Half both take two bytes a channel, so an RGB half pixel is 6 bytes and an RGBA float
// pixel 16.
int32_t ImageDesc::pixelBytes() const {
    const int32_t channel = depth == Depth::Byte ? 1 : depth == Depth::Float ? 4 : 2;
    return channel * components;
}

// Row 0 from the top is the last one in the host's order: with 1080 rows it lies 1079 strides past
// data. The product is taken in 64 bits, and a negative stride works unchanged.
unsigned char *ImageDesc::rowFromTop(int32_t y) const {
    return static_cast<unsigned char *>(data) + static_cast<int64_t>(height() - 1 - y) * rowBytes;
}

bool ImageDesc::usable() const {
    if (!data || x2 <= x1 || y2 <= y1 || (components != 3 && components != 4)) return false;
    // Sides are computed in 64 bits so that extreme bounds cannot overflow. The limit of 30000
    // also keeps a packed row, at most 480000 bytes, within int32_t. The stride may be negative,
    // so its magnitude is compared.
    const int64_t w = int64_t{x2} - x1, h = int64_t{y2} - y1;
    const int64_t stride = rowBytes < 0 ? -int64_t{rowBytes} : int64_t{rowBytes};
    return w <= 30000 && h <= 30000 && stride >= w * pixelBytes();
}

// Exact for every finite half, since a float has room for all its exponents and mantissa bits.
float HalfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t{h & 0x8000u} << 16;
    const uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // The exponent moves from a bias of 15 to one of 127, hence 112: 1.0 is 0x3c00 with
        // exponent 15, which becomes 127.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {  // subnormal: shift until the leading one is the implicit bit
        // For the smallest half, 0x0001, ten shifts bring e from 113 to 103, which is 2^-24. The
        // leading one is then masked off because a normal float implies it.
        int32_t e = 113;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3ffu) << 13);
    }
    return std::bit_cast<float>(bits);
}

// Rounds to the nearest half, ties to the even one. Too large becomes infinity, too small a signed
// zero, and NaN stays NaN though its payload is lost.
uint16_t FloatToHalf(float f) {
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude >= 0x7f800000u) return static_cast<uint16_t>(sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u : 0));
    // 0x477ff000 is 65520, midway between the largest half, 65504, and 65536; the tie already goes
    // up to infinity.
    if (magnitude >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // rounds past the largest half
    if (magnitude < 0x38800000u) {  // below the smallest normal half
        // Below 2^-25, half the smallest subnormal, everything rounds to zero. Exactly 2^-25 goes
        // on and ties to the even zero.
        if (magnitude < 0x33000000u) return sign;
        const uint32_t shift = 126 - (magnitude >> 23);  // 14 .. 24
        const uint32_t m = (magnitude & 0x7fffffu) | 0x800000u;
        uint32_t half = m >> shift;
        const uint32_t rest = m & ((1u << shift) - 1);
        const uint32_t midway = 1u << (shift - 1);
        // A carry out of the ten mantissa bits gives 0x400, which is the smallest normal half, so
        // it needs no special case.
        if (rest > midway || (rest == midway && (half & 1u))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    // Exponent and mantissa shift down together and the bias is corrected by 112: 1.0, 0x3f800000,
    // gives 0x1fc00 - 0x1c000 = 0x3c00. Rounding up may carry into the exponent, which yields the
    // next power of two as it should.
    uint32_t half = ((magnitude >> 13) - (112u << 10));
    const uint32_t rest = magnitude & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return static_cast<uint16_t>(sign | half);
}

namespace {

// Reads one channel through memcpy, so the host's rows need no particular alignment. Bytes come
// back unscaled, 0 to 255.
float Channel(const unsigned char *p, Depth depth, int32_t c) {
    switch (depth) {
    case Depth::Short: {
        uint16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return static_cast<float>(v) * kLevelScale16Full;
    }
    case Depth::Half: {
        uint16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return HalfToFloat(v);
    }
    case Depth::Float: {
        float v;
        std::memcpy(&v, p + 4 * c, 4);
        return v;
    }
    default: return static_cast<float>(p[c]);
    }
}

}  // namespace

// An unusable image gives an empty FloatImage and leaves the buffer alone. Otherwise the buffer is
// resized and filled, as bytes for byte images and as floats for all other depths.
FloatImage ReadSource(const ImageDesc &image, bool linear, std::vector<unsigned char> &buffer) {
    if (!image.usable()) return FloatImage{};
    const int32_t w = image.width(), h = image.height();
    const int32_t px = image.pixelBytes();
    // Alpha is carried over only from RGBA that is not premultiplied; in all other cases the pixel
    // is made opaque. This also keeps src[3] from being read in a three-channel image.
    const bool keepAlpha = image.components == 4 && !image.premultiplied;
    if (image.depth == Depth::Byte) {
        buffer.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        for (int32_t y = 0; y < h; ++y) {
            const unsigned char *src = image.rowFromTop(y);
            unsigned char *dst = buffer.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
            for (int32_t x = 0; x < w; ++x, src += px, dst += 4) {
                dst[0] = keepAlpha ? src[3] : 255;
                dst[1] = src[0];
                dst[2] = src[1];
                dst[3] = src[2];
            }
        }
        return MakeWorldImage(buffer.data(), w * 4, w, h, kPixelFormatArgb32, linear);
    }
    buffer.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 16);
    for (int32_t y = 0; y < h; ++y) {
        const unsigned char *src = image.rowFromTop(y);
        unsigned char *dst = buffer.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 16;
        for (int32_t x = 0; x < w; ++x, src += px, dst += 16) {
            const float p[4] = {keepAlpha ? Channel(src, image.depth, 3) : 1.0f, Channel(src, image.depth, 0),
                                Channel(src, image.depth, 1), Channel(src, image.depth, 2)};
            std::memcpy(dst, p, sizeof p);
        }
    }
    return MakeWorldImage(buffer.data(), w * 16, w, h, kPixelFormatArgb128, linear);
}

// Byte output is asked for as RGBA bytes; every other depth goes through float ARGB and is
// converted in WriteOutput.
int32_t TubeFormatFor(const ImageDesc &out) {
    return out.depth == Depth::Byte ? kPixelFormatRgba32 : kPixelFormatArgb128;
}

// Only RGBA bytes already have the host's layout. RGB bytes must still lose their alpha in
// WriteOutput.
bool TubeWritesInPlace(const ImageDesc &out) { return out.depth == Depth::Byte && out.components == 4; }

void WriteOutput(const unsigned char *rows, int32_t format, const ImageDesc &out) {
    const int32_t w = out.width(), h = out.height();
    const int32_t px = out.pixelBytes();
    const size_t inPixel = format == kPixelFormatArgb128 ? 16 : 4;
    for (int32_t y = 0; y < h; ++y) {
        const unsigned char *src = rows + static_cast<size_t>(y) * static_cast<size_t>(w) * inPixel;
        unsigned char *dst = out.rowFromTop(y);
        for (int32_t x = 0; x < w; ++x, src += inPixel, dst += px) {
            if (format != kPixelFormatArgb128) {  // "rgba" bytes
                // With three components this copies red, green and blue and skips the alpha byte.
                std::memcpy(dst, src, static_cast<size_t>(out.components));
                continue;
            }
            float p[4];
            std::memcpy(p, src, sizeof p);
            // From alpha-first to the host's order; the incoming alpha is dropped and the output
            // is opaque.
            const float rgba[4] = {p[1], p[2], p[3], 1.0f};
            // Short levels round by adding a half before truncation: 0.5 gives 32767.5 + 0.5 =
            // 32768.
            for (int32_t c = 0; c < out.components; ++c) {
                if (out.depth == Depth::Float) {
                    std::memcpy(dst + 4 * c, &rgba[c], 4);
                } else {
                    // Levels arrive in [0, 1]: the tube clamps before packing.
                    const uint16_t v = out.depth == Depth::Short ? static_cast<uint16_t>(rgba[c] * 65535.0f + 0.5f)
                                                                 : FloatToHalf(rgba[c]);
                    std::memcpy(dst + 2 * c, &v, 2);
                }
            }
        }
    }
}

void CopySource(const ImageDesc *source, const ImageDesc &out) {
    if (!out.usable()) return;
    const size_t rowBytes = static_cast<size_t>(out.width()) * static_cast<size_t>(out.pixelBytes());
    // Cleared first, so whatever the source does not cover, or all of it when the formats differ,
    // stays zero.
    for (int32_t y = 0; y < out.height(); ++y) std::memset(out.rowFromTop(y), 0, rowBytes);
    if (!source || !source->usable() || source->depth != out.depth || source->components != out.components) return;
    // The bounds share one coordinate system, so the overlap is an intersection: a source from 0
    // to 1920 and an output from 100 to 500 copy 100 to 500, starting 100 pixels into the source
    // row.
    const int32_t x1 = std::max(source->x1, out.x1), x2 = std::min(source->x2, out.x2);
    const int32_t y1 = std::max(source->y1, out.y1), y2 = std::min(source->y2, out.y2);
    if (x1 >= x2 || y1 >= y2) return;
    const int32_t px = out.pixelBytes();
    // Both images run from the bottom up, so rows are matched by coordinate with no flip, each
    // through its own stride.
    for (int32_t y = y1; y < y2; ++y) {
        const unsigned char *src = static_cast<const unsigned char *>(source->data) +
                                   static_cast<int64_t>(y - source->y1) * source->rowBytes +
                                   static_cast<int64_t>(x1 - source->x1) * px;
        unsigned char *dst = static_cast<unsigned char *>(out.data) + static_cast<int64_t>(y - out.y1) * out.rowBytes +
                             static_cast<int64_t>(x1 - out.x1) * px;
        std::memmove(dst, src, static_cast<size_t>(x2 - x1) * static_cast<size_t>(px));
    }
}

}  // namespace pelko::ofx
