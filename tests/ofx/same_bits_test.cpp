// The bundle's pictures are the AE module's, bit for bit, for the same input
// frames and controls: 8-bit as 8-bit; 16-bit (white 65535 here, 32768 in
// the AE host) as the AE module's float render of the same levels, packed
// as 16-bit; float as float; and at half resolution (the render scale
// against the AE downsample).
#include <cmath>
#include <cstring>

#include "ofx_fixture.h"
#include "render/render_fixture.h"

namespace pelko::test {
namespace {

// Frame `index` of the test clip as the AE host holds it: 8-bit pictures
// byte for byte, 16-bit and float ones as the float levels the bundle reads.
host::GeneratedSource::Generator AeClip(Depth ofxDepth) {
    return [ofxDepth](int64_t index, host::Image &img) {
        Picture p;
        if (!ofxhost::TestClipFrame(index, img.width, img.height, 1.0, ofxDepth, 4, p)) return;
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x) {
                const uint8_t *src = p.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(p.rowBytes()) +
                                     static_cast<size_t>(x) * 4 * static_cast<size_t>(ofxhost::ChannelBytes(ofxDepth));
                for (int c = 0; c < 4; ++c) {
                    const int from = c == 0 ? 3 : c - 1;  // AE alpha first
                    if (img.depth == host::PixelDepth::U8) {
                        img.row(y)[4 * x + c] = src[from];
                        continue;
                    }
                    float v;
                    if (c == 0) {
                        v = 1.0f;  // opaque: the bundle takes premultiplied alpha as applied already
                    } else if (ofxDepth == Depth::Short) {
                        uint16_t s;
                        std::memcpy(&s, src + 2 * from, 2);
                        v = static_cast<float>(s) * ofx::kLevelScale16Full;
                    } else {
                        std::memcpy(&v, src + 4 * from, 4);
                    }
                    std::memcpy(img.row(y) + 16 * x + 4 * c, &v, 4);
                }
            }
    };
}

// The AE module's output as the bundle would give it.
Picture AsOfx(const host::Image &ae, Depth depth) {
    Picture p;
    p.width = ae.width;
    p.height = ae.height;
    p.depth = depth;
    p.components = 4;
    p.pixels.resize(static_cast<size_t>(p.rowBytes()) * static_cast<size_t>(p.height));
    for (int32_t y = 0; y < ae.height; ++y)
        for (int32_t x = 0; x < ae.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const int from = c == 3 ? 0 : c + 1;
                uint8_t *dst = p.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(p.rowBytes());
                if (depth == Depth::Byte) {
                    dst[4 * x + c] = ae.row(y)[4 * x + from];
                    continue;
                }
                float v;
                std::memcpy(&v, ae.row(y) + 16 * x + 4 * from, 4);
                if (depth == Depth::Float) {
                    std::memcpy(dst + 16 * x + 4 * c, &v, 4);
                } else {
                    const uint16_t s = static_cast<uint16_t>(v * 65535.0f + 0.5f);
                    std::memcpy(dst + 8 * x + 2 * c, &s, 2);
                }
            }
    return p;
}

struct Case {
    const char *name;
    Depth depth;
    int preset;
    int downsample;
};

class OfxSameBits : public ::testing::TestWithParam<Case> {};

TEST_P(OfxSameBits, AsTheAeModule) {
    const Case c = GetParam();
    const host::PixelDepth aeDepth = c.depth == Depth::Byte ? host::PixelDepth::U8 : host::PixelDepth::F32;
    host::RenderSettings settings;
    settings.depth = aeDepth;
    settings.downsampleX = settings.downsampleY = c.downsample;
    RenderRig ae(kW, kH, ofxhost::kTestClipFrames, AeClip(c.depth), settings, 2, aeDepth);
    OfxRig ofx;
    for (int r = 0; r < kControlCount; ++r) ae.set(r, PresetValues[c.preset - 1][r]);
    ofx.pick(c.preset);
    ae.set(row::lines, 90);
    ofx.set("lines", 90);

    // Source frames at the bundle's render scale: the AE host's own
    // downsample of the full-size frames, in the bundle's layout.
    const ofxhost::SourceFn scaled = [&](int64_t f, double, Depth d, int, Picture &out) {
        host::Image full = host::Image::Make(kW, kH, aeDepth);
        if (f < 0 || f >= ofxhost::kTestClipFrames) return false;
        AeClip(c.depth)(f, full);
        const host::Image small = host::Downsample(full, c.downsample, c.downsample);
        out = AsOfx(small, d == Depth::Byte ? Depth::Byte : Depth::Float);
        return true;
    };
    // 2 and 40 outside glitches, 15 with a cut glitch running, 26 on a cut;
    // 2 reaches back before the clip, where both hosts have no frames.
    for (int64_t frame : {2, 15, 26, 40}) {
        const host::Image a = ae.render(frame);
        const Picture o = c.downsample == 1
                              ? ofx.render(static_cast<double>(frame), c.depth)
                              : ofx.render(static_cast<double>(frame), c.depth, 4, 1.0 / c.downsample, nullptr, &scaled);
        EXPECT_TRUE(SamePicture(o, AsOfx(a, c.depth))) << c.name << " frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, OfxSameBits,
                         ::testing::Values(Case{"8-bit", Depth::Byte, 2, 1}, Case{"16-bit", Depth::Short, 2, 1},
                                           Case{"float", Depth::Float, 2, 1}, Case{"8-bit preset 7", Depth::Byte, 7, 1},
                                           Case{"16-bit preset 14", Depth::Short, 14, 1},
                                           Case{"8-bit half size", Depth::Byte, 7, 2},
                                           Case{"float half size", Depth::Float, 2, 2}),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace pelko::test
