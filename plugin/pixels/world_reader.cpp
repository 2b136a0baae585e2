#include "pixels/world_reader.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/fmath.h"

namespace pelko {
namespace {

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

// Clamp01(v * kLevelScale8) for every 8-bit level: the same bits as computing it,
// a load instead of a conversion, a multiply and a clamp per channel.
struct Levels8 {
    float value[256] = {};
    constexpr Levels8() {
        for (int v = 0; v < 256; ++v) value[v] = Clamp01(static_cast<float>(v) * kLevelScale8);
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
        // Four pixels at a time where the processor has 4-lane vectors; the
        // rest (and every pixel elsewhere) one by one, with the same values.
        int32_t x = 0;
        if (format == kPixelFormatArgb128) {
#if defined(__SSE2__)
            for (; x + 4 <= width; x += 4) Four128(row, x, dst + 3 * static_cast<size_t>(x));
#endif
            for (; x < width; ++x) Pixel128(row, x, dst + 3 * static_cast<size_t>(x));
        } else if (format == kPixelFormatArgb64) {
#if defined(__SSE2__)
            for (; x + 4 <= width; x += 4) Four64(row, x, dst + 3 * static_cast<size_t>(x));
#endif
            for (; x < width; ++x) Pixel64(row, x, dst + 3 * static_cast<size_t>(x));
        } else if (format == kPixelFormatRgba32) {
#if defined(__SSE2__)
            for (; x + 4 <= width; x += 4) Four32(row, x, true, dst + 3 * static_cast<size_t>(x));
#endif
            for (; x < width; ++x) PixelRgba32(row, x, dst + 3 * static_cast<size_t>(x));
        } else {
#if defined(__SSE2__)
            for (; x + 4 <= width; x += 4) Four32(row, x, false, dst + 3 * static_cast<size_t>(x));
#endif
            for (; x < width; ++x) Pixel32(row, x, dst + 3 * static_cast<size_t>(x));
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
        StorePixel(p[0] * kLevelScale16, p[1] * kLevelScale16, p[2] * kLevelScale16, p[3] * kLevelScale16, dst);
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

#if defined(__SSE2__)
    // Pixels x .. x + 3 as StorePixel gives them. Each vector holds one pixel
    // as (alpha, red, green, blue); the lanes are IEEE operations on the same
    // values in the same order, so the bits are those of the scalar path.

    // Clamp01 of every lane: above 0 (NaN is not) gives min(v, 1), else 0.
    static __m128 Clamp01x4(__m128 v) {
        const __m128 above = _mm_cmpgt_ps(v, _mm_setzero_ps());
        return _mm_and_ps(above, _mm_min_ps(v, _mm_set1_ps(1.0f)));
    }
    // Colour lanes times the alpha lane (the alpha lane squares, unused).
    static __m128 Premultiply(__m128 argb) { return _mm_mul_ps(argb, _mm_shuffle_ps(argb, argb, 0)); }
    // The colour lanes of four pixels as 12 floats.
    static void StoreFour(__m128 p0, __m128 p1, __m128 p2, __m128 p3, float *dst) {
        const __m128 b0r1 = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(1, 1, 3, 3));
        _mm_storeu_ps(dst, _mm_shuffle_ps(p0, b0r1, _MM_SHUFFLE(2, 0, 2, 1)));      // r0 g0 b0 r1
        _mm_storeu_ps(dst + 4, _mm_shuffle_ps(p1, p2, _MM_SHUFFLE(2, 1, 3, 2)));  // g1 b1 r2 g2
        const __m128 b2r3 = _mm_shuffle_ps(p2, p3, _MM_SHUFFLE(1, 1, 3, 3));
        _mm_storeu_ps(dst + 8, _mm_shuffle_ps(b2r3, p3, _MM_SHUFFLE(3, 2, 2, 0)));  // b2 r3 g3 b3
    }
    static void Four128(const unsigned char *row, int32_t x, float *dst) {
        const auto *p = reinterpret_cast<const float *>(row + static_cast<size_t>(x) * 16);
        __m128 v[4];
        for (int k = 0; k < 4; ++k) v[k] = Premultiply(Clamp01x4(_mm_loadu_ps(p + 4 * k)));
        StoreFour(v[0], v[1], v[2], v[3], dst);
    }
    // Integer levels scaled to at least 0: clamping keeps min(v, 1) only.
    static void Four64(const unsigned char *row, int32_t x, float *dst) {
        const unsigned char *p = row + static_cast<size_t>(x) * 8;
        const __m128i zero = _mm_setzero_si128();
        const __m128 scale = _mm_set1_ps(kLevelScale16);
        const __m128 one = _mm_set1_ps(1.0f);
        __m128 v[4];
        for (int k = 0; k < 2; ++k) {
            const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
            const __m128 lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(two, zero)), scale);
            const __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(two, zero)), scale);
            v[2 * k] = Premultiply(_mm_min_ps(lo, one));
            v[2 * k + 1] = Premultiply(_mm_min_ps(hi, one));
        }
        StoreFour(v[0], v[1], v[2], v[3], dst);
    }
    // 8-bit levels scaled by 1/255 lie in [0, 1] already: clamping keeps
    // them. Here each vector holds one channel of the four pixels, taken
    // from the 32-bit pixels by shifts; rgbaOrder: stored red, green, blue,
    // alpha instead of alpha first.
    static void Four32(const unsigned char *row, int32_t x, bool rgbaOrder, float *dst) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + static_cast<size_t>(x) * 4));
        const __m128i low = _mm_set1_epi32(0xff);
        const __m128i byte0 = _mm_and_si128(four, low);
        const __m128i byte1 = _mm_and_si128(_mm_srli_epi32(four, 8), low);
        const __m128i byte2 = _mm_and_si128(_mm_srli_epi32(four, 16), low);
        const __m128i byte3 = _mm_srli_epi32(four, 24);
        const __m128 scale = _mm_set1_ps(kLevelScale8);
        const auto level = [&](__m128i v) { return _mm_mul_ps(_mm_cvtepi32_ps(v), scale); };
        const __m128 a = level(rgbaOrder ? byte3 : byte0);
        const __m128 r = _mm_mul_ps(level(rgbaOrder ? byte0 : byte1), a);
        const __m128 g = _mm_mul_ps(level(rgbaOrder ? byte1 : byte2), a);
        const __m128 b = _mm_mul_ps(level(rgbaOrder ? byte2 : byte3), a);
        // r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3
        const __m128 rgLow = _mm_unpacklo_ps(r, g);   // r0 g0 r1 g1
        const __m128 rgHigh = _mm_unpackhi_ps(r, g);  // r2 g2 r3 g3
        const __m128 b0r1 = _mm_shuffle_ps(b, r, _MM_SHUFFLE(1, 1, 0, 0));
        _mm_storeu_ps(dst, _mm_shuffle_ps(rgLow, b0r1, _MM_SHUFFLE(2, 0, 1, 0)));
        const __m128 g1b1 = _mm_shuffle_ps(g, b, _MM_SHUFFLE(1, 1, 1, 1));
        _mm_storeu_ps(dst + 4, _mm_shuffle_ps(g1b1, rgHigh, _MM_SHUFFLE(1, 0, 2, 0)));
        const __m128 b2r3 = _mm_shuffle_ps(b, rgHigh, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 g3b3 = _mm_shuffle_ps(rgHigh, b, _MM_SHUFFLE(3, 3, 3, 3));
        _mm_storeu_ps(dst + 8, _mm_shuffle_ps(b2r3, g3b3, _MM_SHUFFLE(2, 0, 2, 0)));
    }
#endif
};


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
    image.frame = {data, rowBytes, format, linear};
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
