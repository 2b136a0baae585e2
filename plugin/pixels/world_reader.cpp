/*
 * Makes FloatImage objects that convert host pixels to float triplets when a row or some columns
 * are asked for, without copying the frame. Both public makers end in MakeReader, which picks the
 * pixel layout once; from there the layout is a template argument, so the pixel loops do not test
 * it again.
 */
#include "pixels/world_reader.h"

#include <algorithm>

#include "base/fmath.h"

namespace pelko {
namespace {

using pixels_detail::PixelLevels;
using pixels_detail::ReadPlanesOf;

// Reads a frame of one layout as interleaved R, G, B triplets, through the
// same per-pixel conversion as ReadPlanes, so every path gives the same bits.
template <int32_t Format>
struct WorldReader {
    // Start of row 0, the top row. With a negative rowBytes the later rows lie at lower addresses.
    const unsigned char *data;
    int32_t rowBytes;
    int32_t width;
    int32_t height;
    bool linear;

    // Converts all of row y; dst must hold 3 * width floats.
    void operator()(int32_t y, float *dst) const {
        const unsigned char *row = Row(y);
        // 64 pixels, a multiple of kPlaneChunk, so only the last piece of a row can reach the
        // single-pixel loop. A width of 150 goes as 64, 64 and 22, the last as 16 + 6.
        constexpr int32_t kChunk = 4 * pixels_detail::kPlaneChunk;
        float r[kChunk], g[kChunk], b[kChunk];
        for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
            const int32_t n = std::min(kChunk, width - x0);
            ReadPlanesOf<Format>(row, x0, n, linear, r, g, b);
            float *out = dst + 3 * static_cast<size_t>(x0);
            for (int32_t k = 0; k < n; ++k) {
                out[3 * k] = r[k];
                out[3 * k + 1] = g[k];
                out[3 * k + 2] = b[k];
            }
        }
    }

    // The pixels xs[0 .. n-1] of row y only (thumbnails read a few columns).
    void operator()(int32_t y, const int32_t *xs, int32_t n, float *dst) const {
        const unsigned char *row = Row(y);
        for (int32_t k = 0; k < n; ++k) {
            // Columns may repeat or come in any order; in a row of 100 pixels, -3 reads column 0
            // and 100 reads column 99.
            const int32_t x = std::clamp(xs[k], 0, width - 1);
            float *out = dst + 3 * static_cast<size_t>(k);
            // Alpha is applied before the encoding, in the same order as ReadPlanesOf; swapping
            // the two would change the bits under partial alpha.
            PixelLevels<Format>(row, x, out[0], out[1], out[2]);
            if (linear)
                for (int c = 0; c < 3; ++c) out[c] = PowF(out[c], kEncodeLinear);
        }
    }

private:
    const unsigned char *Row(int32_t y) const {
        // Callers stay inside the frame; a stray index must still not read
        // outside the host's pixels.
        y = std::clamp(y, 0, height - 1);
        // The 64-bit product keeps large frames from overflowing: row 40000 at 64000 bytes lies
        // 2.56e9 bytes in, beyond 32 bits.
        return data + static_cast<int64_t>(y) * rowBytes;
    }
};

// Takes the size from the image, so width and height must be set before this call. Each closure
// holds its own copy of the reader, but not of the pixels.
template <int32_t Format>
void SetReaders(FloatImage &image, const unsigned char *data, int32_t rowBytes, bool linear) {
    const WorldReader<Format> reader{data, rowBytes, image.width, image.height, linear};
    image.readRow = [reader](int32_t y, float *dst) { reader(y, dst); };
    image.readColumns = [reader](int32_t y, const int32_t *xs, int32_t n, float *dst) { reader(y, xs, n, dst); };
}

}  // namespace

bool IsAcceptedPixelFormat(int32_t format) {
    // "rgba" is left out on purpose: MakeReader knows it, but it is reached through MakeRgba8Image
    // alone.
    return format == kPixelFormatArgb32 || format == kPixelFormatArgb64 || format == kPixelFormatArgb128;
}

namespace {

// The stride is taken as given, so callers must pass one that holds a full row.
FloatImage MakeReader(const void *data, int32_t rowBytes, int32_t width, int32_t height, int32_t format, bool linear) {
    FloatImage image;
    if (data == nullptr || width < 1 || height < 1) return image;
    image.width = width;
    image.height = height;
    // ReadPlanes works from these raw values instead of the closures, so both must describe the
    // same pixels and the same linear flag.
    image.frame = {data, rowBytes, format, linear};
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (format == kPixelFormatArgb128)
        SetReaders<kPixelFormatArgb128>(image, bytes, rowBytes, linear);
    else if (format == kPixelFormatArgb64)
        SetReaders<kPixelFormatArgb64>(image, bytes, rowBytes, linear);
    else if (format == kPixelFormatRgba32)
        SetReaders<kPixelFormatRgba32>(image, bytes, rowBytes, linear);
    else
        SetReaders<kPixelFormatArgb32>(image, bytes, rowBytes, linear);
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

}  // namespace pelko
