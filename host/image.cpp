#include "image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelko::host {

std::string DepthName(PixelDepth d) {
    switch (d) {
    case PixelDepth::U8: return "8-bit";
    case PixelDepth::U16: return "16-bit";
    case PixelDepth::F32: return "32-bit float";
    }
    return "?";
}

Image Image::Make(int32_t width, int32_t height, PixelDepth depth, int32_t padBytes) {
    Image img;
    img.width = std::max(width, 0);
    img.height = std::max(height, 0);
    img.depth = depth;
    img.rowBytes = img.width * BytesPerPixel(depth) + std::max(padBytes, 0);
    img.data.assign(static_cast<size_t>(img.rowBytes) * static_cast<size_t>(img.height), 0);
    return img;
}

float Image::get(int32_t x, int32_t y, int c) const {
    const uint8_t *p = row(y) + static_cast<size_t>(x) * static_cast<size_t>(BytesPerPixel(depth));
    switch (depth) {
    case PixelDepth::U8: return p[c] / 255.0f;
    case PixelDepth::U16: {
        uint16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return v / 32768.0f;
    }
    case PixelDepth::F32: {
        float v;
        std::memcpy(&v, p + 4 * c, 4);
        return v;
    }
    }
    return 0;
}

void Image::set(int32_t x, int32_t y, int c, float v) {
    uint8_t *p = row(y) + static_cast<size_t>(x) * static_cast<size_t>(BytesPerPixel(depth));
    // NaN must not reach the integer conversion: it counts as 0.
    const float unit = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
    switch (depth) {
    case PixelDepth::U8: p[c] = static_cast<uint8_t>(unit * 255.0f + 0.5f); break;
    case PixelDepth::U16: {
        const uint16_t q = static_cast<uint16_t>(unit * 32768.0f + 0.5f);
        std::memcpy(p + 2 * c, &q, 2);
        break;
    }
    case PixelDepth::F32: std::memcpy(p + 4 * c, &v, 4); break;
    }
}

Image ConvertDepth(const Image &src, PixelDepth depth, int32_t padBytes) {
    Image out = Image::Make(src.width, src.height, depth, padBytes);
    if (src.depth == depth) {
        const size_t bytes = static_cast<size_t>(src.width) * static_cast<size_t>(BytesPerPixel(depth));
        // A picture 0 pixels wide has rows but no bytes (and no buffer).
        if (bytes > 0)
            for (int32_t y = 0; y < src.height; ++y) std::memcpy(out.row(y), src.row(y), bytes);
        return out;
    }
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x)
            for (int c = 0; c < 4; ++c) out.set(x, y, c, src.get(x, y, c));
    return out;
}

Image Downsample(const Image &src, int fx, int fy) {
    fx = std::max(fx, 1);
    fy = std::max(fy, 1);
    if (fx == 1 && fy == 1) return src;
    const int32_t w = (src.width + fx - 1) / fx, h = (src.height + fy - 1) / fy;
    Image out = Image::Make(w, h, src.depth);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            float sum[4] = {0, 0, 0, 0};
            int n = 0;
            for (int32_t sy = y * fy; sy < std::min(src.height, (y + 1) * fy); ++sy)
                for (int32_t sx = x * fx; sx < std::min(src.width, (x + 1) * fx); ++sx, ++n)
                    for (int c = 0; c < 4; ++c) sum[c] += src.get(sx, sy, c);
            for (int c = 0; c < 4; ++c) out.set(x, y, c, sum[c] / static_cast<float>(n));
        }
    return out;
}

}  // namespace pelko::host
