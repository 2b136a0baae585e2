#include "pixels/world_reader.h"

#include <algorithm>
#include <cstring>

#include "base/fmath.h"

namespace pelko {
namespace {

constexpr float kScale8 = 0.003921569f;      // 1/255
constexpr float kScale16 = 0.000030517578f;  // 2^-15: the host's 16-bit white is 32768
constexpr float kEncodeLinear = 0.41666666f;  // nearest float to 1/2.4

// Not greater than 0 (NaN included) gives 0, above 1 gives 1.
constexpr float Clamp01(float v) { return v > 0.0f ? std::min(v, 1.0f) : 0.0f; }

// Composited over black: colour clamped, then scaled by the clamped alpha.
inline void StorePixel(float a, float r, float g, float b, float *dst) {
    a = Clamp01(a);
    dst[0] = Clamp01(r) * a;
    dst[1] = Clamp01(g) * a;
    dst[2] = Clamp01(b) * a;
}

// v = v^(1/2.4) for n values, in fixed-size blocks the compiler vectorises.
void EncodeLinear(float *v, size_t n) {
    constexpr size_t kBlock = 64;
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (size_t j = 0; j < kBlock; ++j) v[i + j] = PowF(v[i + j], kEncodeLinear);
    for (; i < n; ++i) v[i] = PowF(v[i], kEncodeLinear);
}

// Clamp01(v * kScale8) for every 8-bit level: the same bits as computing it,
// a load instead of a conversion, a multiply and a clamp per channel.
struct Levels8 {
    float value[256] = {};
    constexpr Levels8() {
        for (int v = 0; v < 256; ++v) value[v] = Clamp01(static_cast<float>(v) * kScale8);
    }
};
constexpr Levels8 kLevels8;

struct WorldReader {
    const unsigned char *data;
    int32_t rowBytes;
    int32_t width;
    int32_t height;
    int32_t format;
    bool linear;

    void operator()(int32_t y, float *dst) const {
        const unsigned char *row = Row(y);
        if (format == kPixelFormatArgb128) {
            for (int32_t x = 0; x < width; ++x) Pixel128(row, x, dst + 3 * static_cast<size_t>(x));
        } else if (format == kPixelFormatArgb64) {
            for (int32_t x = 0; x < width; ++x) Pixel64(row, x, dst + 3 * static_cast<size_t>(x));
        } else if (format == kPixelFormatRgba32) {
            for (int32_t x = 0; x < width; ++x) PixelRgba32(row, x, dst + 3 * static_cast<size_t>(x));
        } else {
            for (int32_t x = 0; x < width; ++x) Pixel32(row, x, dst + 3 * static_cast<size_t>(x));
        }
        if (linear) EncodeLinear(dst, 3 * static_cast<size_t>(width));
    }

    // The pixels xs[0 .. n-1] of row y only (thumbnails read a few columns).
    void operator()(int32_t y, const int32_t *xs, int32_t n, float *dst) const {
        const unsigned char *row = Row(y);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t x = std::clamp(xs[k], 0, width - 1);
            float *out = dst + 3 * static_cast<size_t>(k);
            if (format == kPixelFormatArgb128)
                Pixel128(row, x, out);
            else if (format == kPixelFormatArgb64)
                Pixel64(row, x, out);
            else if (format == kPixelFormatRgba32)
                PixelRgba32(row, x, out);
            else
                Pixel32(row, x, out);
        }
        if (linear) EncodeLinear(dst, 3 * static_cast<size_t>(n));
    }

private:
    const unsigned char *Row(int32_t y) const {
        // Callers stay inside the frame; a stray index must still not read
        // outside the host's pixels.
        y = std::clamp(y, 0, height - 1);
        return data + static_cast<int64_t>(y) * rowBytes;
    }
    static void Pixel128(const unsigned char *row, int32_t x, float *dst) {
        float p[4];
        std::memcpy(p, row + static_cast<size_t>(x) * sizeof p, sizeof p);
        StorePixel(p[0], p[1], p[2], p[3], dst);
    }
    static void Pixel64(const unsigned char *row, int32_t x, float *dst) {
        uint16_t p[4];
        std::memcpy(p, row + static_cast<size_t>(x) * sizeof p, sizeof p);
        StorePixel(p[0] * kScale16, p[1] * kScale16, p[2] * kScale16, p[3] * kScale16, dst);
    }
    // StorePixel's clamps already applied by the table.
    static void Store8(unsigned char a, unsigned char r, unsigned char g, unsigned char b, float *dst) {
        const float *level = kLevels8.value;
        const float alpha = level[a];
        dst[0] = level[r] * alpha;
        dst[1] = level[g] * alpha;
        dst[2] = level[b] * alpha;
    }
    static void Pixel32(const unsigned char *row, int32_t x, float *dst) {
        const unsigned char *p = row + 4 * static_cast<size_t>(x);
        Store8(p[0], p[1], p[2], p[3], dst);
    }
    static void PixelRgba32(const unsigned char *row, int32_t x, float *dst) {
        const unsigned char *p = row + 4 * static_cast<size_t>(x);
        Store8(p[3], p[0], p[1], p[2], dst);
    }
};

inline uint8_t Quantise8(float v) { return static_cast<uint8_t>(v * 255.0f + 0.5f); }
inline uint16_t Quantise16(float v) { return static_cast<uint16_t>(v * 32768.0f + 0.5f); }

}  // namespace

