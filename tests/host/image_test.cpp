// The emulated host's own pixel conversions, which every render's input
// frames pass through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "host/image.h"

namespace pelko::host {
namespace {

TEST(HostImage, IntegerDepthsClampEverythingOutOfRange) {
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
    const float as8[] = {0, 0, 128 / 255.0f, 1, 1, 1, 0, 0};
    const float as16[] = {0, 0, 0.5f, 1, 1, 1, 0, 0};
    Image f = Image::Make(8, 1, PixelDepth::F32);
    for (int x = 0; x < 8; ++x) f.set(x, 0, 1, values[x]);
    const Image i8 = ConvertDepth(f, PixelDepth::U8), i16 = ConvertDepth(f, PixelDepth::U16);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(i8.get(x, 0, 1), as8[x]) << "value " << values[x];
        EXPECT_EQ(i16.get(x, 0, 1), as16[x]) << "value " << values[x];
    }
}

TEST(HostImage, PicturesWithoutPixelsConvertAndDownsampleToTheirOwnShape) {
    // A layer 0 pixels wide still has rows; nothing may touch a buffer it
    // does not have (the sanitizer build checks the calls).
    const int32_t sizes[][2] = {{0, 0}, {0, 5}, {5, 0}};
    for (const auto &size : sizes)
        for (PixelDepth from : {PixelDepth::U8, PixelDepth::U16, PixelDepth::F32, PixelDepth::F16})
            for (PixelDepth to : {PixelDepth::U8, PixelDepth::U16, PixelDepth::F32}) {
                const Image src = Image::Make(size[0], size[1], from);
                const Image out = ConvertDepth(src, to, to == from ? 0 : 16);
                EXPECT_EQ(out.width, size[0]);
                EXPECT_EQ(out.height, size[1]);
                const Image small = Downsample(src, 2, 3);
                EXPECT_EQ(small.width, size[0] == 0 ? 0 : 3);
                EXPECT_EQ(small.height, size[1] == 0 ? 0 : 2);
            }
}

// Each pixel of a downsampled frame is the mean of get() over its box, summed
// row by row in float and stored with set(): previews at half and quarter
// resolution depend on those exact values, whatever way the host computes them.
TEST(HostImage, DownsampleAveragesEachBoxInOrderAtEveryDepth) {
    struct Case {
        int32_t w, h;
        int fx, fy;
    };
    const Case cases[] = {{9, 7, 2, 2}, {10, 5, 4, 4}, {7, 9, 3, 2}, {5, 3, 1, 2}, {1, 1, 4, 4}};
    for (PixelDepth depth : {PixelDepth::U8, PixelDepth::U16, PixelDepth::F32, PixelDepth::F16})
        for (const Case &c : cases) {
            SCOPED_TRACE(DepthName(depth) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " by " +
                         std::to_string(c.fx) + "x" + std::to_string(c.fy));
            Image src = Image::Make(c.w, c.h, depth);
            uint32_t seed = 12345;
            for (int32_t y = 0; y < c.h; ++y)
                for (int32_t x = 0; x < c.w; ++x)
                    for (int ch = 0; ch < 4; ++ch) {
                        seed = seed * 1664525u + 1013904223u;
                        src.set(x, y, ch, static_cast<float>(seed >> 8) / 16777216.0f * 1.2f - 0.1f);
                    }
            const Image small = Downsample(src, c.fx, c.fy);
            ASSERT_EQ(small.width, (c.w + c.fx - 1) / c.fx);
            ASSERT_EQ(small.height, (c.h + c.fy - 1) / c.fy);
            Image expect = Image::Make(small.width, small.height, depth);
            for (int32_t y = 0; y < small.height; ++y)
                for (int32_t x = 0; x < small.width; ++x) {
                    float sum[4] = {0, 0, 0, 0};
                    int n = 0;
                    for (int32_t sy = y * c.fy; sy < std::min(c.h, (y + 1) * c.fy); ++sy)
                        for (int32_t sx = x * c.fx; sx < std::min(c.w, (x + 1) * c.fx); ++sx, ++n)
                            for (int ch = 0; ch < 4; ++ch) sum[ch] += src.get(sx, sy, ch);
                    for (int ch = 0; ch < 4; ++ch) expect.set(x, y, ch, sum[ch] / static_cast<float>(n));
                }
            EXPECT_EQ(small.data, expect.data);
        }
}

// Half-float frames are kept as they were read and handed to the effect as
// float: every half must come back as exactly the float it is.
TEST(HostImage, HalfFloatsRoundTripAndRoundToNearestEven) {
    for (uint32_t h = 0; h < 0x10000u; ++h) {
        const float f = HalfToFloat(static_cast<uint16_t>(h));
        const bool nan = (h & 0x7c00u) == 0x7c00u && (h & 0x3ffu) != 0;
        ASSERT_EQ(std::isnan(f), nan) << std::hex << h;
        if (!nan) {
            ASSERT_EQ(FloatToHalf(f), h) << std::hex << h;
        }
    }
    const float tiny = 1.0f / 16777216.0f;  // 2^-24, the smallest half
    const std::pair<float, uint16_t> cases[] = {
        {1.0f, 0x3c00},         {-2.0f, 0xc000},           {65504.0f, 0x7bff},           {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},     {1e9f, 0x7c00},            {tiny, 0x0001},               {tiny / 2, 0x0000},
        {tiny * 1.5f, 0x0002},  {tiny * 0.75f, 0x0001},    {1.0f + 1.0f / 2048, 0x3c00},  {1.0f + 3.0f / 2048, 0x3c02},
        {6.103515625e-05f, 0x0400}, {-0.0f, 0x8000},
    };
    for (const auto &[f, h] : cases) EXPECT_EQ(FloatToHalf(f), h) << f;
    EXPECT_EQ(HalfToFloat(0x0001), tiny);
    EXPECT_EQ(HalfToFloat(0x3555), 0.333251953125f);
    EXPECT_TRUE(std::isinf(HalfToFloat(0xfc00)) && HalfToFloat(0xfc00) < 0);
}

TEST(HostImage, FloatImagesOfHalfValuesAreKeptAtHalfOnly) {
    Image f = Image::Make(3, 2, PixelDepth::F32);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c) f.set(x, y, c, HalfToFloat(static_cast<uint16_t>(0x3000 + 97 * (x + 3 * y) + c)));
    const std::optional<Image> half = ExactHalf(f);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->depth, PixelDepth::F16);
    EXPECT_EQ(ConvertDepth(*half, PixelDepth::F32).data, f.data);
    f.set(2, 1, 3, 0.1f);  // not a half
    EXPECT_FALSE(ExactHalf(f));
    EXPECT_FALSE(ExactHalf(ConvertDepth(f, PixelDepth::U16)));
}

