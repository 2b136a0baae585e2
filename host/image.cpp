#include "image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelko::host {

namespace {
constexpr float kWhite8 = Traits(PixelDepth::U8).white;
constexpr float kWhite16 = Traits(PixelDepth::U16).white;
}  // namespace

float HalfToFloat(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exp = (h >> 10) & 0x1fu;
    uint32_t mant = h & 0x3ffu;
    uint32_t bits;
    if (exp == 0 && mant == 0) {
        bits = sign;
    } else if (exp == 0) {
        // Below the smallest normal half: normalise into a float exponent.
        uint32_t shifts = 0;
        while (!(mant & 0x400u)) {
            mant <<= 1;
            ++shifts;
        }
        bits = sign | ((113u - shifts) << 23) | ((mant & 0x3ffu) << 13);
    } else if (exp == 31) {
        bits = sign | 0x7f800000u | (mant << 13);  // infinity, NaN keeps its payload
    } else {
        bits = sign | ((exp + 112u) << 23) | (mant << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint16_t FloatToHalf(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const auto sign = static_cast<uint16_t>((x >> 16) & 0x8000u);
    const uint32_t a = x & 0x7fffffffu;
    if (a > 0x7f800000u) return static_cast<uint16_t>(sign | 0x7e00u | ((a >> 13) & 0x3ffu));  // NaN stays NaN
    if (a >= 0x477ff000u) return static_cast<uint16_t>(sign | 0x7c00u);  // 65520 and up round to infinity
    auto roundShift = [](uint32_t v, uint32_t shift) {
        const uint32_t rest = v & ((1u << shift) - 1u), half = 1u << (shift - 1u);
        uint32_t r = v >> shift;
        if (rest > half || (rest == half && (r & 1u))) ++r;
        return r;
    };
    if (a < 0x38800000u) {  // below 2^-14: a subnormal half, or zero
        if (a < 0x33000000u) return sign;  // below 2^-25: rounds to zero
        const uint32_t e = a >> 23, m = (a & 0x7fffffu) | 0x800000u;
        return static_cast<uint16_t>(sign | roundShift(m, 126u - e));
    }
    return static_cast<uint16_t>(sign | roundShift(a - 0x38000000u, 13));
}

namespace {

int32_t RowBytesOf(int32_t width, PixelDepth depth, int32_t padBytes) {
    return std::max(width, 0) * BytesPerPixel(depth) + std::max(padBytes, 0);
}

}  // namespace

Image Image::Make(int32_t width, int32_t height, PixelDepth depth, int32_t padBytes) {
    Image img;
    img.width = std::max(width, 0);
    img.height = std::max(height, 0);
    img.depth = depth;
    img.rowBytes = RowBytesOf(width, depth, padBytes);
    img.data.assign(static_cast<size_t>(img.rowBytes) * static_cast<size_t>(img.height), 0);
    return img;
}

bool Image::hasLayoutOf(int32_t width_, int32_t height_, PixelDepth depth_, int32_t padBytes) const {
    return width == std::max(width_, 0) && height == std::max(height_, 0) && depth == depth_ &&
           rowBytes == RowBytesOf(width_, depth_, padBytes) &&
           data.size() == static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
}

float Image::get(int32_t x, int32_t y, int c) const {
    const uint8_t *p = row(y) + static_cast<size_t>(x) * static_cast<size_t>(BytesPerPixel(depth));
    switch (depth) {
    case PixelDepth::U8: return p[c] / kWhite8;
    case PixelDepth::U16: {
        uint16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return v / kWhite16;
    }
    case PixelDepth::F32: {
        float v;
        std::memcpy(&v, p + 4 * c, 4);
        return v;
    }
    case PixelDepth::F16: {
        uint16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return HalfToFloat(v);
    }
    }
    return 0;
}

void Image::set(int32_t x, int32_t y, int c, float v) {
    uint8_t *p = row(y) + static_cast<size_t>(x) * static_cast<size_t>(BytesPerPixel(depth));
    // NaN must not reach the integer conversion: it counts as 0.
    const float unit = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    switch (depth) {
    case PixelDepth::U8: p[c] = static_cast<uint8_t>(unit * kWhite8 + 0.5f); break;
    case PixelDepth::U16: {
        const uint16_t q = static_cast<uint16_t>(unit * kWhite16 + 0.5f);
        std::memcpy(p + 2 * c, &q, 2);
        break;
    }
    case PixelDepth::F32: std::memcpy(p + 4 * c, &v, 4); break;
    case PixelDepth::F16: {
        const uint16_t h = FloatToHalf(v);
        std::memcpy(p + 2 * c, &h, 2);
        break;
    }
    }
}

std::optional<Image> ExactHalf(const Image &src) {
    if (src.depth != PixelDepth::F32) return std::nullopt;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t *row = src.row(y);
        for (size_t i = 0; i < static_cast<size_t>(src.width) * 4; ++i) {
            float v;
            std::memcpy(&v, row + 4 * i, 4);
            const float back = HalfToFloat(FloatToHalf(v));
            if (std::memcmp(&v, &back, 4) != 0) return std::nullopt;
        }
    }
    return ConvertDepth(src, PixelDepth::F16);
}

Image ConvertDepth(const Image &src, PixelDepth depth, int32_t padBytes) {
    Image out = Image::Make(src.width, src.height, depth, padBytes);
    ConvertDepthInto(src, out);
    return out;
}

void ConvertDepthInto(const Image &src, Image &out) {
    const PixelDepth depth = out.depth;
    if (src.depth == depth) {
        const size_t bytes = static_cast<size_t>(src.width) * static_cast<size_t>(BytesPerPixel(depth));
        // A picture 0 pixels wide has rows but no bytes (and no buffer).
        if (bytes > 0)
            for (int32_t y = 0; y < src.height; ++y) std::memcpy(out.row(y), src.row(y), bytes);
        return;
    }
    // The conversions a checkout makes of a kept frame, value for value what
    // get and set give, without a call per value.
    const size_t values = static_cast<size_t>(src.width) * 4;
    auto rows = [&](auto convert) {
        for (int32_t y = 0; y < src.height; ++y) convert(src.row(y), out.row(y));
    };
    if (src.depth == PixelDepth::U8 && depth == PixelDepth::F32) {
        float table[256];
        for (int v = 0; v < 256; ++v) table[v] = static_cast<float>(v) / kWhite8;
        rows([&](const uint8_t *in, uint8_t *to) {
            for (size_t i = 0; i < values; ++i) std::memcpy(to + 4 * i, &table[in[i]], 4);
        });
    } else if (src.depth == PixelDepth::U8 && depth == PixelDepth::U16) {
        uint16_t table[256];
        for (int v = 0; v < 256; ++v) table[v] = static_cast<uint16_t>(static_cast<float>(v) / kWhite8 * kWhite16 + 0.5f);
        rows([&](const uint8_t *in, uint8_t *to) {
            for (size_t i = 0; i < values; ++i) std::memcpy(to + 2 * i, &table[in[i]], 2);
        });
    } else if (src.depth == PixelDepth::F16 && depth == PixelDepth::F32) {
        // Every checkout of a kept half frame at float converts the whole
        // frame: one load per value from a table of all 65,536 halves.
        static const std::vector<float> halves = [] {
            std::vector<float> t(65536);
            for (uint32_t h = 0; h < 65536; ++h) t[h] = HalfToFloat(static_cast<uint16_t>(h));
            return t;
        }();
        rows([&](const uint8_t *in, uint8_t *to) {
            for (size_t i = 0; i < values; ++i) {
                uint16_t h;
                std::memcpy(&h, in + 2 * i, 2);
                std::memcpy(to + 4 * i, &halves[h], 4);
            }
        });
    } else {
        for (int32_t y = 0; y < src.height; ++y)
            for (int32_t x = 0; x < src.width; ++x)
                for (int c = 0; c < 4; ++c) out.set(x, y, c, src.get(x, y, c));
    }
}

Image Downsample(const Image &src, int fx, int fy) {
    fx = std::max(fx, 1);
    fy = std::max(fy, 1);
    if (fx == 1 && fy == 1) return src;
    const int32_t w = (src.width + fx - 1) / fx, h = (src.height + fy - 1) / fy;
    Image out = Image::Make(w, h, src.depth);
    // The values of get() for every value of a source row, then the sums in
    // the order of the box's rows and columns, as get() and set() per value
    // would: the same pixels, without a call and a switch per value.
    const size_t values = static_cast<size_t>(src.width) * 4;
    std::vector<float> row(values);
    std::vector<float> sums(static_cast<size_t>(w) * 4);
    std::vector<int> counts(static_cast<size_t>(w));
    static const std::vector<float> halves = [] {
        std::vector<float> t(65536);
        for (uint32_t v = 0; v < 65536; ++v) t[v] = HalfToFloat(static_cast<uint16_t>(v));
        return t;
    }();
    auto readRow = [&](int32_t y) {
        // A picture without pixels has no row to read (and a null base).
        if (values == 0) return;
        const uint8_t *p = src.row(y);
        switch (src.depth) {
        case PixelDepth::U8:
            for (size_t i = 0; i < values; ++i) row[i] = p[i] / kWhite8;
            break;
        case PixelDepth::U16:
            for (size_t i = 0; i < values; ++i) {
                uint16_t v;
                std::memcpy(&v, p + 2 * i, 2);
                row[i] = v / kWhite16;
            }
            break;
        case PixelDepth::F32: std::memcpy(row.data(), p, values * 4); break;
        case PixelDepth::F16:
            for (size_t i = 0; i < values; ++i) {
                uint16_t v;
                std::memcpy(&v, p + 2 * i, 2);
                row[i] = halves[v];
            }
            break;
        }
    };
    for (int32_t y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        std::fill(counts.begin(), counts.end(), 0);
        // Each output pixel's sum runs over its box row by row, left to
        // right within a row: one source row at a time keeps that order.
        for (int32_t sy = y * fy; sy < std::min(src.height, (y + 1) * fy); ++sy) {
            readRow(sy);
            for (int32_t x = 0; x < w; ++x) {
                float *sum = &sums[static_cast<size_t>(x) * 4];
                const int32_t end = std::min(src.width, (x + 1) * fx);
                for (int32_t sx = x * fx; sx < end; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += row[static_cast<size_t>(sx) * 4 + static_cast<size_t>(c)];
                counts[static_cast<size_t>(x)] += end - x * fx;
            }
        }
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                out.set(x, y, c, sums[static_cast<size_t>(x) * 4 + static_cast<size_t>(c)] /
                                     static_cast<float>(counts[static_cast<size_t>(x)]));
    }
    return out;
}

}  // namespace pelko::host
