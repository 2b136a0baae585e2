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

}  // namespace
}  // namespace pelko::host
