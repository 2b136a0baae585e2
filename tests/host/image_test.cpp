// The emulated host's own pixel conversions, which every render's input
// frames pass through.
#include <gtest/gtest.h>

#include <limits>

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
        for (PixelDepth from : {PixelDepth::U8, PixelDepth::U16, PixelDepth::F32})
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

}  // namespace
}  // namespace pelko::host
