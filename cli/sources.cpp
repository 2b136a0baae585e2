#include "sources.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "error.h"
#include "process.h"

namespace pelko::cli {

// ---- the frame cache ------------------------------------------------------

CachedSource::CachedSource(int32_t width, int32_t height, host::PixelDepth renderDepth, int64_t count)
    : width_(width), height_(height), depth_(renderDepth), count_(count) {}

CachedSource::~CachedSource() = default;

std::shared_ptr<const host::Image> CachedSource::share(int64_t index) {
    if (index < 0 || index >= frameCount()) return nullptr;
    std::string error;
    FramePtr f = cache_.get(index, [&]() -> FramePtr {
        try {
            return produce(index, error);
        } catch (const std::exception &e) {
            error = e.what();
            return nullptr;
        }
    });
    if (!f && !error.empty()) noteFailure(error);
    return f;
}

void CachedSource::offer(int64_t index, host::Image &&image) {
    cache_.put(index, std::make_shared<const host::Image>(std::move(image)));
}

void CachedSource::offer(int64_t index, FramePtr frame) { cache_.put(index, std::move(frame)); }

void CachedSource::shorten(int64_t count) {
    int64_t c = count_.load();
    while (count < c && !count_.compare_exchange_weak(c, count)) {
    }
}

void CachedSource::noteFailure(const std::string &message) {
    std::lock_guard<std::mutex> lock(failureMutex_);
    if (failure_.empty()) failure_ = message;
}

std::string CachedSource::failure() const {
    std::lock_guard<std::mutex> lock(failureMutex_);
    return failure_;
}

// ---- video ------------------------------------------------------------------

namespace {

const char *PipeFormat(host::PixelDepth d) {
    switch (d) {
    case host::PixelDepth::U8: return "argb";  // byte for byte the host's 8-bit layout
    case host::PixelDepth::U16: return "rgba64le";
    case host::PixelDepth::F32:
    case host::PixelDepth::F16: return "gbrapf32le";  // videos decode to the three depths above
    }
    return "argb";
}

size_t PipeFrameBytes(host::PixelDepth d, int32_t w, int32_t h) {
    // Half decodes to float (PipeFormat).
    const host::PixelDepth decoded = d == host::PixelDepth::F16 ? host::PixelDepth::F32 : d;
    return static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(host::BytesPerPixel(decoded));
}

// Full-range 16-bit (white 65535) to the host's 16-bit scale (white 32768),
// rounded to nearest.
inline uint16_t To15(uint32_t v) { return static_cast<uint16_t>((v * 65536u + 65535u) / 131070u); }

}  // namespace

VideoSource::VideoSource(std::string path, const VideoInfo &info, host::PixelDepth renderDepth)
    : CachedSource(info.width, info.height, renderDepth, info.frames), path_(std::move(path)), info_(info) {}

VideoSource::~VideoSource() = default;

void VideoSource::start(int64_t from) {
    decoder_.reset();
    // Frames before `from` are decoded (frame-exact, whatever the keyframes)
    // but dropped inside ffmpeg, so they never cross the pipe.
    std::string filters;
    if (from > 0) filters = "select=gte(n\\," + std::to_string(from) + "),";
    // The size is pinned: a stream whose frames change size mid-way is
    // scaled to its first frame's size, as players show it, and every frame
    // crosses the pipe at the size the reader expects.
    filters += "scale=w=" + std::to_string(info_.width) + ":h=" + std::to_string(info_.height) +
               ":in_color_matrix=" + DecodeMatrix(info_) + ":in_range=" + DecodeRange(info_) +
               ":flags=accurate_rnd+full_chroma_int+bitexact";
    // Damage stops the decode unless the input is a transport stream decoded
    // as players do (with concealment).
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error"};
    if (!info_.concealDamage) argv.push_back("-xerror");
    argv.insert(argv.end(), {"-i", path_, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf", filters, "-f", "rawvideo",
                             "-pix_fmt", PipeFormat(info_.depth), "pipe:1"});
    decoder_ = std::make_unique<Process>(argv, Process::Options{.pipeStdin = false, .pipeStdout = true});
    next_ = from;
    ++starts_;
}

size_t VideoSource::readFrame(host::Image &out) {
    const int32_t w = info_.width, h = info_.height;
    const size_t bytes = PipeFrameBytes(info_.depth, w, h);
    if (info_.depth == host::PixelDepth::U8) {
        out = host::Image::Make(w, h, host::PixelDepth::U8);
        return decoder_->read(out.data.data(), bytes);
    }
    raw_.resize(bytes);
    if (const size_t got = decoder_->read(raw_.data(), bytes); got != bytes) return got;
    out = host::Image::Make(w, h, info_.depth);
    if (info_.depth == host::PixelDepth::U16) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t *src = raw_.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 8;
            auto *dst = reinterpret_cast<uint16_t *>(out.row(y));
            for (int32_t x = 0; x < w; ++x) {
                uint16_t rgba[4];
                std::memcpy(rgba, src + static_cast<size_t>(x) * 8, 8);
                dst[4 * x + 0] = To15(rgba[3]);
                dst[4 * x + 1] = To15(rgba[0]);
                dst[4 * x + 2] = To15(rgba[1]);
                dst[4 * x + 3] = To15(rgba[2]);
            }
        }
    } else {
        // Planes in ffmpeg's gbrap order: G, B, R, A.
        const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
        const auto *f = reinterpret_cast<const float *>(raw_.data());
        for (int32_t y = 0; y < h; ++y) {
            auto *dst = reinterpret_cast<float *>(out.row(y));
            const size_t o = static_cast<size_t>(y) * static_cast<size_t>(w);
            for (int32_t x = 0; x < w; ++x) {
                dst[4 * x + 0] = f[3 * plane + o + x];
                dst[4 * x + 1] = f[2 * plane + o + x];
                dst[4 * x + 2] = f[o + x];
                dst[4 * x + 3] = f[plane + o + x];
            }
        }
    }
    return bytes;
}