// The conversions a checkout makes have their own loops; they must give what
// the pixel-by-pixel reading and writing give, for every value.
TEST(HostImage, CheckoutConversionsMatchReadingAndWritingEachValue) {
    struct Case {
        PixelDepth from, to;
    };
    for (const Case c : {Case{PixelDepth::U8, PixelDepth::F32}, Case{PixelDepth::U8, PixelDepth::U16},
                         Case{PixelDepth::F16, PixelDepth::F32}, Case{PixelDepth::U16, PixelDepth::F32},
                         Case{PixelDepth::F32, PixelDepth::U8}}) {
        Image src = Image::Make(256, 64, c.from, 12);
        for (size_t i = 0; i < src.data.size(); ++i) src.data[i] = static_cast<uint8_t>(i * 7 + i / 256);
        const Image fast = ConvertDepth(src, c.to, 8);
        Image slow = Image::Make(src.width, src.height, c.to, 8);
        for (int32_t y = 0; y < src.height; ++y)
            for (int32_t x = 0; x < src.width; ++x)
                for (int ch = 0; ch < 4; ++ch) slow.set(x, y, ch, src.get(x, y, ch));
        EXPECT_EQ(fast.rowBytes, slow.rowBytes);
        EXPECT_EQ(0, std::memcmp(fast.data.data(), slow.data.data(), slow.data.size()))
            << DepthName(c.from) << " to " << DepthName(c.to);
    }
}

}  // namespace
}  // namespace pelko::host
