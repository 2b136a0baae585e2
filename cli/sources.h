// Frame sources for the emulated host: videos decoded by an ffmpeg child,
// image sequences and stills read with OpenImageIO, and generated clips.
//
// Every render re-reads a window of up to ~90 earlier frames, so all sources
// keep their frames in the host's one frame cache: in a sequential render
// each input frame is decoded once and dropped when no later render can need
// it (the render loop moves the window's start forward with keepFrom).
// Frames are kept at the depth they were read at and converted by the host
// only for the checkout that needs another depth.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/frame_cache.h"
#include "host/frame_source.h"
#include "media.h"

namespace pelko::cli {

class Process;

class CachedSource : public host::FrameSource {
public:
    // renderDepth: the depth frame() copies out at.
    CachedSource(int32_t width, int32_t height, host::PixelDepth renderDepth, int64_t count);
    ~CachedSource() override;

    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    host::PixelDepth depth() const override { return depth_; }
    int64_t frameCount() const override { return count_.load(); }
    // Thread-safe; a frame another thread is producing is waited for, not
    // produced twice.
    std::shared_ptr<const host::Image> share(int64_t index) override;

    // Frames below index will not be asked for again (in a sequential
    // render); they are dropped now and no longer kept when produced.
    void keepFrom(int64_t index) { cache_.keepFrom(index); }

    // The first failure to produce a frame, for the user ("" while none).
    std::string failure() const;
    int64_t framesProduced() const { return cache_.produced(); }  // decodes, counting repeats
    size_t peakCachedFrames() const { return cache_.peakFrames(); }
    size_t cachedBytes() const { return cache_.bytes(); }

protected:
    using FramePtr = std::shared_ptr<const host::Image>;
    // Produces frame index at the source's own depth; null with a message
    // when it cannot, null without one when the clip turned out to end
    // before index (see shorten). May store neighbouring frames with offer().
    // Called without the cache lock, never twice at once for the same index.
    virtual FramePtr produce(int64_t index, std::string &error) = 0;
    // Hands the cache a frame produced on the way to another (a decoder
    // reading forward).
    void offer(int64_t index, host::Image &&image);
    void offer(int64_t index, FramePtr frame);
    FramePtr cached(int64_t index) const { return cache_.find(index); }
    int64_t keepFromIndex() const { return cache_.keepFromIndex(); }
    void noteFailure(const std::string &message);
    // The clip ends at count frames after all (a container whose header
    // counts frames the decoder never delivers): later frames are outside
    // the clip, for the host to answer.
    void shorten(int64_t count);

private:
    int32_t width_, height_;
    host::PixelDepth depth_;
    std::atomic<int64_t> count_;
    host::FrameCache cache_;
    mutable std::mutex failureMutex_;
    std::string failure_;
};

// A video decoded by an ffmpeg child reading forward; going back restarts it.
class VideoSource final : public CachedSource {
public:
    VideoSource(std::string path, const VideoInfo &info, host::PixelDepth renderDepth);
    ~VideoSource() override;
    const VideoInfo &info() const { return info_; }
    // ffmpeg children started so far (1 for a sequential render).
    int decoderStarts() const { return starts_; }

protected:
    FramePtr produce(int64_t index, std::string &error) override;

private:
    void start(int64_t from);
    // The bytes read: a whole frame's worth, or less at the decoder's end.
    size_t readFrame(host::Image &out);
    // The decoded frame output frame `index` shows, and the first output
    // frame showing decoded frame `decoded` (or the next shown after it).
    int64_t decodedAt(int64_t index) const;
    int64_t firstShowing(int64_t decoded) const;

    std::string path_;
    VideoInfo info_;
    std::mutex decodeMutex_;
    std::unique_ptr<Process> decoder_;
    int64_t next_ = 0;  // decoded index of the frame the decoder delivers next
    int starts_ = 0;
    std::vector<uint8_t> raw_;
};

// Reads one image file at its own depth into host layout (straight alpha,
// opaque when the file has none); throws CliError with the reader's message.
host::Image ReadImageFile(const std::string &path);
// A half-float file straight into a half frame (host::PixelDepth::F16):
// what ReadImageFile and host::ExactHalf keep of it, without the float frame
// between them. Nothing when the file is not half float with R, G, B (and
// alpha) first, has a data window other than its whole frame, or would not be
// kept at half (a premultiplied colour under a partial alpha, NaN).
std::optional<host::Image> ReadExactHalfImageFile(const std::string &path);
// Depth, size and frame rate (when the file states one) without the pixels.
struct ImageFileInfo {
    int32_t width = 0, height = 0;
    host::PixelDepth depth = host::PixelDepth::U8;
    std::optional<Rational> rate;
};
ImageFileInfo ProbeImageFile(const std::string &path);

// Frames first..last of a pattern; a missing file is black when allowed.
class SequenceSource final : public CachedSource {
public:
    SequenceSource(SequencePattern pattern, int64_t firstNumber, int64_t lastNumber, const ImageFileInfo &info,
                   host::PixelDepth renderDepth, bool allowMissing);
    int64_t firstNumber() const { return first_; }

protected:
    FramePtr produce(int64_t index, std::string &error) override;

private:
    SequencePattern pattern_;
    int64_t first_;
    bool allowMissing_;
    std::mutex warnMutex_;
};

// One picture held for count frames, as a still layer in a composition.
class StillSource final : public CachedSource {
public:
    StillSource(host::Image image, int64_t count, host::PixelDepth renderDepth);
    // Every frame is the one picture, kept once.
    std::shared_ptr<const host::Image> share(int64_t index) override;

protected:
    FramePtr produce(int64_t index, std::string &error) override;

private:
    FramePtr image_;
};

// A clip drawn by a function of the frame index (the demo, tests).
class DrawnSource final : public CachedSource {
public:
    using Draw = std::function<void(int64_t index, host::Image &out)>;
    DrawnSource(int32_t width, int32_t height, host::PixelDepth depth, int64_t count, Draw draw,
                host::PixelDepth renderDepth);

protected:
    FramePtr produce(int64_t index, std::string &error) override;

private:
    host::PixelDepth drawDepth_;
    Draw draw_;
};

}  // namespace pelko::cli
