// The host's one frame cache: frames kept at the depth they were made in,
// handed to checkouts without a copy when that is the render depth, and
// alive as long as anyone holds them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "host/frame_cache.h"
#include "host/frame_source.h"
#include "host/renderer.h"
#include "support/plugin_host.h"

namespace pelko::host {
namespace {

// A clip whose pixels say which frame they are, counting its draws.
struct CountingClip {
    CountingClip(int64_t frames, PixelDepth depth, int32_t w = 12, int32_t h = 6)
        : draws(static_cast<size_t>(frames)),
          source(w, h, depth, frames, [this](int64_t i, Image &img) {
              draws[static_cast<size_t>(i)]++;
              for (int32_t y = 0; y < img.height; ++y)
                  for (int32_t x = 0; x < img.width; ++x) {
                      img.set(x, y, 0, 1.0f);
                      img.set(x, y, 1, static_cast<float>(i) / 64.0f);
                      img.set(x, y, 2, static_cast<float>(x) / 16.0f);
                      img.set(x, y, 3, static_cast<float>(y) / 8.0f);
                  }
          }) {}
    std::vector<std::atomic<int>> draws;
    GeneratedSource source;
};

TEST(HostFrameCache, CheckoutsShareTheKeptFrameOnlyAtItsOwnDepth) {
    struct Case {
        PixelDepth kept, render;
        int downsample;
    };
    const Case cases[] = {
        {PixelDepth::U8, PixelDepth::U8, 1},   {PixelDepth::U16, PixelDepth::U16, 1}, {PixelDepth::F32, PixelDepth::F32, 1},
        {PixelDepth::U8, PixelDepth::F32, 1},  {PixelDepth::U8, PixelDepth::U16, 1},  {PixelDepth::F32, PixelDepth::U8, 1},
        {PixelDepth::U8, PixelDepth::U8, 2},   {PixelDepth::U8, PixelDepth::U16, 2},
    };
    test::PluginHost plugin;
    for (const Case &c : cases) {
        SCOPED_TRACE("kept " + DepthName(c.kept) + ", render " + DepthName(c.render) + ", downsample " +
                     std::to_string(c.downsample));
        CountingClip clip(8, c.kept);
        RenderSettings settings;
        settings.depth = c.render;
        settings.downsampleX = settings.downsampleY = c.downsample;
        Renderer renderer(plugin.host(), clip.source, settings, 1);

        std::shared_ptr<const Image> kept = clip.source.share(3);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->depth, c.kept);
        std::weak_ptr<const Image> handedOut;
        {
            const std::shared_ptr<const Image> checkout = renderer.frame(3);
            ASSERT_TRUE(checkout);
            EXPECT_EQ(checkout->depth, c.render);
            const Image expect = Downsample(ConvertDepth(*kept, c.render), c.downsample, c.downsample);
            EXPECT_EQ(checkout->width, expect.width);
            EXPECT_EQ(checkout->data, expect.data);
            const bool same = c.kept == c.render && c.downsample == 1;
            EXPECT_EQ(checkout.get() == kept.get(), same) << "a copy of a frame already at the render depth";
            handedOut = checkout;
            // A second checkout reads the same kept frame: nothing drawn
            // again, and a downsampled frame is the one made for the first.
            const std::shared_ptr<const Image> again = renderer.frame(3);
            ASSERT_TRUE(again);
            EXPECT_EQ(again.get() == checkout.get(), same || c.downsample != 1);
        }
        // A frame converted at full resolution lives as long as its
        // checkout, no longer: the host keeps each frame once, at its own
        // depth. A downsampled one lives as long as the kept frame it was
        // made from.
        EXPECT_EQ(handedOut.expired(), c.kept != c.render && c.downsample == 1);
        EXPECT_EQ(clip.draws[3].load(), 1);
        EXPECT_EQ(clip.source.cache().bytes(), kept->data.size());
        if (c.downsample != 1) {
            EXPECT_EQ(renderer.frame(3).get(), handedOut.lock().get());
            clip.source.cache().clear();
            kept.reset();
            ASSERT_TRUE(renderer.frame(4));  // made now, which lets the stale one go
            EXPECT_TRUE(handedOut.expired()) << "a downsampled frame outlived the frame it was made from";
        }
    }
}

TEST(HostFrameCache, FramesDroppedFromTheCacheStayValidForTheirHolders) {
    FrameCache cache(3 * 64);  // three frames of 4x4 8-bit
    int made = 0;
    auto frameOf = [&](int64_t i) {
        return cache.get(i, [&] {
            ++made;
            Image img = Image::Make(4, 4, PixelDepth::U8);
            img.data.assign(img.data.size(), static_cast<uint8_t>(i));
            return std::make_shared<const Image>(std::move(img));
        });
    };
    const auto held = frameOf(0);
    frameOf(1);
    frameOf(2);
    frameOf(1);  // 0 is now the least recently used
    frameOf(3);
    EXPECT_FALSE(cache.find(0)) << "over the budget, the least recently used frame goes";
    EXPECT_TRUE(cache.find(1));
    EXPECT_EQ(cache.bytes(), 3u * 64u);
    EXPECT_EQ(held->data, std::vector<uint8_t>(64, 0)) << "a dropped frame is still its holder's";

    cache.keepFrom(3);
    EXPECT_FALSE(cache.find(1));
    EXPECT_FALSE(cache.find(2));
    EXPECT_EQ(cache.bytes(), 64u);
    const int before = made;
    EXPECT_EQ(frameOf(1)->data[0], 1);  // behind the window: made again, handed out, not kept
    EXPECT_EQ(made, before + 1);
    EXPECT_FALSE(cache.find(1));
    EXPECT_EQ(cache.produced(), made);

    // A producer that cannot make the frame stores nothing, and one that
    // throws leaves the frame free for the next asker.
    EXPECT_FALSE(cache.get(9, [] { return FrameCache::FramePtr(); }));
    EXPECT_THROW(cache.get(9, []() -> FrameCache::FramePtr { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(frameOf(9)->data[0], 9);
}

// Render threads check out overlapping windows of the same frames at once:
// each frame is drawn once, and every checkout sees its own frame's pixels.
TEST(HostFrameCache, ThreadsCheckingOutTheSameFramesShareOneDraw) {
    test::PluginHost plugin;
    struct Case {
        PixelDepth render;
        int downsample;
    };
    for (const Case c : {Case{PixelDepth::U8, 1}, Case{PixelDepth::F32, 1}, Case{PixelDepth::U8, 2}, Case{PixelDepth::F32, 4}}) {
        SCOPED_TRACE("render " + DepthName(c.render) + ", downsample " + std::to_string(c.downsample));
        CountingClip clip(48, PixelDepth::U8);
        RenderSettings settings;
        settings.depth = c.render;
        settings.downsampleX = settings.downsampleY = c.downsample;
        Renderer renderer(plugin.host(), clip.source, settings, 1);
        std::atomic<int> wrong{0};
        // Every downsampled frame handed out, by index: one per index.
        std::mutex seenMutex;
        std::vector<std::set<const Image *>> seen(48);
        std::vector<std::shared_ptr<const Image>> holders;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int64_t k = 0; k < 96; ++k) {
                    const int64_t i = (k * 5 + t * 11) % 48;
                    const auto f = renderer.frame(i);
                    const Image expect = Downsample(ConvertDepth(*clip.source.share(i), c.render), c.downsample, c.downsample);
                    if (!f || f->depth != c.render || f->data != expect.data) wrong++;
                    if (f && c.downsample != 1) {
                        std::lock_guard<std::mutex> lock(seenMutex);
                        seen[static_cast<size_t>(i)].insert(f.get());
                        holders.push_back(f);  // no address is reused while counted
                    }
                }
            });
        for (auto &t : threads) t.join();
        EXPECT_EQ(wrong.load(), 0);
        for (size_t i = 0; i < clip.draws.size(); ++i) EXPECT_EQ(clip.draws[i].load(), 1) << "frame " << i;
        if (c.downsample != 1) {
            for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].size(), 1u) << "frame " << i << " downsampled more than once";
        }
    }
}

}  // namespace
}  // namespace pelko::host
