// Rendering frames of generated clips through the real module and the
// emulated host's smart render protocol.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "controls/catalogue.h"
#include "engine/thumb.h"
#include "host/renderer.h"
#include "pixels/world_reader.h"
#include "support/plugin_host.h"

namespace pelko::test {

// Colour bars that move with the frame index; scenes change every `cut`
// frames (0: never), frames in [darkFrom, darkTo) are black.
inline host::GeneratedSource::Generator SceneClip(int cut = 0, int darkFrom = -1, int darkTo = -1) {
    return [=](int64_t index, host::Image &img) {
        const bool dark = index >= darkFrom && index < darkTo;
        const int scene = cut > 0 ? static_cast<int>(index / cut) : 0;
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x) {
                const float u = static_cast<float>(x) / img.width, v = static_cast<float>(y) / img.height;
                const int bar = static_cast<int>(u * 7 + scene * 3 + index * 0.05) % 7;
                const float on = dark ? 0.0f : 1.0f;
                img.set(x, y, 0, 1.0f);
                img.set(x, y, 1, on * ((bar & 1) ? 0.9f : 0.1f + 0.3f * v));
                img.set(x, y, 2, on * ((bar & 2) ? 0.85f : 0.15f));
                img.set(x, y, 3, on * ((bar & 4) ? 0.8f : 0.2f * u));
            }
    };
}

// A smooth picture (gradients and a slowly moving disc) with no cuts;
// frames in [darkFrom, darkTo) are black.
inline host::GeneratedSource::Generator SmoothClip(int darkFrom = -1, int darkTo = -1) {
    return [=](int64_t index, host::Image &img) {
        const bool dark = index >= darkFrom && index < darkTo;
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x) {
                const float u = (x + 0.5f) / img.width, v = (y + 0.5f) / img.height;
                const float dx = u - (0.3f + 0.005f * static_cast<float>(index)), dy = v - 0.5f;
                const float disc = dx * dx * 1.78f + dy * dy < 0.04f ? 1.0f : 0.0f;
                const float on = dark ? 0.0f : 1.0f;
                img.set(x, y, 0, 1.0f);
                img.set(x, y, 1, on * (0.15f + 0.6f * u + 0.2f * disc));
                img.set(x, y, 2, on * (0.2f + 0.5f * v + 0.25f * disc));
                img.set(x, y, 3, on * (0.7f - 0.5f * u * v));
            }
    };
}

// Still scenes of colour bars that change only at multiples of `cut`.
inline host::GeneratedSource::Generator CutClip(int cut) {
    return [=](int64_t index, host::Image &img) { SceneClip(cut)(index / cut * cut, img); };
}

// Float output shows every bit the tube computes.
inline host::RenderSettings FloatOut() {
    host::RenderSettings s;
    s.depth = host::PixelDepth::F32;
    return s;
}

struct RenderRig {
    // "Quality (lines)" starts at its lowest, 90: the raster costs lines x
    // samples per field, and these tests are about the render path, not the
    // picture's resolution. Tests that need more lines set them.
    explicit RenderRig(int32_t w = 64, int32_t h = 48, int64_t frames = 200,
                       host::GeneratedSource::Generator gen = SceneClip(), host::RenderSettings settings = {},
                       int workers = 2, host::PixelDepth sourceDepth = host::PixelDepth::U8)
        : source(w, h, sourceDepth, frames, std::move(gen)), renderer(plugin.host(), source, settings, workers) {
        set(row::lines, 90);
    }
    // Loaded but set up only as far as the options say: a test can arm host
    // faults for global setup, then call it and parameter setup itself.
    explicit RenderRig(PluginHost::Options options, int32_t w = 64, int32_t h = 48,
                       host::GeneratedSource::Generator gen = SceneClip())
        : plugin(options), source(w, h, host::PixelDepth::U8, 200, std::move(gen)),
          renderer(plugin.host(), source, {}, 2) {}

    int hostIndex(int row) const { return GetControlLayout().hostIndex[static_cast<size_t>(row)]; }
    void set(int row, double value) { plugin.host().params().setValue(hostIndex(row), value); }
    // "Project colour": 1 Auto, 2 Normal, 3 Linear working space.
    void setProjectColour(int value) {
        plugin.host().params().setValue(GetControlLayout().hostIndex[kLayoutProjectColour], value);
    }

