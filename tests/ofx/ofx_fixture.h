// The bundle loaded by our own host of the image-effect standard, and the
// same pictures rendered through the AE module for comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "controls/catalogue.h"
#include "host/image.h"
#include "ofx/ofx_pixels.h"
#include "ofxhost/ofx_host.h"
#include "ofxhost/test_clip.h"
#include "support/support.h"

namespace pelko::test {

using ofxhost::Depth;
using ofxhost::Picture;

inline constexpr int32_t kW = 64, kH = 48;

inline std::string BundlePath() { return PELKO_OFX_BUNDLE; }

// A host with one instance, "Quality (lines)" at its lowest as the AE render
// tests have it: these tests are about the shell, not the picture's detail.
struct OfxRig {
    explicit OfxRig(ofxhost::HostOptions options = {}) : host(BundlePath(), options) {
        instance = host.createInstance();
        set("lines", 90);
    }
    void set(const std::string &name, double v) { host.setParam(instance, name, v, false); }
    // The preset as the user picks it (0-based choice).
    void pick(int preset) { EXPECT_EQ(host.setParam(instance, "preset", preset - 1, true), kOfxStatOK); }

    Picture render(double time, Depth depth = Depth::Byte, int components = 4, double scale = 1.0,
                   ofxhost::RenderLog *log = nullptr, const ofxhost::SourceFn *source = nullptr) {
        Picture out;
        ofxhost::RenderLog own;
        ofxhost::RenderLog &l = log ? *log : own;
        const ofxhost::SourceFn clip = [](int64_t f, double s, Depth d, int c, Picture &p) {
            return ofxhost::TestClipFrame(f, kW, kH, s, d, c, p);
        };
        EXPECT_EQ(host.render(instance, time, source ? *source : clip, kW, kH, depth, components, scale, out, &l),
                  kOfxStatOK);
        EXPECT_TRUE(l.protocolErrors.empty()) << l.protocolErrors.front();
        return out;
    }

    ofxhost::Host host;
    ofxhost::Effect *instance = nullptr;
};

inline ::testing::AssertionResult SamePicture(const Picture &a, const Picture &b) {
    if (a.width != b.width || a.height != b.height || a.depth != b.depth || a.components != b.components)
        return ::testing::AssertionFailure() << "size or layout differs";
    if (a.pixels == b.pixels) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (a.pixels[i] == b.pixels[i]) ++i;
    const size_t px = static_cast<size_t>(a.components * ofxhost::ChannelBytes(a.depth));
    const size_t row = static_cast<size_t>(a.rowBytes());
    return ::testing::AssertionFailure() << "first difference at pixel (" << (i % row) / px << ", " << i / row << ")";
}

}  // namespace pelko::test
