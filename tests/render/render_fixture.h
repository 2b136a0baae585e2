// Rendering frames of generated clips through the real module and the
// emulated host's smart render protocol.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "controls/catalogue.h"
#include "host/renderer.h"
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

struct RenderRig {
    explicit RenderRig(int32_t w = 64, int32_t h = 48, int64_t frames = 200,
                       host::GeneratedSource::Generator gen = SceneClip(), host::RenderSettings settings = {},
                       int workers = 2)
        : source(w, h, host::PixelDepth::U8, frames, std::move(gen)),
          renderer(plugin.host(), source, settings, workers) {}

    void set(int row, double value) {
        plugin.host().params().setValue(GetControlLayout().hostIndex[static_cast<size_t>(row)], value);
    }
    host::Image render(int64_t frame, PF_Err expect = PF_Err_NONE, host::RenderRecord *record = nullptr) {
        host::Image out;
        EXPECT_EQ(renderer.render(frame, out, record), expect) << "frame " << frame;
        return out;
    }

    PluginHost plugin;
    host::GeneratedSource source;
    host::Renderer renderer;
};

}  // namespace pelko::test