    host::Image render(int64_t frame, PF_Err expect = PF_Err_NONE, host::RenderRecord *record = nullptr) {
        host::Image out;
        EXPECT_EQ(renderer.render(frame, out, record), expect) << "frame " << frame;
        return out;
    }

    // The ParamBlock the module samples at a frame (no morph): the host's
    // stored values, not the catalogue's, since the host keeps sliders as
    // the float defaults it was given.
    ParamBlock params(int64_t frame) {
        ParamBlock p;
        const double seconds = static_cast<double>(frame * plugin.host().config().timeStep) /
                               static_cast<double>(plugin.host().config().timeScale);
        for (int r = 0; r < kControlCount; ++r) p[r] = plugin.host().params().valueAt(hostIndex(r), seconds);
        return p;
    }

    // Thumbnails of frames first..last as the module sees them: the host's
    // converted frames read through the same adapter.
    std::vector<Thumb> thumbs(int64_t first, int64_t last) {
        std::vector<Thumb> out;
        for (int64_t k = first; k <= last; ++k) {
            auto img = renderer.frame(k);
            out.push_back(img ? MakeThumb(MakeWorldImage(img->data.data(), img->rowBytes, img->width, img->height,
                                                         FormatCode(img->depth), false))
                              : Thumb{});
        }
        return out;
    }

    static int32_t FormatCode(host::PixelDepth d) {
        return d == host::PixelDepth::U8 ? kPixelFormatArgb32
               : d == host::PixelDepth::U16 ? kPixelFormatArgb64
                                            : kPixelFormatArgb128;
    }

    PluginHost plugin;
    host::GeneratedSource source;
    host::Renderer renderer;
};

// Same size, depth and pixel bytes (row padding ignored).
inline ::testing::AssertionResult SameBits(const host::Image &a, const host::Image &b) {
    if (a.width != b.width || a.height != b.height || a.depth != b.depth)
        return ::testing::AssertionFailure() << "size or depth differs: " << a.width << "x" << a.height << " vs "
                                             << b.width << "x" << b.height;
    const size_t bytes = static_cast<size_t>(a.width) * static_cast<size_t>(host::BytesPerPixel(a.depth));
    for (int32_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.row(y), b.row(y), bytes) != 0) {
            int32_t x = 0;
            const int bpp = host::BytesPerPixel(a.depth);
            while (std::memcmp(a.row(y) + x * bpp, b.row(y) + x * bpp, static_cast<size_t>(bpp)) == 0) ++x;
            return ::testing::AssertionFailure() << "first difference at pixel (" << x << ", " << y << ")";
        }
    return ::testing::AssertionSuccess();
}

inline bool AllZero(const host::Image &img) {
    return std::all_of(img.data.begin(), img.data.end(), [](uint8_t v) { return v == 0; });
}

// Differences of the colour channels (alpha left out) in the host's scale.
struct PixelDiff {
    double mean = 0;
    double p99 = 0;
    double max = 0;
};

inline PixelDiff Compare(const host::Image &a, const host::Image &b) {
    std::vector<double> d;
    d.reserve(static_cast<size_t>(a.width) * static_cast<size_t>(a.height) * 3);
    for (int32_t y = 0; y < std::min(a.height, b.height); ++y)
        for (int32_t x = 0; x < std::min(a.width, b.width); ++x)
            for (int c = 1; c < 4; ++c) d.push_back(std::fabs(double(a.get(x, y, c)) - double(b.get(x, y, c))));
    PixelDiff r;
    if (d.empty()) return r;
    for (double v : d) r.mean += v;
    r.mean /= static_cast<double>(d.size());
    std::sort(d.begin(), d.end());
    r.p99 = d[std::min(d.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(d.size())))];
    r.max = d.back();
    return r;
}

inline double MeanLevel(const host::Image &img) {
    double sum = 0;
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x)
            for (int c = 1; c < 4; ++c) sum += img.get(x, y, c);
    return sum / (3.0 * img.width * img.height);
}

// A log line that starts with prefix, counted.
inline int CountLines(const std::vector<std::string> &lines, const std::string &prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

}  // namespace pelko::test