int64_t VideoSource::decodedAt(int64_t index) const {
    if (info_.shown.empty()) return index;
    return info_.shown[static_cast<size_t>(std::clamp<int64_t>(index, 0, static_cast<int64_t>(info_.shown.size()) - 1))];
}

int64_t VideoSource::firstShowing(int64_t decoded) const { return OutputFrameOf(info_, decoded); }

CachedSource::FramePtr VideoSource::produce(int64_t index, std::string &error) {
    std::lock_guard<std::mutex> lock(decodeMutex_);
    // Decoded by another thread while this one waited for the decoder.
    if (FramePtr f = cached(index)) return f;
    const int64_t want = decodedAt(index);
    // Only going back restarts the decoder (from the start of the file, so
    // a restart is never cheaper than reading on). It starts at the oldest
    // frame still wanted, so the frames up to index are cached on the way.
    if (!decoder_ || want < next_) start(decodedAt(std::clamp<int64_t>(keepFromIndex(), 0, index)));
    while (next_ <= want) {
        host::Image image;
        const size_t got = readFrame(image);
        if (got != PipeFrameBytes(info_.depth, info_.width, info_.height)) {
            const int status = decoder_->wait();
            const std::string why = LastLines(decoder_->errorText(), 2);
            const int64_t at = firstShowing(next_);
            // Concealed damage is reported while decoding; only an exit
            // status says the decode itself failed.
            if (status != 0 || (!why.empty() && !info_.concealDamage)) {
                error = path_ + ": decoding failed at frame " + std::to_string(at) + " (" +
                        (why.empty() ? "ffmpeg exit status " + std::to_string(status) : why) + ")";
            } else if (got != 0) {
                // Never a frame made of the end of one and the start of the
                // next: that is a picture sheared across the frame.
                error = path_ + ": the decoder's output ends inside frame " + std::to_string(at) + " (" +
                        std::to_string(got) + " bytes of a " + std::to_string(info_.width) + "x" +
                        std::to_string(info_.height) + " frame)";
            } else {
                // A clean end before the count the header gave (edit lists,
                // a file cut at a frame boundary): the clip is shorter. The
                // render loop refuses to render frames past its end.
                shorten(at);
            }
            decoder_.reset();
            return nullptr;
        }
        const int64_t decoded = next_++;
        FramePtr frame = std::make_shared<const host::Image>(std::move(image));
        // A frame held on screen for several ticks is every one of them.
        for (int64_t k = firstShowing(decoded); k < info_.frames && decodedAt(k) == decoded; ++k)
            if (k != index) offer(k, frame);
        if (decoded == want) return frame;
    }
    return nullptr;
}

