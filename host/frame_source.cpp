/*
 * Hands out frames at the source's own depth, converting a shared one when its depth differs, and
 * generates missing frames through cache_.
 */
#include "frame_source.h"

namespace pelko::host {

bool FrameSource::frame(int64_t index, Image &out) {
    const std::shared_ptr<const Image> f = share(index);
    if (!f) return false;
    out = f->depth == depth() ? *f : ConvertDepth(*f, depth());
    return true;
}

GeneratedSource::GeneratedSource(int32_t width, int32_t height, PixelDepth depth, int64_t count, Generator gen)
    : width_(width), height_(height), depth_(depth), count_(count), gen_(std::move(gen)) {}

std::shared_ptr<const Image> GeneratedSource::share(int64_t index) {
    if (index < 0 || index >= count_) return nullptr;
    // The generator runs inside produce, without the cache lock, so gen_ can be called on several
    // threads at once for different indices.
    return cache_.get(index, [&] {
        auto img = std::make_shared<Image>(Image::Make(width_, height_, depth_));
        gen_(index, *img);
        return std::shared_ptr<const Image>(std::move(img));
    });
}

}  // namespace pelko::host
