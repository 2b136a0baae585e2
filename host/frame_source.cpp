#include "frame_source.h"

namespace pelko::host {

GeneratedSource::GeneratedSource(int32_t width, int32_t height, PixelDepth depth, int64_t count, Generator gen)
    : width_(width), height_(height), depth_(depth), count_(count), gen_(std::move(gen)) {}

bool GeneratedSource::frame(int64_t index, Image &out) {
    if (index < 0 || index >= count_) return false;
    out = Image::Make(width_, height_, depth_);
    gen_(index, out);
    return true;
}

}  // namespace pelko::host