// ---- image files ---------------------------------------------------------------

namespace {

host::PixelDepth DepthOf(const OIIO::TypeDesc &t) {
    if (t == OIIO::TypeDesc::UINT8 || t == OIIO::TypeDesc::INT8) return host::PixelDepth::U8;
    if (t == OIIO::TypeDesc::HALF || t == OIIO::TypeDesc::FLOAT || t == OIIO::TypeDesc::DOUBLE)
        return host::PixelDepth::F32;
    return host::PixelDepth::U16;
}

std::unique_ptr<OIIO::ImageInput> OpenImage(const std::string &path) {
    OIIO::ImageSpec config;
    // Straight colour as stored: the effect composites over black itself.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        std::string why = OIIO::geterror();
        if (why.empty()) why = "unknown image format";
        throw CliError(path + ": cannot read (" + LastLines(why, 1) + ")");
    }
    // Both windows: the pixels read are the data window's, the picture is
    // the display window's.
    const OIIO::ImageSpec &s = in->spec();
    CheckPictureSize(path, s.width, s.height);
    CheckPictureSize(path, s.full_width, s.full_height);
    return in;
}

}  // namespace

ImageFileInfo ProbeImageFile(const std::string &path) {
    auto in = OpenImage(path);
    const OIIO::ImageSpec &imageSpec = in->spec();
    ImageFileInfo info;
    info.width = imageSpec.full_width > 0 ? imageSpec.full_width : imageSpec.width;
    info.height = imageSpec.full_height > 0 ? imageSpec.full_height : imageSpec.height;
    info.depth = DepthOf(imageSpec.format);
    // EXR and DPX may carry the shot's rate.
    const OIIO::ParamValue *fps = imageSpec.find_attribute("FramesPerSecond");
    if (fps && fps->type() == OIIO::TypeRational) {
        const int *r = static_cast<const int *>(fps->data());
        if (r[0] > 0 && r[1] > 0) info.rate = Rational{r[0], r[1]};
    } else if (fps && fps->type() == OIIO::TypeFloat) {
        info.rate = ParseRate(std::to_string(*static_cast<const float *>(fps->data())));
    }
    in->close();
    return info;
}

