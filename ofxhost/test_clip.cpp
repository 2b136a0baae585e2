/*
 * Computes one frame of a synthetic clip: seven vertical bars that step sideways every four frames
 * and jump at each cut, with ramps in the darker channels. Each channel level is first an integer
 * out of 65535 and is converted to the requested depth only when stored. No state is kept between
 * calls, so frames can be asked for in any order.
 */
#include "ofxhost/test_clip.h"

#include <cmath>
#include <cstring>

namespace pelko::ofxhost {

bool TestClipFrame(int64_t frame, int32_t width, int32_t height, double scale, Depth depth, int components,
                   Picture &out) {
    // A refused frame leaves out untouched.
    if (frame < 0 || frame >= kTestClipFrames) return false;
    const int32_t w = static_cast<int32_t>(std::ceil(width * scale)), h = static_cast<int32_t>(std::ceil(height * scale));
    // First frame of each shot, ascending; the loop keeps the last start not after frame, so frame
    // 16 is in shot 1.
    static const int64_t shots[] = {0, 14, 26, 34};
    int shot = 0;
    for (int s = 0; s < 4; ++s)
        if (frame >= shots[s]) shot = s;
    out = Picture{};
    out.width = w;
    out.height = h;
    out.depth = depth;
    out.components = components;
    out.pixels.resize(static_cast<size_t>(out.rowBytes()) * static_cast<size_t>(h));
    const int bytes = ChannelBytes(depth);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Levels as fractions of 65535.
            const int64_t bar = (int64_t{x} * 7 / w + shot * 3 + frame / 4) % 7;
            // A picture one row high divides by 1 instead of 0 and gets ramp 0.
            const int64_t ramp = int64_t{y} * 65535 / (h > 1 ? h - 1 : 1);
            // Bits 0, 1 and 2 of bar choose bright R, G and B. At w = 96, x = 20, frame 16: bar =
            // (1 + 3 + 4) % 7 = 1, so R is 58000 and B is 13000 + 1875.
            const int64_t level[4] = {(bar & 1) ? 58000 : 6000 + ramp / 3, (bar & 2) ? 55000 : 9000 + ramp / 5,
                                      (bar & 4) ? 52000 : 13000 + (int64_t{x} * 9000 / w) * shot, 65535};
            uint8_t *p = out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(out.rowBytes()) +
                         static_cast<size_t>(x) * static_cast<size_t>(components * bytes);
            for (int c = 0; c < components; ++c) {
                const int64_t v = level[c] > 65535 ? 65535 : level[c];
                if (depth == Depth::Byte) {
                    // Adding 32767 rounds to nearest: 58000 gives 226, where plain division would
                    // give 225.
                    p[c] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
                } else if (depth == Depth::Short) {
                    const uint16_t s = static_cast<uint16_t>(v);
                    std::memcpy(p + 2 * c, &s, 2);
                } else if (depth == Depth::Float) {
                    const float f = static_cast<float>(v) / 65535.0f;
                    std::memcpy(p + 4 * c, &f, 4);
                } else {  // half: the nearest of a 10-bit level, exact in half
                    const int64_t q = (v * 1024 + 32767) / 65535;  // 0 .. 1024
                    // q / 1024 as a half: exponent and mantissa by hand.
                    uint16_t hbits = 0;
                    // Zero is stored as all zero bits; the shift loop would never end on it.
                    if (q > 0) {
                        int e = 0;
                        int64_t m = q;
                        while (m < 1024) {
                            m <<= 1;
                            ++e;
                        }
                        // For q = 906 one shift gives m = 1812 and e = 1, hence exponent 14,
                        // mantissa 788: 0x3B14, exactly 906/1024.
                        hbits = static_cast<uint16_t>(((15 - e) << 10) | (m & 1023));
                    }
                    std::memcpy(p + 2 * c, &hbits, 2);
                }
            }
        }
    return true;
}

}  // namespace pelko::ofxhost
