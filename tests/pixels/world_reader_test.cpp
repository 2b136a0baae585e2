/*
 * Drives the pixel reader and packer with small hand-built host frames and compares the floats or
 * bytes that come out. MakeWorldImage wraps raw memory in a FloatImage, whose readRow gives
 * interleaved RGB; that row is the reference which readColumns, ReadPlanes and the thumbnails must
 * match. PackPlanes goes the other way, from three planes to host pixels, and one test joins both
 * directions. Output buffers are often filled beforehand with a value that no correct result has,
 * so that a skipped or stray write shows up.
 */
#include "pixels/world_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/thumb.h"
#include "support/host_frames.h"

namespace pelko {
namespace {

// One host pixel, alpha first, stored as the host stores it.
template <typename T>
std::vector<unsigned char> Pixel(T a, T r, T g, T b) {
    // The argument order is the memory order, so a case lists alpha before red. The bytes are
    // copied as they stand, which keeps 16-bit and float values in the machine's own byte order.
    const T p[4] = {a, r, g, b};
    std::vector<unsigned char> bytes(sizeof p);
    std::memcpy(bytes.data(), p, sizeof p);
    return bytes;
}

// The pixel is in host units and alpha-first; r, g and b are the expected values after clamping,
// multiplying by alpha and, when linear is set, encoding.
struct PixelCase {
    const char *name;
    int32_t format;
    std::vector<unsigned char> pixel;
    bool linear;
    float r, g, b;
};

class ReadPixel : public testing::TestWithParam<PixelCase> {};

TEST_P(ReadPixel, ClampsPremultipliesAndEncodes) {
    const PixelCase &c = GetParam();
    // With a single row, the stride is just the size of one pixel: 4, 8 or 16 bytes depending on
    // the format.
    const FloatImage image = MakeWorldImage(c.pixel.data(), static_cast<int32_t>(c.pixel.size()), 1, 1, c.format, c.linear);
    ASSERT_EQ(image.width, 1);
    // No case expects a negative value, so a channel that readRow leaves unwritten fails the
    // comparison.
    float out[3] = {-1, -1, -1};
    image.readRow(0, out);
    EXPECT_NEAR(out[0], c.r, 1e-6f);
    EXPECT_NEAR(out[1], c.g, 1e-6f);
    EXPECT_NEAR(out[2], c.b, 1e-6f);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// One 8-bit step; a stored 128 is expected to read as 128 * k8, about 0.502.
constexpr float k8 = 1.0f / 255.0f;

INSTANTIATE_TEST_SUITE_P(
    Formats, ReadPixel,
    testing::Values(
        PixelCase{"Bits8Opaque", kPixelFormatArgb32, Pixel<uint8_t>(255, 255, 128, 0), false, 1.0f, 128 * k8, 0.0f},
        PixelCase{"Bits8AlphaZeroIsBlack", kPixelFormatArgb32, Pixel<uint8_t>(0, 255, 200, 90), false, 0, 0, 0},
        PixelCase{"Bits8OverBlack", kPixelFormatArgb32, Pixel<uint8_t>(51, 255, 0, 255), false, 0.2f, 0.0f, 0.2f},
        PixelCase{"Bits16Half", kPixelFormatArgb64, Pixel<uint16_t>(32768, 16384, 0, 32768), false, 0.5f, 0.0f, 1.0f},
        PixelCase{"Bits16AboveWhiteClamps", kPixelFormatArgb64, Pixel<uint16_t>(65535, 40000, 65535, 32767), false,
                  1.0f, 1.0f, 32767.0f / 32768.0f},
        PixelCase{"FloatOvershootThenAlpha", kPixelFormatArgb128, Pixel<float>(0.5f, 2.0f, -1.0f, 0.5f), false,
                  0.5f, 0.0f, 0.25f},
        PixelCase{"FloatAlphaAboveOne", kPixelFormatArgb128, Pixel<float>(3.0f, 0.25f, 0.5f, 0.75f), false, 0.25f,
                  0.5f, 0.75f},
        PixelCase{"FloatNaNAlphaIsBlack", kPixelFormatArgb128, Pixel<float>(kNaN, 1.0f, 1.0f, 1.0f), false, 0, 0, 0},
        PixelCase{"FloatNaNColourIsZero", kPixelFormatArgb128, Pixel<float>(1.0f, kNaN, 0.5f, 1.0f), false, 0.0f,
                  0.5f, 1.0f},
        PixelCase{"LinearEncodes", kPixelFormatArgb128, Pixel<float>(1.0f, 0.5f, 0.0f, 1.0f), true, 0.7491535f, 0.0f,
                  1.0f},
        PixelCase{"LinearAfterPremultiply", kPixelFormatArgb64, Pixel<uint16_t>(16384, 32768, 0, 0), true, 0.7491535f,
                  0.0f, 0.0f}),
    [](const testing::TestParamInfo<PixelCase> &info) { return info.param.name; });

// The encode is the power with the float exponent 0.41666666, rounded to
// the float nearest the exact result (within one unit in the last place).
TEST(WorldReader, LinearEncodeUsesTheFloatExponent) {
    // Alpha is 1, so premultiplying leaves the three levels as they are and only the encode is
    // measured.
    const auto px = Pixel<float>(1.0f, 0.5f, 0.25f, 0.75f);
    const FloatImage image = MakeWorldImage(px.data(), 16, 1, 1, kPixelFormatArgb128, true);
    float out[3];
    image.readRow(0, out);
    // The float constant is widened to double, so the reference power uses exactly the float's
    // value while being computed with far more precision than the result under test.
    const double exponent = 0.41666666f;
    const double levels[3] = {0.5, 0.25, 0.75};
    for (int c = 0; c < 3; ++c) {
        const double want = std::pow(levels[c], exponent);
        // The three results are about 0.749, 0.561 and 0.887, all inside the range where this
        // tolerance equals one unit in the last place.
        EXPECT_NEAR(out[c], want, 0x1p-24) << "channel " << c;  // one ulp in [0.5, 1)
    }
}

// Rows are found by base + row * rowBytes, including padding and a negative
// stride (bottom-up storage).
TEST(WorldReader, FollowsRowBytes) {
    constexpr int32_t kWidth = 3;
    constexpr int32_t kHeight = 3;
    constexpr int32_t kRowBytes = kWidth * 4 + 8;  // 8 bytes of padding per row
    // The filler differs from every red value written below, so a row address that lands in the
    // padding reads 238 instead of a small number.
    std::vector<unsigned char> pixels(kRowBytes * kHeight, 0xEE);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned char *p = &pixels[static_cast<size_t>(y * kRowBytes + 4 * x)];
            p[0] = 255;
            // Red encodes the position: row 2, pixel 1 holds 21. A wrong row and a wrong column
            // therefore give different, recognisable values.
            p[1] = static_cast<unsigned char>(10 * y + x);
            p[2] = 0;
            p[3] = 0;
        }

    const FloatImage down = MakeWorldImage(pixels.data(), kRowBytes, kWidth, kHeight, kPixelFormatArgb32, false);
    // With a negative stride the base must point at the row stored last, here byte 40 of 60. Row 0
    // is then read at byte 40, row 1 at 20 and row 2 at 0, so row y of this image is stored row 2
    // - y.
    const FloatImage up = MakeWorldImage(pixels.data() + 2 * kRowBytes, -kRowBytes, kWidth, kHeight,
                                         kPixelFormatArgb32, false);
    for (int y = 0; y < kHeight; ++y) {
        float a[3 * kWidth];
        float b[3 * kWidth];
        down.readRow(y, a);
        up.readRow(y, b);
        for (int x = 0; x < kWidth; ++x) {
            EXPECT_FLOAT_EQ(a[3 * x], (10 * y + x) * k8) << "row " << y << " pixel " << x;
            EXPECT_FLOAT_EQ(b[3 * x], (10 * (2 - y) + x) * k8) << "row " << y << " pixel " << x;
        }
    }
}

TEST(WorldReader, UnusableFramesGiveTheBlackDefault) {
    const auto px = Pixel<uint8_t>(255, 255, 255, 255);
    // The negative case uses -4 by -4 because the product is a positive 16: a check on the area
    // alone would let it through.
    struct Case {
        const char *name;
        const void *data;
        int32_t width, height, format;
    } cases[] = {
        {"null data", nullptr, 1, 1, kPixelFormatArgb32},
        {"zero width", px.data(), 0, 1, kPixelFormatArgb32},
        {"zero height", px.data(), 1, 0, kPixelFormatArgb32},
        {"negative size", px.data(), -4, -4, kPixelFormatArgb32},
        {"unsupported format", px.data(), 1, 1, 0x38386161},
    };
    for (const Case &c : cases) {
        const FloatImage image = MakeWorldImage(c.data, 4, c.width, c.height, c.format, false);
        EXPECT_EQ(image.width, 1) << c.name;
        EXPECT_EQ(image.height, 1) << c.name;
        // Stops here when the fallback cannot be read, before readRow is called on it.
        ASSERT_TRUE(image.usable()) << c.name;
        // Room for two pixels, though the fallback has one; the 9 after the first three floats
        // must survive.
        float out[6] = {9, 9, 9, 9, 9, 9};
        image.readRow(0, out);
        EXPECT_EQ(out[0], 0.0f) << c.name;
        EXPECT_EQ(out[1], 0.0f) << c.name;
        EXPECT_EQ(out[2], 0.0f) << c.name;
        EXPECT_EQ(out[3], 9.0f) << c.name << ": wrote past the one pixel";
    }
}

// Thumbnails read only their sample columns, and the raster reads rows in
// blocks as planes (ReadPlanes); those are the values the whole row gives,
// bit for bit, and so is the thumbnail, in every format (odd values,
// out-of-range floats, NaN, infinities, -0 and translucent alpha included).
// Whole rows are converted several pixels at a time, columns one by one,
// planes in vectors of 16 and one by one; the odd widths leave remainders
// and the blocks start anywhere.
TEST(WorldReader, ColumnsAndThumbnailsMatchWholeRows) {
    // The height serves two loops below: y % 38 picks the first, middle and last rows (0, 38 and
    // 76), and y % 37 runs through every piece length from 1 to 37 at least twice.
    const int32_t h = 77;
    for (int32_t w : {1, 3, 5, 17, 203})
        for (int32_t format : test::kEveryPixelLayout)
            for (bool linear : {false, true}) {
                const test::HostFrame frame(format, w, h);
                FloatImage image = frame.image(linear);
                const std::string where = "format " + std::to_string(format) + " width " + std::to_string(w) +
                                          " linear " + std::to_string(linear);
                ASSERT_TRUE(image.readColumns) << where;
                ASSERT_NE(image.frame.data, nullptr) << where;
                // The column list is deliberately unsorted and has repeats, followed by every
                // column in order. Entries beyond the width are dropped, so width 5 gives 0, 1, 0,
                // 1, 2, 3, 4.
                std::vector<int32_t> xs;
                for (int32_t x : {0, 7, 7, 100, 202, 55, 1})
                    if (x < w) xs.push_back(x);
                for (int32_t x = 0; x < w; ++x) xs.push_back(x);
                std::vector<float> row(3 * static_cast<size_t>(w));
                std::vector<float> columns(3 * xs.size());
                for (int32_t y = 0; y < h; ++y) {
                    image.readRow(y, row.data());
                    if (y % 38 == 0) {
                        image.readColumns(y, xs.data(), static_cast<int32_t>(xs.size()), columns.data());
                        for (size_t k = 0; k < xs.size(); ++k)
                            for (int c = 0; c < 3; ++c)
                                ASSERT_EQ(std::memcmp(&columns[3 * k + c], &row[3 * static_cast<size_t>(xs[k]) + c], 4), 0)
                                    << where << " row " << y << " column " << xs[k];
                    }
                    // The row as one block, then in pieces of 1 to 37 pixels.
                    std::vector<float> planes(3 * static_cast<size_t>(w));
                    for (int32_t piece : {w, 1 + y % 37})
                        for (int32_t x0 = 0; x0 < w; x0 += piece) {
                            // The last piece is cut to what remains: width 17 in pieces of 5 gives
                            // blocks at 0, 5 and 10, then one of 2 pixels at 15.
                            const int32_t n = std::min(piece, w - x0);
                            // Refilled before each block, since values left by the previous block
                            // would hide a write outside the current one. Row values lie between 0
                            // and 1, so -9 cannot be a real result.
                            std::fill(planes.begin(), planes.end(), -9.0f);
                            const size_t at = static_cast<size_t>(x0);
                            // The three planes lie one after another, w floats each, and the
                            // pointers passed are already advanced to x0: ReadPlanes writes its
                            // first pixel at index 0 of each pointer. Channel c of pixel x is thus
                            // at c * w + x.
                            ReadPlanes(image, y, x0, n, &planes[at], &planes[at + static_cast<size_t>(w)],
                                       &planes[at + 2 * static_cast<size_t>(w)]);
                            for (int32_t x = 0; x < w; ++x)
                                for (int c = 0; c < 3; ++c) {
                                    const float got = planes[static_cast<size_t>(c * w + x)];
                                    if (x < x0 || x >= x0 + n) {
                                        ASSERT_EQ(got, -9.0f) << where << ": wrote outside the block";
                                        continue;
                                    }
                                    // Compares bits, because == would accept -0 for 0.
                                    ASSERT_EQ(std::memcmp(&got, &row[3 * static_cast<size_t>(x) + c], 4), 0)
                                        << where << " row " << y << " pixel " << x << " channel " << c
                                        << " in a block of " << n << " from " << x0;
                                }
                        }
                }
                const Thumb byColumns = MakeThumb(image);
                // Clearing the column reader makes MakeThumb take its whole-row path on the same
                // pixels, so the two thumbnails can be compared.
                image.readColumns = nullptr;
                const Thumb byRows = MakeThumb(image);
                EXPECT_EQ(std::memcmp(byColumns.cells.data(), byRows.cells.data(), sizeof(float) * byRows.cells.size()), 0)
                    << where;
                EXPECT_EQ(byColumns.meanGreen, byRows.meanGreen);
                // Two black thumbnails would also be equal; this makes sure the comparison had
                // real content.
                EXPECT_GT(byRows.meanGreen, 0.0f);
            }
}

TEST(WorldReader, AcceptsExactlyTheThreeFormats) {
    EXPECT_TRUE(IsAcceptedPixelFormat(kPixelFormatArgb32));
    EXPECT_TRUE(IsAcceptedPixelFormat(kPixelFormatArgb64));
    EXPECT_TRUE(IsAcceptedPixelFormat(kPixelFormatArgb128));
    EXPECT_FALSE(IsAcceptedPixelFormat(0));
    // The codes are the four characters in memory order.
    EXPECT_EQ(std::memcmp(&kPixelFormatArgb32, "argb", 4), 0);
    EXPECT_EQ(std::memcmp(&kPixelFormatArgb64, "ae16", 4), 0);
    EXPECT_EQ(std::memcmp(&kPixelFormatArgb128, "ae32", 4), 0);
}

// A stray row index must not read outside the frame, whole rows or planes.
TEST(WorldReader, RowIndexStaysInsideTheFrame) {
    const std::vector<unsigned char> pixels = {255, 10, 0, 0, 255, 20, 0, 0};  // 1 x 2
    const FloatImage image = MakeWorldImage(pixels.data(), 4, 1, 2, kPixelFormatArgb32, false);
    float out[3];
    // Indices clamp to the nearest row: -5 reads row 0 (red 10) and 7 reads row 1 (red 20).
    image.readRow(-5, out);
    EXPECT_FLOAT_EQ(out[0], 10 * k8);
    image.readRow(7, out);
    EXPECT_FLOAT_EQ(out[0], 20 * k8);
    // Each plane is a single float here, so the three elements of out serve as the three planes.
    ReadPlanes(image, -5, 0, 1, &out[0], &out[1], &out[2]);
    EXPECT_FLOAT_EQ(out[0], 10 * k8);
    ReadPlanes(image, 7, 0, 1, &out[0], &out[1], &out[2]);
    EXPECT_FLOAT_EQ(out[0], 20 * k8);
}

// The value goes into red only; green is fixed at 0 and blue at 1, and the expected bytes include
// an alpha at full scale that PackPlanes supplies itself.
struct PackCase {
    const char *name;
    int32_t format;
    float value;
    std::vector<unsigned char> expected;  // one host pixel
};

class PackPixel : public testing::TestWithParam<PackCase> {};

TEST_P(PackPixel, WritesOpaqueQuantisedPixels) {
    const PackCase &c = GetParam();
    const float r = c.value, g = 0.0f, b = 1.0f;
    // Four spare bytes follow the pixel, and the first of them must keep its filler.
    std::vector<unsigned char> out(c.expected.size() + 4, 0xAB);
    PackPlanes(&r, &g, &b, 1, c.format, out.data());
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << c.name << " byte " << i;
    EXPECT_EQ(out[c.expected.size()], 0xAB) << c.name << ": wrote past the pixel";
}

// Values round to the nearest step: 0.5 * 255 is 127.5 and packs as 128, while 0.498 * 255 is
// 126.99 and packs as 127, where truncation would give 126. A format code that is not recognised
// is packed as 4-byte 8-bit pixels.
INSTANTIATE_TEST_SUITE_P(
    Formats, PackPixel,
    testing::Values(PackCase{"Bits8Half", kPixelFormatArgb32, 0.5f, Pixel<uint8_t>(255, 128, 0, 255)},
                    PackCase{"Bits8JustBelowHalfStep", kPixelFormatArgb32, 0.498f, Pixel<uint8_t>(255, 127, 0, 255)},
                    PackCase{"Bits16White", kPixelFormatArgb64, 1.0f, Pixel<uint16_t>(32768, 32768, 0, 32768)},
                    PackCase{"Bits16Half", kPixelFormatArgb64, 0.5f, Pixel<uint16_t>(32768, 16384, 0, 32768)},
                    PackCase{"Float", kPixelFormatArgb128, 0.123f, Pixel<float>(1.0f, 0.123f, 0.0f, 1.0f)},
                    PackCase{"UnknownIsBits8", 0x12345678, 1.0f, Pixel<uint8_t>(255, 255, 0, 255)}),
    [](const testing::TestParamInfo<PackCase> &info) { return info.param.name; });

// Packing then reading gives the value back within one quantisation step.
TEST(PackPlanes, RoundTripsThroughTheReader) {
    // The 303 values climb evenly from 0 to 1, and 101 pixels leave a remainder of 5 after blocks
    // of 16.
    constexpr int32_t kWidth = 101;
    std::vector<float> rgb(3 * kWidth);
    std::vector<float> planes[3];
    for (int i = 0; i < 3 * kWidth; ++i) {
        rgb[static_cast<size_t>(i)] = static_cast<float>(i) / (3 * kWidth - 1);
        // Splits the interleaved ramp into planes, so planes[c][x] equals rgb[3 * x + c], the
        // order in which readRow returns it.
        planes[i % 3].push_back(rgb[static_cast<size_t>(i)]);
    }
    // The step is the gap between neighbouring stored levels; 0 for float leaves only the small
    // fixed tolerance.
    const struct {
        int32_t format;
        size_t bytes;
        float step;
    } formats[] = {{kPixelFormatArgb32, 4, 1.0f / 255}, {kPixelFormatArgb64, 8, 1.0f / 32768}, {kPixelFormatArgb128, 16, 0}};
    for (const auto &f : formats) {
        std::vector<unsigned char> world(f.bytes * kWidth);
        PackPlanes(planes[0].data(), planes[1].data(), planes[2].data(), kWidth, f.format, world.data());
        const FloatImage image =
            MakeWorldImage(world.data(), static_cast<int32_t>(world.size()), kWidth, 1, f.format, false);
        std::vector<float> back(3 * kWidth);
        image.readRow(0, back.data());
        // Rounding to nearest is off by at most half a step, about 0.002 at 8 bits. The packed
        // alpha is full, so premultiplying on the way back changes nothing.
        for (size_t i = 0; i < back.size(); ++i)
            ASSERT_NEAR(back[i], rgb[i], 0.5f * f.step + 1e-6f) << "format " << f.format << " value " << i;
    }
}

}  // namespace
}  // namespace pelko