host::Image ReadImageFile(const std::string &path) {
    auto in = OpenImage(path);
    const OIIO::ImageSpec imageSpec = in->spec();
    const host::PixelDepth depth = DepthOf(imageSpec.format);
    // Colour and alpha come first (the readers put R, G, B, A ahead of other
    // channels and layers); the rest is never read into memory.
    const int nch = std::min(imageSpec.nchannels, 4);
    if (nch < 1 || imageSpec.width < 1 || imageSpec.height < 1) throw CliError(path + ": has no pixels");
    // Every value is read into it, so it is not zeroed first (a 4K frame's
    // worth of zeros and page faults per frame).
    const auto px = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(imageSpec.width) *
                                                            static_cast<size_t>(imageSpec.height) * static_cast<size_t>(nch));
    // Read as float, then quantise back to the file's depth: 8- and 16-bit
    // values survive the round trip exactly.
    if (!in->read_image(0, 0, 0, nch, OIIO::TypeDesc::FLOAT, px.get())) {
        std::string why = in->geterror();
        throw CliError(path + ": cannot read its pixels (" + LastLines(why.empty() ? "read error" : why, 1) + ")");
    }
    const bool premultiplied = imageSpec.alpha_channel >= 0 && imageSpec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    const int fw = imageSpec.full_width > 0 ? imageSpec.full_width : imageSpec.width;
    const int fh = imageSpec.full_height > 0 ? imageSpec.full_height : imageSpec.height;
    host::Image img = host::Image::Make(fw, fh, depth);
    // Pixels outside the data window stay transparent.
    for (int y = 0; y < imageSpec.height; ++y) {
        const int ty = y + imageSpec.y - imageSpec.full_y;
        if (ty < 0 || ty >= fh) continue;
        for (int x = 0; x < imageSpec.width; ++x) {
            const int tx = x + imageSpec.x - imageSpec.full_x;
            if (tx < 0 || tx >= fw) continue;
            const float *p = &px[(static_cast<size_t>(y) * static_cast<size_t>(imageSpec.width) + static_cast<size_t>(x)) *
                                 static_cast<size_t>(nch)];
            float r, g, b, a = 1.0f;
            if (nch >= 3) {
                r = p[0];
                g = p[1];
                b = p[2];
            } else {
                r = g = b = p[0];
            }
            if (imageSpec.alpha_channel >= 0 && imageSpec.alpha_channel < nch) a = p[imageSpec.alpha_channel];
            if (premultiplied && a > 0.0f && a != 1.0f) {
                r /= a;
                g /= a;
                b /= a;
            }
            img.set(tx, ty, 0, a);
            img.set(tx, ty, 1, r);
            img.set(tx, ty, 2, g);
            img.set(tx, ty, 3, b);
        }
    }
    // 16-bit files: Image::set scales to the host's 32768 white, the
    // float round trip of 65535-based values lands on the nearest step.
    return img;
}

std::optional<host::Image> ReadExactHalfImageFile(const std::string &path) {
    auto in = OpenImage(path);
    const OIIO::ImageSpec imageSpec = in->spec();
    // R, G, B and perhaps alpha after them; other layouts take the float path.
    const int nch = std::min(imageSpec.nchannels, 4);
    const bool withAlpha = nch == 4 && imageSpec.alpha_channel == 3;
    const bool layout = (nch == 3 && imageSpec.alpha_channel < 0) || withAlpha;
    const bool wholeWindow = imageSpec.x == imageSpec.full_x && imageSpec.y == imageSpec.full_y &&
                             (imageSpec.full_width <= 0 || imageSpec.full_width == imageSpec.width) &&
                             (imageSpec.full_height <= 0 || imageSpec.full_height == imageSpec.height);
    if (imageSpec.format != OIIO::TypeDesc::HALF || !layout || imageSpec.width < 1 || imageSpec.height < 1 ||
        !wholeWindow)
        return std::nullopt;
    // Read into the frame itself, one pixel per 8 bytes as R, G, B (, A),
    // then turned into A, R, G, B in place.
    host::Image img = host::Image::Make(imageSpec.width, imageSpec.height, host::PixelDepth::F16);
    if (!in->read_image(0, 0, 0, nch, OIIO::TypeDesc::HALF, img.data.data(), 8, img.rowBytes)) return std::nullopt;
    const bool premultiplied = withAlpha && imageSpec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    constexpr uint64_t kOne = 0x3c00;
    const auto isNaN = [](uint64_t h) { return (h & 0x7c00u) == 0x7c00u && (h & 0x03ffu) != 0; };
    for (int32_t y = 0; y < imageSpec.height; ++y) {
        uint8_t *row = img.row(y);
        for (int32_t x = 0; x < imageSpec.width; ++x) {
            uint64_t rgba;
            std::memcpy(&rgba, row + 8 * static_cast<size_t>(x), 8);
            const uint64_t r = rgba & 0xffffu, g = (rgba >> 16) & 0xffffu, b = (rgba >> 32) & 0xffffu;
            const uint64_t a = withAlpha ? rgba >> 48 : kOne;
            // A premultiplied colour under a partial alpha is divided by it
            // (ReadImageFile), and NaN has no single half: both stay float.
            const bool partial = premultiplied && (a & 0x8000u) == 0 && (a & 0x7fffu) != 0 && a != kOne;
            if (partial || isNaN(a) || isNaN(r) || isNaN(g) || isNaN(b)) return std::nullopt;
            const uint64_t argb = a | (r << 16) | (g << 32) | (b << 48);
            std::memcpy(row + 8 * static_cast<size_t>(x), &argb, 8);
        }
    }
    return img;
}

