// The render action and the actions that prepare it. A frame renders as in
// the AE shell: its window of earlier frames replayed from the same plan,
// with the frames the host cannot give counted as black.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "engine/crt_engine.h"
#include "engine/render_plan.h"
#include "ofx/ofx_effect.h"
#include "ofx/ofx_pixels.h"
#include "pixels/world_reader.h"
#include "tube/render_window.h"

namespace pelko::ofx {
namespace {

ReplayWindow WindowAt(double time, const ParamBlock &params) {
    return ComputeReplayWindow(FrameAt(time), 1, 1, params[row::gAmt], params[row::gLen]);
}

// The host asked to stop while the thumbnails were made.
struct Aborted {};

bool ReadDesc(OfxPropertySetHandle image, ImageDesc &d) {
    d.data = GetPointer(image, kOfxImagePropData, 0);
    d.x1 = GetInt(image, kOfxImagePropBounds, 0, 0);
    d.y1 = GetInt(image, kOfxImagePropBounds, 1, 0);
    d.x2 = GetInt(image, kOfxImagePropBounds, 2, 0);
    d.y2 = GetInt(image, kOfxImagePropBounds, 3, 0);
    d.rowBytes = GetInt(image, kOfxImagePropRowBytes, 0, 0);
    const std::string depth = GetString(image, kOfxImageEffectPropPixelDepth, 0);
    const std::string comps = GetString(image, kOfxImageEffectPropComponents, 0);
    if (depth == kOfxBitDepthByte)
        d.depth = Depth::Byte;
    else if (depth == kOfxBitDepthShort)
        d.depth = Depth::Short;
    else if (depth == kOfxBitDepthHalf)
        d.depth = Depth::Half;
    else if (depth == kOfxBitDepthFloat)
        d.depth = Depth::Float;
    else
        return false;
    if (comps == kOfxImageComponentRGBA)
        d.components = 4;
    else if (comps == kOfxImageComponentRGB)
        d.components = 3;
    else
        return false;
    d.premultiplied = GetString(image, kOfxImageEffectPropPreMultiplication, 0) != kOfxImageUnPreMultiplied;
    return d.usable();
}

// An image the host lent us, given back on every way out.
class HeldImage {
public:
    HeldImage() = default;
    HeldImage(const HeldImage &) = delete;
    HeldImage &operator=(const HeldImage &) = delete;
    ~HeldImage() { release(); }
    bool fetch(OfxImageClipHandle clip, double time) {
        release();
        return Host.effect->clipGetImage(clip, time, nullptr, &handle_) == kOfxStatOK && handle_;
    }
    void release() {
        if (handle_) Host.effect->clipReleaseImage(handle_);
        handle_ = nullptr;
    }
    OfxPropertySetHandle get() const { return handle_; }

private:
    OfxPropertySetHandle handle_ = nullptr;
};

// Band jobs on the host's threads when it lends them, else on this one. Bands
// write disjoint rows, so the picture is the same whichever thread runs which.
struct BandWork {
    const BandJob *job = nullptr;
    int32_t bands = 0;
    std::atomic<int32_t> next{0};
    std::mutex mutex;
    std::exception_ptr error;
};

void RunBands(unsigned int /*thread*/, unsigned int /*threads*/, void *arg) {
    auto &work = *static_cast<BandWork *>(arg);
    for (;;) {
        const int32_t b = work.next.fetch_add(1);
        if (b >= work.bands) return;
        try {
            (*work.job)(b);
        } catch (...) {
            std::lock_guard<std::mutex> lock(work.mutex);
            if (!work.error) work.error = std::current_exception();
        }
    }
}

void RunOnHost(int32_t n, const BandJob &job) {
    BandWork work;
    work.job = &job;
    work.bands = n;
    unsigned int cpus = 1;
    if (Host.threads && n > 1 && Host.threads->multiThreadNumCPUs(&cpus) == kOfxStatOK && cpus > 1)
        Host.threads->multiThread(RunBands, std::min<unsigned int>(cpus, static_cast<unsigned int>(n)), &work);
    RunBands(0, 1, &work);  // whatever the host's threads left (all of it when it lent none)
    if (work.error) std::rethrow_exception(work.error);
}

struct Times {
    bool limited = false;
    double first = 0, last = 0;
};

// A frame counts as missing (black) when the host serves no other times, or
// when it lies outside the clip's frames: the AE driver's failed checkout.
bool Reachable(const Times &clip, double time, double now) {
    if (time != now && !Host.temporalAccess) return false;
    return !clip.limited || (time >= clip.first && time <= clip.last);
}

const Thumb &MissingThumb() {
    static const Thumb thumb = MakeThumb(FloatImage{});
    return thumb;
}

}  // namespace

OfxStatus GetFramesNeeded(Instance &instance, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
    const double time = GetDouble(inArgs, kOfxPropTime, 0, 0.0);
    const ReplayWindow w = WindowAt(time, SampleControls(instance, time));
    const double offset = time - static_cast<double>(w.frame);
    const double first = static_cast<double>(OldestFrameRead(w)) + offset;
    const double last = static_cast<double>(w.frame) + (w.glitchesOn ? kThumbsAhead : 0) + offset;
    const double range[2] = {first, last};
    const std::string name = std::string("OfxImageClipPropFrameRange_") + kOfxImageEffectSimpleSourceClipName;
    Host.props->propSetDoubleN(outArgs, name.c_str(), 2, range);
    return kOfxStatOK;
}

OfxStatus GetRegionsOfInterest(Instance &instance, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
    // The whole source, whatever part of the output is asked for: the tube
    // bends the picture and the raster reads whole lines.
    OfxRectD rod{};
    if (Host.effect->clipGetRegionOfDefinition(instance.source, GetDouble(inArgs, kOfxPropTime, 0, 0.0), &rod) !=
        kOfxStatOK)
        return kOfxStatReplyDefault;
    const double roi[4] = {rod.x1, rod.y1, rod.x2, rod.y2};
    const std::string name = std::string("OfxImageClipPropRoI_") + kOfxImageEffectSimpleSourceClipName;
    Host.props->propSetDoubleN(outArgs, name.c_str(), 4, roi);
    return kOfxStatOK;
}

OfxStatus GetClipPreferences(Instance & /*instance*/, OfxPropertySetHandle outArgs) {
    // The filmed picture has no holes.
    Host.props->propSetString(outArgs, kOfxImageEffectPropPreMultiplication, 0, kOfxImageOpaque);
    return kOfxStatOK;
}

namespace {

// The picture itself, into out. Throws on a failure (HostFailure,
// std::bad_alloc); returns false when the host asked to stop.
bool RenderFrame(Instance &instance, double time, double scaleX, double scaleY, const ImageDesc &out) {
    const ParamBlock params = SampleControls(instance, time);
    const ReplayWindow w = WindowAt(time, params);
    const int32_t frame = w.frame;
    const double offset = time - static_cast<double>(frame);
    auto timeOf = [offset](int64_t j) { return static_cast<double>(j) + offset; };

    int colour = 0;
    Host.params->paramGetValueAtTime(instance.colour, time, &colour);
    // No host of this kind reports a working-space gamma: "Auto" stays normal.
    const bool linear = IsLinearWorkingSpace(static_cast<double>(colour + 1), 0.0);

    Times clip;
    OfxPropertySetHandle clipProps = nullptr;
    if (Host.effect->clipGetPropertySet(instance.source, &clipProps) == kOfxStatOK) {
        int dim = 0;
        if (Host.props->propGetDimension(clipProps, kOfxImageEffectPropFrameRange, &dim) == kOfxStatOK && dim == 2) {
            clip.first = GetDouble(clipProps, kOfxImageEffectPropFrameRange, 0, 0.0);
            clip.last = GetDouble(clipProps, kOfxImageEffectPropFrameRange, 1, 0.0);
            clip.limited = clip.first <= clip.last;
        }
    }

    // A change upstream shows in the current picture's identifier: kept
    // thumbnails of the old pictures must not reach this render.
    if (w.glitchesOn && Reachable(clip, time, time)) {
        HeldImage current;
        if (current.fetch(instance.source, time))
            instance.cache.confirm(AnalysisCache::Key{frame, scaleX, scaleY, linear},
                                   GetString(current.get(), kOfxImagePropUniqueIdentifier, 0));
    }

    // "Trigger glitch" at every frame of the window and the one before it;
    // every other control once, at the current time.
    const TriggerSource trigger = [&](int64_t k) {
        int v = 0;
        if (Host.params->paramGetValueAtTime(instance.trigger, timeOf(int64_t{frame} + k), &v) != kOfxStatOK)
            throw HostFailure{kOfxStatFailed, "trigger value"};
        return v != 0;
    };
    std::vector<unsigned char> buffer;
    const ThumbSource thumb = [&](const PlannedCheckout &c) -> Thumb {
        const double t = timeOf(c.frame);
        const AnalysisCache::Key key{c.frame, scaleX, scaleY, linear};
        if (!Reachable(clip, t, time)) return MissingThumb();
        if (std::optional<Thumb> kept = instance.cache.find(key)) return *kept;
        HeldImage image;
        ImageDesc d;
        if (!image.fetch(instance.source, t) || !ReadDesc(image.get(), d)) return MissingThumb();
        Thumb made = MakeThumb(ReadSource(d, linear, buffer));
        instance.cache.store(key, GetString(image.get(), kOfxImagePropUniqueIdentifier, 0), made);
        if (Host.effect->abort(instance.effect)) throw Aborted{};
        return made;
    };
    std::optional<RenderPlan> plan;
    try {
        plan.emplace(w, params[row::gSens], trigger, thumb);
    } catch (const Aborted &) {
        return false;
    }

    const BandRunner runner = RunOnHost;
    CrtEngine engine(params, out.width(), out.height(), static_cast<float>(1.0 / scaleX),
                     static_cast<float>(1.0 / scaleY));
    // Frame j's pixels live in buffers[j & 1] until frame j + 1's fields are done.
    std::vector<unsigned char> buffers[2];
    bool stopped = false;
    FrameSupply supply;
    supply.pixels = [&](const ReplayStep &s, FloatImage &image) {
        const double t = timeOf(s.frame);
        if (!Reachable(clip, t, time)) return true;
        HeldImage held;
        ImageDesc d;
        if (!held.fetch(instance.source, t) || !ReadDesc(held.get(), d)) return true;
        if (w.glitchesOn)
            instance.cache.confirm(AnalysisCache::Key{s.frame, scaleX, scaleY, linear},
                                   GetString(held.get(), kOfxImagePropUniqueIdentifier, 0));
        image = ReadSource(d, linear, buffers[s.frame & 1]);
        return true;
    };
    supply.frameDone = [&](int32_t j) {
        if (j < frame && Host.effect->abort(instance.effect)) stopped = true;
        return !stopped;
    };

    const int32_t format = TubeFormatFor(out);
    const bool inPlace = TubeWritesInPlace(out);
    const int32_t pixel = format == kPixelFormatRgba32 ? 4 : 16;
    std::vector<unsigned char> rows;
    if (!inPlace)
        rows.resize(static_cast<size_t>(out.width()) * static_cast<size_t>(out.height()) * static_cast<size_t>(pixel));
    const WindowOutput target{inPlace ? static_cast<void *>(out.rowFromTop(0)) : rows.data(),
                              inPlace ? -out.rowBytes : out.width() * pixel, format, linear};
    if (!RenderWindow(engine, *plan, supply, runner, target)) {
        if (stopped) return false;
        throw HostFailure{kOfxStatFailed, "replay"};
    }
    if (!inPlace) WriteOutput(rows.data(), format, out);
    return true;
}

}  // namespace

OfxStatus Render(Instance &instance, OfxPropertySetHandle inArgs) {
    const double time = GetDouble(inArgs, kOfxPropTime, 0, 0.0);
    // Hosts have rendered thumbnails without a render scale: full size then.
    double scaleX = GetDouble(inArgs, kOfxImageEffectPropRenderScale, 0, 1.0);
    double scaleY = GetDouble(inArgs, kOfxImageEffectPropRenderScale, 1, scaleX);
    if (!(scaleX > 0.0 && scaleX <= 1.0)) scaleX = 1.0;
    if (!(scaleY > 0.0 && scaleY <= 1.0)) scaleY = 1.0;

    HeldImage output;
    ImageDesc out;
    if (!output.fetch(instance.output, time)) {
        LogMessage("render: no output image at time %g", time);
        return kOfxStatFailed;
    }
    if (!ReadDesc(output.get(), out)) {
        LogMessage("render: output image not usable (depth \"%s\", components \"%s\")",
                   GetString(output.get(), kOfxImageEffectPropPixelDepth, 0).c_str(),
                   GetString(output.get(), kOfxImageEffectPropComponents, 0).c_str());
        return kOfxStatErrImageFormat;
    }

    const char *cause = nullptr;
    int status = 0;
    try {
        RenderFrame(instance, time, scaleX, scaleY, out);
        return kOfxStatOK;
    } catch (const HostFailure &f) {
        cause = f.what;
        status = f.status;
    } catch (const std::bad_alloc &) {
        cause = "out of memory";
    } catch (...) {
        cause = "crash";
    }
    LogMessage("render failed (%s), status %d, output %dx%d, time %g, scale %g", cause, status,
               static_cast<int>(out.width()), static_cast<int>(out.height()), time, scaleX);
    // The untouched source, as the AE shell shows it.
    try {
        HeldImage source;
        ImageDesc in;
        const bool have = source.fetch(instance.source, time) && ReadDesc(source.get(), in);
        CopySource(have ? &in : nullptr, out);
    } catch (...) {
        LogMessage("pass-through failed too");
    }
    return kOfxStatOK;
}

}  // namespace pelko::ofx