bool IsAcceptedPixelFormat(int32_t format) {
    return format == kPixelFormatArgb32 || format == kPixelFormatArgb64 || format == kPixelFormatArgb128;
}

namespace {

FloatImage MakeReader(const void *data, int32_t rowBytes, int32_t width, int32_t height, int32_t format, bool linear) {
    FloatImage image;
    if (data == nullptr || width < 1 || height < 1) return image;
    image.width = width;
    image.height = height;
    const WorldReader reader{static_cast<const unsigned char *>(data), rowBytes, width, height, format, linear};
    image.readRow = [reader](int32_t y, float *dst) { reader(y, dst); };
    image.readColumns = [reader](int32_t y, const int32_t *xs, int32_t n, float *dst) { reader(y, xs, n, dst); };
    return image;
}

}  // namespace

FloatImage MakeWorldImage(const void *data, int32_t rowBytes, int32_t width, int32_t height, int32_t format,
                          bool linear) {
    if (!IsAcceptedPixelFormat(format)) return FloatImage{};
    return MakeReader(data, rowBytes, width, height, format, linear);
}

FloatImage MakeRgba8Image(const void *data, int32_t rowBytes, int32_t width, int32_t height, bool linear) {
    return MakeReader(data, rowBytes, width, height, kPixelFormatRgba32, linear);
}

void PackRow8(const float *rgb, int32_t width, void *dst) {
    auto *out = static_cast<unsigned char *>(dst);
    for (int32_t x = 0; x < width; ++x, rgb += 3, out += 4) {
        out[0] = 255;
        out[1] = Quantise8(rgb[0]);
        out[2] = Quantise8(rgb[1]);
        out[3] = Quantise8(rgb[2]);
    }
}

void PackRow16(const float *rgb, int32_t width, void *dst) {
    auto *out = static_cast<unsigned char *>(dst);
    for (int32_t x = 0; x < width; ++x, rgb += 3, out += 4 * sizeof(uint16_t)) {
        const uint16_t p[4] = {32768, Quantise16(rgb[0]), Quantise16(rgb[1]), Quantise16(rgb[2])};
        std::memcpy(out, p, sizeof p);
    }
}

void PackRowFloat(const float *rgb, int32_t width, void *dst) {
    auto *out = static_cast<unsigned char *>(dst);
    for (int32_t x = 0; x < width; ++x, rgb += 3, out += 4 * sizeof(float)) {
        const float p[4] = {1.0f, rgb[0], rgb[1], rgb[2]};
        std::memcpy(out, p, sizeof p);
    }
}

void PackRowRgba8(const float *rgb, int32_t width, void *dst) {
    auto *out = static_cast<unsigned char *>(dst);
    for (int32_t x = 0; x < width; ++x, rgb += 3, out += 4) {
        out[0] = Quantise8(rgb[0]);
        out[1] = Quantise8(rgb[1]);
        out[2] = Quantise8(rgb[2]);
        out[3] = 255;
    }
}

void PackRow(const float *rgb, int32_t width, int32_t format, void *dst) {
    if (format == kPixelFormatRgba32)
        PackRowRgba8(rgb, width, dst);
    else if (format == kPixelFormatArgb128)
        PackRowFloat(rgb, width, dst);
    else if (format == kPixelFormatArgb64)
        PackRow16(rgb, width, dst);
    else
        PackRow8(rgb, width, dst);
}

}  // namespace pelko