// ---- sequences, stills, drawn clips ----------------------------------------------

SequenceSource::SequenceSource(SequencePattern pattern, int64_t firstNumber, int64_t lastNumber,
                               const ImageFileInfo &info, host::PixelDepth renderDepth, bool allowMissing)
    : CachedSource(info.width, info.height, renderDepth, lastNumber - firstNumber + 1),
      pattern_(std::move(pattern)),
      first_(firstNumber),
      allowMissing_(allowMissing) {}

CachedSource::FramePtr SequenceSource::produce(int64_t index, std::string &error) {
    const int64_t number = first_ + index;
    const std::string path = pattern_.path(number);
    if (::access(path.c_str(), F_OK) != 0) {
        if (!allowMissing_) {
            error = "frame " + std::to_string(number) + " is missing (" + path + ")";
            return nullptr;
        }
        host::Image black = host::Image::Make(width(), height(), host::PixelDepth::U8);
        for (int32_t y = 0; y < black.height; ++y)
            for (int32_t x = 0; x < black.width; ++x) black.row(y)[4 * x] = 255;  // opaque black
        return std::make_shared<const host::Image>(std::move(black));
    }
    try {
        // Half-float files are kept at half: half the memory of a window of
        // float frames, and exactly the values read.
        std::optional<host::Image> half = ReadExactHalfImageFile(path);
        host::Image img = half ? std::move(*half) : ReadImageFile(path);
        if (img.width != width() || img.height != height()) {
            error = path + ": is " + std::to_string(img.width) + "x" + std::to_string(img.height) +
                    " but the sequence is " + std::to_string(width()) + "x" + std::to_string(height());
            return nullptr;
        }
        if (!half)
            if (std::optional<host::Image> exact = host::ExactHalf(img)) img = std::move(*exact);
        return std::make_shared<const host::Image>(std::move(img));
    } catch (const CliError &e) {
        error = e.what();
        return nullptr;
    }
}

StillSource::StillSource(host::Image image, int64_t count, host::PixelDepth renderDepth)
    : CachedSource(image.width, image.height, renderDepth, count),
      image_(std::make_shared<const host::Image>(std::move(image))) {}

std::shared_ptr<const host::Image> StillSource::share(int64_t index) {
    if (index < 0 || index >= frameCount()) return nullptr;
    return image_;
}

CachedSource::FramePtr StillSource::produce(int64_t, std::string &) { return image_; }

DrawnSource::DrawnSource(int32_t width, int32_t height, host::PixelDepth depth, int64_t count, Draw draw,
                         host::PixelDepth renderDepth)
    : CachedSource(width, height, renderDepth, count), drawDepth_(depth), draw_(std::move(draw)) {}

CachedSource::FramePtr DrawnSource::produce(int64_t index, std::string &) {
    host::Image img = host::Image::Make(width(), height(), drawDepth_);
    draw_(index, img);
    return std::make_shared<const host::Image>(std::move(img));
}

}  // namespace pelko::cli
