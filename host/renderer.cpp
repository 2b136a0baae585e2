/*
 * Renders a frame by sending the effect a pre-render and then a render command, and answers the
 * callbacks and suite calls it makes meanwhile. Renderer::renderAt keeps the frame's state in a
 * FrameRender on its stack and passes it to Host::send; the callbacks get it back from the command
 * context. Pre-render declares layer ids with times, and the render's pixel checkouts are answered
 * from those declarations, with pixels that Renderer::frame brings to the render's depth and size.
 * Breaches of that order become host violations, while the host's faults can make a callback fail
 * on purpose.
 */
#include "renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>

#include "AE_EffectSuites.h"
#include "AE_GeneralPlug.h"
#include "unimplemented.h"
#include "worker_pool.h"

namespace pelko::host {

namespace {

// A host world: the effect sees the PF_EffectWorld, the host owns the pixels.
struct World {
    PF_EffectWorld world{};
    std::shared_ptr<const Image> input;  // input worlds share the renderer's cached frames
    Image output;
    int checkouts = 0;
};

// The world borrows the image's memory, so the image must outlive it and keep its buffer; an empty
// image gives a null data pointer.
void Bind(World &w, const Image &img) {
    w.world = PF_EffectWorld{};
    // The effect only reads input worlds; the host's copy is shared.
    w.world.data = img.data.empty() ? nullptr : const_cast<uint8_t *>(img.data.data());
    w.world.rowbytes = img.rowBytes;
    w.world.width = img.width;
    w.world.height = img.height;
    w.world.pix_aspect_ratio = {1, 1};
    w.world.extent_hint = {0, 0, img.width, img.height};
}


}  // namespace

// State of one frame's pre-render and render.
struct FrameRender {
    Renderer *renderer = nullptr;
    Host *host = nullptr;
    FrameSource *source = nullptr;
    RenderSettings settings;
    WorkerPool *pool = nullptr;
    int32_t layerWidth = 0, layerHeight = 0;  // at the render's resolution
    RenderRecord record;
    std::map<A_long, LayerCheckout> declared;
    // Ids whose pre-render checkout the host refused: the render's checkout
    // of them fails the same way, which is no fault of the effect.
    std::map<A_long, PF_Err> refused;
    std::map<A_long, std::unique_ptr<World>> layers;
    std::unique_ptr<World> output;
    // The caller's previous output, whose memory becomes this render's
    // output world when it has the same layout (see Renderer::render).
    Image recycled;
    int profiles = 0;
    bool measuring = false;
    // Timed checkouts not yet placed in a stage: when each ended, and its seconds.
    struct TimedCheckout {
        std::chrono::steady_clock::time_point end;
        double seconds;
    };
    std::vector<TimedCheckout> checkoutsToPlace;

    // Worlds are registered by address, so those the effect never checked in, and the output, must
    // be forgotten before their memory is freed.
    ~FrameRender() {
        for (auto &[id, w] : layers) ForgetWorld(&w->world);
        if (output) ForgetWorld(&output->world);
    }

    void protocolError(const std::string &e) { record.protocolErrors.push_back(e); }

    // The layer's pixels at a host time, in the host's frame grid.
    std::shared_ptr<const Image> fetch(A_long time, A_u_long scale) {
        const A_long hostStep = host->config().timeStep;
        const A_u_long hostScale = host->config().timeScale;
        // The effect may ask in its own scale; express the time in the host's.
        const double seconds = static_cast<double>(time) / (scale ? scale : hostScale);
        // Rounding may leave an exact frame time a hair under its whole number, which floor would
        // turn into the frame before; the small addend prevents that. At scale 30000 and step
        // 1001, time 3003 gives frame 3 and 3500 still gives 3. A time before zero floors
        // downwards to a negative index, which Renderer::frame treats as outside the source.
        const int64_t index = static_cast<int64_t>(std::floor(seconds * hostScale / hostStep + 1e-9));
        return renderer->frame(index);
    }

    PF_PixelFormat inputFormat() const {
        // A nonzero override changes only the format the effect is told; the pixels stay laid out
        // for settings.depth.
        return settings.inputFormat ? settings.inputFormat : Traits(settings.depth).format;
    }

    void pixelEvent(const char *what, A_long id, bool ok) {
        record.pixelEvents.push_back(std::string(what) + " " + std::to_string(id) + (ok ? "" : " failed"));
    }
};

namespace {

// Null when the reference has no command context or its command carries no render state, so
// callers check before use.
FrameRender *StateOf(PF_ProgPtr ref) {
    CommandContext *ctx = Host::FromRef(ref);
    return ctx ? static_cast<FrameRender *>(ctx->render) : nullptr;
}

FrameRender *CurrentState() {
    CommandContext *ctx = Host::Current();
    return ctx ? static_cast<FrameRender *>(ctx->render) : nullptr;
}

// ---- pre-render ------------------------------------------------------------

PF_Err CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long id, const PF_RenderRequest *req, A_long time,
                     A_long step, A_u_long scale, PF_CheckoutResult *result) {
    FrameRender *s = StateOf(ref);
    if (!s || !req || !result) return PF_Err_BAD_CALLBACK_PARAM;
    PF_Err refusal = s->host->faults().hit("checkout_layer");
    if (!refusal) refusal = s->host->faults().hit("checkout_layer:" + std::to_string(id));
    if (refusal) {
        s->refused[id] = refusal;
        return refusal;
    }
    if (index != 0) return PF_Err_INVALID_INDEX;
    // A repeated id is noted but not refused: the later request replaces the earlier in declared,
    // while preRenderCheckouts keeps both.
    if (s->declared.count(id)) s->protocolError("checkout id " + std::to_string(id) + " declared twice");
    LayerCheckout c{id, time, step, scale, *req};
    s->declared[id] = c;
    s->record.preRenderCheckouts.push_back(c);
    *result = PF_CheckoutResult{};
    // The whole layer is granted whatever rectangle was asked for. The rectangles are at the
    // render's resolution and the reference size is the source's: 1920x1080 at a downsample of 2
    // gives 960x540 and 1920x1080.
    result->result_rect = {0, 0, s->layerWidth, s->layerHeight};
    result->max_result_rect = result->result_rect;
    result->par = {1, 1};
    result->ref_width = s->source->width();
    result->ref_height = s->source->height();
    return PF_Err_NONE;
}

// ---- render ------------------------------------------------------------------

PF_Err CheckoutLayerPixelsUntimed(PF_ProgPtr ref, A_long id, PF_EffectWorld **pixels) {
    // Opens, or reopens, the world for a declared id. The layer and record fields change here
    // without a lock, so an effect must make its checkouts and check-ins one at a time.
    FrameRender *s = StateOf(ref);
    if (!s || !pixels) return PF_Err_BAD_CALLBACK_PARAM;
    *pixels = nullptr;
    s->record.pixelCheckouts.push_back(id);
    // The lambda gathers the outcomes so that one pixel event is logged whichever is taken.
    // Refused ids are looked up before declared ones, because a refusal in pre-render leaves no
    // declaration and would otherwise be reported as a protocol error.
    const PF_Err err = [&]() -> PF_Err {
        if (PF_Err e = s->host->faults().hit("checkout_layer_pixels")) return e;
        if (PF_Err e = s->host->faults().hit("checkout_layer_pixels:" + std::to_string(id))) return e;
        if (auto r = s->refused.find(id); r != s->refused.end()) return r->second;
        auto d = s->declared.find(id);
        if (d == s->declared.end()) {
            s->protocolError("checkout of id " + std::to_string(id) + " that pre-render never declared");
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        auto &slot = s->layers[id];
        // A second checkout of an id still held gets the same world and raises its count.
        if (!slot) {
            slot = std::make_unique<World>();
            slot->input = s->fetch(d->second.time, d->second.scale);
            if (!slot->input) {
                // An entry without a world would make the destructor follow a null pointer.
                s->layers.erase(id);
                return PF_Err_INTERNAL_STRUCT_DAMAGED;
            }
            Bind(*slot, *slot->input);
            RegisterWorld(&slot->world, s->inputFormat(), BytesPerPixel(s->settings.depth));
        }
        return PF_Err_NONE;
    }();
    s->pixelEvent("out", id, err == PF_Err_NONE);
    if (err) return err;
    auto &slot = s->layers[id];
    slot->checkouts++;
    if (id != 0) {  // the current frame stays the host's
        CommandContext *ctx = Host::FromRef(ref);
        std::lock_guard<std::mutex> lock(ctx->mutex);
        ctx->ledger.layers[id]++;
    }
    *pixels = &slot->world;
    return PF_Err_NONE;
}

PF_Err CheckoutLayerPixels(PF_ProgPtr ref, A_long id, PF_EffectWorld **pixels) {
    FrameRender *s = StateOf(ref);
    // Without measureStages no clock is read. When measuring, failed checkouts are timed too, and
    // each time waits in checkoutsToPlace until StageTime assigns or drops it.
    if (!s || !s->measuring) return CheckoutLayerPixelsUntimed(ref, id, pixels);
    const auto start = std::chrono::steady_clock::now();
    const PF_Err err = CheckoutLayerPixelsUntimed(ref, id, pixels);
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    s->record.checkoutSeconds += seconds;
    s->checkoutsToPlace.push_back({end, seconds});
    return err;
}

PF_Err CheckinLayerPixels(PF_ProgPtr ref, A_long id) {
    FrameRender *s = StateOf(ref);
    if (!s) return PF_Err_BAD_CALLBACK_PARAM;
    s->record.checkins.push_back(id);
    // A simulated failure returns before the count changes, so the layer stays checked out.
    if (PF_Err err = s->host->faults().hit("checkin_layer_pixels")) {
        s->pixelEvent("in", id, false);
        return err;
    }
    auto it = s->layers.find(id);
    const bool held = it != s->layers.end() && it->second->checkouts > 0;
    s->pixelEvent("in", id, held);
    if (!held) {
        s->protocolError("check-in of id " + std::to_string(id) + " that is not checked out");
        CommandContext *ctx = Host::FromRef(ref);
        std::lock_guard<std::mutex> lock(ctx->mutex);
        ctx->ledger.errors.push_back("checked in layer id " + std::to_string(id) + " that was not checked out");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Each checkout needs its own check-in: after two checkouts the first check-in leaves the
    // world open and the second frees it, and a later checkout of the id fetches the frame anew.
    if (--it->second->checkouts == 0) {
        // Given back: the render may not touch it again, and a window's worth
        // of frames held to the end would multiply the memory of a render.
        ForgetWorld(&it->second->world);
        s->layers.erase(it);
    }
    if (id != 0) {
        CommandContext *ctx = Host::FromRef(ref);
        std::lock_guard<std::mutex> lock(ctx->mutex);
        // An entry is removed at zero, so the ids left in the ledger are those still checked out.
        if (--ctx->ledger.layers[id] == 0) ctx->ledger.layers.erase(id);
    }
    return PF_Err_NONE;
}

PF_Err CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld **output) {
    FrameRender *s = StateOf(ref);
    if (!s || !output) return PF_Err_BAD_CALLBACK_PARAM;
    *output = nullptr;
    if (PF_Err err = s->host->faults().hit("checkout_output")) return err;
    // Made on the first call and handed out again by later ones. A recycled image keeps its old
    // pixels, since nothing here clears them, so an effect has to write the whole output.
    if (!s->output) {
        s->output = std::make_unique<World>();
        Image &recycled = s->recycled;
        if (recycled.hasLayoutOf(s->layerWidth, s->layerHeight, s->settings.depth, s->settings.outputPadBytes))
            s->output->output = std::move(recycled);
        else
            s->output->output = Image::Make(s->layerWidth, s->layerHeight, s->settings.depth, s->settings.outputPadBytes);
        Bind(*s->output, s->output->output);
        RegisterWorld(&s->output->world, Traits(s->settings.depth).format, BytesPerPixel(s->settings.depth));
    }
    *output = &s->output->world;
    return PF_Err_NONE;
}

// ---- suites ------------------------------------------------------------------

PF_Err GetPixelFormat(const PF_EffectWorld *world, PF_PixelFormat *format) {
    // Faults need a command context, but the lookup does not, so a registered world is answered
    // outside a command too.
    if (CommandContext *ctx = Host::Current())
        if (PF_Err err = ctx->host->faults().hit("PF_GetPixelFormat")) return err;
    if (!world || !format) return PF_Err_BAD_CALLBACK_PARAM;
    int bytes = 0;
    return FindWorld(world, format, &bytes) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

const PF_WorldSuite2 worldSuite = MakeHostTable<PF_WorldSuite2, HostTable::WorldSuite>(
    [](PF_WorldSuite2 &t) { t.PF_GetPixelFormat = GetPixelFormat; });

PF_Err IterateGeneric(A_long n, void *refcon, PF_Err (*fn)(void *, A_long, A_long, A_long)) {
    FrameRender *s = CurrentState();
    if (!s || !fn) return PF_Err_BAD_CALLBACK_PARAM;
    s->record.bandJobs.push_back(n);
    // A null refcon fault still runs the job, with the refcon replaced; the other kinds return or
    // throw before the pool is started, the throws passing into the effect's calling code.
    if (const std::optional<Fault> f = s->host->faults().take("iterate_generic")) {
        switch (f->kind) {
        case Fault::CallWithNullRefcon: refcon = nullptr; break;
        case Fault::ThrowInt: throw static_cast<int>(f->code);
        case Fault::ThrowBadAlloc: throw std::bad_alloc();
        case Fault::Error: return f->code;
        }
    }
    return s->pool->run(n, [&](int32_t thread, int32_t i) { return fn(refcon, thread, i, n); });
}

void StageTime(PF_ProgPtr ref, A_long stage, double seconds) {
    FrameRender *s = StateOf(ref);
    if (!s || stage < 0 || stage >= PelkoStage_COUNT) return;
    s->record.stageSeconds[static_cast<size_t>(stage)] += seconds;
    // The effect reports each stage as it ends. A checkout that ended after
    // this stage began was made in it; one that ended before lies outside
    // every stage (this frame's own checkout, made before the first). Later
    // stages begin later, so no checkout is counted twice.
    const auto begin = std::chrono::steady_clock::now() - std::chrono::duration<double>(seconds);
    // A stage of 2 s reported at 10 s began at 8 s: a checkout that ended at 9.5 s is added with
    // its full time, one that ended at 7.9 s is not.
    for (const auto &[end, took] : s->checkoutsToPlace)
        if (end > begin) s->record.stageCheckoutSeconds[static_cast<size_t>(stage)] += took;
    s->checkoutsToPlace.clear();
}

const PelkoStageClockSuite1 stageClockSuite = {StageTime};

const PF_Iterate8Suite1 iterateSuite = MakeHostTable<PF_Iterate8Suite1, HostTable::IterateSuite>(
    [](PF_Iterate8Suite1 &t) { t.iterate_generic = IterateGeneric; });

// Handles the effect receives for its layer and composition; only their
// being non-null matters to it.
struct Handles {
    // Two members give two different addresses, so a layer handle passed where a composition is
    // wanted is refused.
    char layer, comp;
} handles;

A_Err GetEffectLayer(PF_ProgPtr ref, AEGP_LayerH *layer) {
    FrameRender *s = StateOf(ref);
    if (!s || !layer) return A_Err_PARAMETER;
    if (PF_Err err = s->host->faults().hit("AEGP_GetEffectLayer")) return err;
    *layer = reinterpret_cast<AEGP_LayerH>(&handles.layer);
    return A_Err_NONE;
}

A_Err GetLayerParentComp(AEGP_LayerH layer, AEGP_CompH *comp) {
    FrameRender *s = CurrentState();
    if (!s || !comp || layer != reinterpret_cast<AEGP_LayerH>(&handles.layer)) return A_Err_PARAMETER;
    if (PF_Err err = s->host->faults().hit("AEGP_GetLayerParentComp")) return err;
    *comp = reinterpret_cast<AEGP_CompH>(&handles.comp);
    return A_Err_NONE;
}

struct Profile {
    float gamma;
};

A_Err GetNewWorkingSpaceColorProfile(AEGP_PluginID id, AEGP_CompH comp, AEGP_ColorProfileP *profile) {
    FrameRender *s = CurrentState();
    if (!s || !profile || comp != reinterpret_cast<AEGP_CompH>(&handles.comp)) return A_Err_PARAMETER;
    // Noted before the id is checked, so the host learns of a wrong one as well.
    s->host->noteAegpId(id);
    if (PF_Err err = s->host->faults().hit("AEGP_GetNewWorkingSpaceColorProfile")) return err;
    if (id != s->host->aegpId()) return A_Err_PARAMETER;  // an id the host never gave out
    *profile = reinterpret_cast<AEGP_ColorProfileP>(new Profile{s->settings.workingSpaceGamma});
    // The effect owns the profile until it disposes of it; a count still above zero afterwards
    // means one is still alive.
    std::lock_guard<std::mutex> lock(Host::Current()->mutex);
    Host::Current()->ledger.profiles++;
    return A_Err_NONE;
}

A_Err GetColorProfileApproximateGamma(AEGP_ConstColorProfileP profile, A_FpShort *gamma) {
    FrameRender *s = CurrentState();
    if (!s || !profile || !gamma) return A_Err_PARAMETER;
    if (PF_Err err = s->host->faults().hit("AEGP_GetColorProfileApproximateGamma")) return err;
    *gamma = reinterpret_cast<const Profile *>(profile)->gamma;
    return A_Err_NONE;
}

A_Err DisposeColorProfile(AEGP_ColorProfileP profile) {
    CommandContext *ctx = Host::Current();
    if (!ctx || !profile) return A_Err_PARAMETER;
    delete reinterpret_cast<Profile *>(profile);
    std::lock_guard<std::mutex> lock(ctx->mutex);
    ctx->ledger.profiles--;
    return A_Err_NONE;
}

const AEGP_PFInterfaceSuite1 pfInterfaceSuite = MakeHostTable<AEGP_PFInterfaceSuite1, HostTable::PFInterfaceSuite>(
    [](AEGP_PFInterfaceSuite1 &t) { t.AEGP_GetEffectLayer = GetEffectLayer; });
const AEGP_LayerSuite9 layerSuite = MakeHostTable<AEGP_LayerSuite9, HostTable::LayerSuite>(
    [](AEGP_LayerSuite9 &t) { t.AEGP_GetLayerParentComp = GetLayerParentComp; });
const AEGP_ColorSettingsSuite6 colorSettingsSuite =
    MakeHostTable<AEGP_ColorSettingsSuite6, HostTable::ColorSettingsSuite>([](AEGP_ColorSettingsSuite6 &t) {
        t.AEGP_GetNewWorkingSpaceColorProfile = GetNewWorkingSpaceColorProfile;
        t.AEGP_DisposeColorProfile = DisposeColorProfile;
        t.AEGP_GetColorProfileApproximateGamma = GetColorProfileApproximateGamma;
    });

PF_PreRenderCallbacks preRenderCallbacks = MakeHostTable<PF_PreRenderCallbacks, HostTable::PreRenderCallbacks>(
    [](PF_PreRenderCallbacks &t) { t.checkout_layer = CheckoutLayer; });
PF_SmartRenderCallbacks smartRenderCallbacks = {CheckoutLayerPixels, CheckinLayerPixels, CheckoutOutput};

}  // namespace

// A render checks out a window of dozens of frames, and the next render
// nearly the same window: a downsampled frame is made once from the kept
// frame and shared by every checkout of it for as long as the source keeps
// that frame (entries whose kept frame is gone are dropped as new ones come).
// Keyed by the kept frame itself, so a still shown for many indices is
// downsampled once.
class ScaledFrames {
public:
    using FramePtr = std::shared_ptr<const Image>;

    // Returns the scaled frame for kept, with at most one thread making it at a time. make runs
    // outside the lock, so other frames can be looked up or made meanwhile; the caller's reference
    // keeps kept alive, and with it the address used as key.
    FramePtr get(const FramePtr &kept, const std::function<FramePtr()> &make) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                auto it = frames_.find(kept.get());
                if (it != frames_.end()) {
                    if (it->second.kept.lock() == kept) return it->second.scaled;
                    frames_.erase(it);  // another frame at a freed one's address
                }
                if (!making_.count(kept.get())) break;
                // After waking, the loop looks again from the start: it finds the finished frame,
                // or, if the maker threw or got null, takes over the making itself.
                ready_.wait(lock);
            }
            making_.insert(kept.get());
        }
        FramePtr made;
        try {
            made = make();
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Left in place, the mark would keep the threads waiting for this frame, and later
                // callers, waiting for good.
                making_.erase(kept.get());
            }
            ready_.notify_all();
            throw;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            making_.erase(kept.get());
            for (auto e = frames_.begin(); e != frames_.end();)
                e = e->second.kept.expired() ? frames_.erase(e) : std::next(e);
            // A null result is returned but not kept, so the next call tries again.
            if (made) frames_[kept.get()] = Entry{kept, made};
        }
        ready_.notify_all();
        return made;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
    }

private:
    struct Entry {
        std::weak_ptr<const Image> kept;
        FramePtr scaled;
    };
    std::mutex mutex_;
    std::condition_variable ready_;
    std::map<const Image *, Entry> frames_;
    std::set<const Image *> making_;
};

Renderer::Renderer(Host &host, FrameSource &source, RenderSettings settings, int workers)
    : converted_(std::make_shared<ConvertedBuffers>()),
      scaled_(std::make_unique<ScaledFrames>()),
      host_(host),
      source_(source),
      settings_(settings),
      pool_(std::make_unique<WorkerPool>(workers)) {
    // The tables are constants that name no renderer; their functions find the running frame
    // through the command context.
    host_.suites().add(kPFWorldSuite, kPFWorldSuiteVersion2, &worldSuite);
    host_.suites().add(kPFIterate8Suite, kPFIterate8SuiteVersion1, &iterateSuite);
    host_.suites().add(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &pfInterfaceSuite);
    host_.suites().add(kAEGPLayerSuite, kAEGPLayerSuiteVersion9, &layerSuite);
    host_.suites().add(kAEGPColorSettingsSuite, kAEGPColorSettingsSuiteVersion6, &colorSettingsSuite);
}

// Defined here because the unique_ptr members need ScaledFrames and WorkerPool to be complete
// types when they are destroyed.
Renderer::~Renderer() = default;

// A checkout at another depth than the kept frame's converts the whole
// frame, and a render checks out its whole replay window. Into fresh memory
// each conversion of a 4K frame cost more in zero-filling and in the page
// faults of a new mapping than the conversion itself; a converted frame's
// buffer comes back here when the last holder lets go, and the next
// conversion of the same size reuses it (every pixel is overwritten).
class ConvertedBuffers {
public:
    std::vector<uint8_t> take(size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->size() != bytes) continue;
                std::vector<uint8_t> buffer = std::move(*it);
                free_.erase(it);
                return buffer;
            }
        }
        return std::vector<uint8_t>(bytes);
    }
    // The list holds buffers of one size, since a buffer of another size empties it first, so
    // looking at the front is enough.
    void give(std::vector<uint8_t> buffer) {
        std::lock_guard<std::mutex> lock(mutex_);
        // As many as two frames rendered at once hold between checkouts;
        // buffers of another size (settings changed) make way.
        if (!free_.empty() && free_.front().size() != buffer.size()) free_.clear();
        if (free_.size() < kKeep) free_.push_back(std::move(buffer));
    }

private:
    static constexpr size_t kKeep = 4;
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> free_;
};

// A converted frame whose buffer goes back to the pool.
static std::shared_ptr<const Image> ConvertedFrame(const Image &src, PixelDepth depth,
                                                   const std::shared_ptr<ConvertedBuffers> &pool) {
    auto *img = new Image;
    img->width = src.width;
    img->height = src.height;
    img->depth = depth;
    img->rowBytes = src.width * BytesPerPixel(depth);
    // Wrapped before the buffer is taken, so an exception further on still frees the image. The
    // deleter holds the pool by shared pointer, so a frame may outlive the renderer and still give
    // its buffer back.
    std::shared_ptr<const Image> held(img, [pool](const Image *p) {
        pool->give(std::move(const_cast<Image *>(p)->data));
        delete p;
    });
    // The casts make the product a size_t, as a large frame could overflow 32 bits; a negative
    // height counts as 0.
    img->data = pool->take(static_cast<size_t>(img->rowBytes) * static_cast<size_t>(std::max(img->height, 0)));
    ConvertDepthInto(src, *img);
    return held;
}

// The picture for outside indices and the scaled frames were made under the old settings, so both
// go. Other methods read settings_ without this lock, so change it between renders only.
void Renderer::setSettings(const RenderSettings &s) {
    std::lock_guard<std::mutex> lock(transparentMutex_);
    settings_ = s;
    transparent_.reset();
    scaled_->clear();
}

void Renderer::setBandShuffle(uint32_t seed) { pool_->setShuffle(seed); }

// Renders begun after this time their checkouts, and the effect can find the stage clock suite;
// renderAt copies the flag when it starts.
void Renderer::measureStages() {
    measuring_ = true;
    host_.suites().add(kPelkoStageClockSuite, kPelkoStageClockSuiteVersion1, &stageClockSuite);
}

// Gives the input picture for a frame index at the render's depth, size and padding. An index
// outside the source gets one shared picture, a frame the source cannot give comes back as null,
// and one that already fits is passed on without copying.
std::shared_ptr<const Image> Renderer::frame(int64_t index) {
    const RenderSettings &settings = settings_;
    const bool outside = index < 0 || index >= source_.frameCount();
    std::shared_ptr<const Image> src;
    if (outside) {
        std::lock_guard<std::mutex> lock(transparentMutex_);
        if (transparent_) return transparent_;
        // Made at the source's size so that the steps below downsample and pad it like a real
        // frame.
        src = std::make_shared<const Image>(Image::Make(source_.width(), source_.height(), settings.depth));
    } else {
        src = source_.share(index);
        if (!src) return nullptr;
    }
    const bool downsample = settings.downsampleX > 1 || settings.downsampleY > 1;
    // Depth first, then the box filter: the average is taken at the render
    // depth, whatever depth the source keeps.
    auto scaled = [&] {
        std::optional<Image> converted;
        if (src->depth != settings.depth) converted = ConvertDepth(*src, settings.depth);
        const Image &at = converted ? *converted : *src;
        Image img = Downsample(at, settings.downsampleX, settings.downsampleY);
        if (settings.inputPadBytes > 0) img = ConvertDepth(img, settings.depth, settings.inputPadBytes);
        return std::make_shared<const Image>(std::move(img));
    };
    std::shared_ptr<const Image> made = src;
    if (downsample && !outside) {
        made = scaled_->get(src, scaled);
    } else if (downsample) {
        made = scaled();
    } else if (src->depth != settings.depth && settings.inputPadBytes <= 0) {
        // The pooled conversion writes rows without padding, so padded input takes the next
        // branch.
        made = ConvertedFrame(*src, settings.depth, converted_);
    } else if (src->depth != settings.depth || settings.inputPadBytes > 0) {
        made = std::make_shared<const Image>(ConvertDepth(*src, settings.depth, settings.inputPadBytes));
    }
    if (outside) {
        std::lock_guard<std::mutex> lock(transparentMutex_);
        // Two threads may have made this at once; the first stored is kept and both return it.
        if (!transparent_) transparent_ = made;
        return transparent_;
    }
    return made;
}

PF_Err Renderer::render(int64_t frame, Image &out, RenderRecord *record) {
    return renderAt(static_cast<A_long>(frame * host_.config().timeStep), out, record);
}

// Runs one frame through both commands and returns the first error. Unless a call throws, out ends
// up with an image of the render's size and depth whatever the result, its old memory being reused
// where the layout matches.
PF_Err Renderer::renderAt(A_long time, Image &out, RenderRecord *record) {
    FrameRender s;
    s.renderer = this;
    s.host = &host_;
    s.source = &source_;
    s.settings = settings_;
    s.pool = pool_.get();
    s.measuring = measuring_;
    s.recycled = std::move(out);
    // Rounded up so that a partial last pixel counts: 1921 wide at a downsample of 2 gives 961.
    // The factors must be at least 1.
    s.layerWidth = (source_.width() + settings_.downsampleX - 1) / settings_.downsampleX;
    s.layerHeight = (source_.height() + settings_.downsampleY - 1) / settings_.downsampleY;
    auto prepare = [&](PF_InData &in) {
        // Changes just the step the effect is told; fetch goes on using the host's own step to
        // find frames.
        if (settings_.effectTimeStep) in.time_step = in.local_time_step = *settings_.effectTimeStep;
        in.downsample_x = {1, static_cast<A_u_long>(settings_.downsampleX)};
        in.downsample_y = {1, static_cast<A_u_long>(settings_.downsampleY)};
        in.width = s.layerWidth;
        in.height = s.layerHeight;
        in.extent_hint = {0, 0, s.layerWidth, s.layerHeight};
    };

    PF_RenderRequest request{};
    request.rect = {0, 0, s.layerWidth, s.layerHeight};
    request.channel_mask = PF_ChannelMask_ARGB;
    request.preserve_rgb_of_zero_alpha = 1;
    const A_short bitdepth = static_cast<A_short>(settings_.depth);

    PF_PreRenderInput preInput{request, bitdepth, nullptr, 0, 0};
    PF_PreRenderOutput preOutput{};
    PF_PreRenderExtra preExtra{&preInput, &preOutput, &preRenderCallbacks};
    PF_OutData outData{};
    if (beforeCommand) beforeCommand(PF_Cmd_SMART_PRE_RENDER);
    s.record.preRenderResult =
        host_.send(PF_Cmd_SMART_PRE_RENDER, time, nullptr, nullptr, &preExtra, &outData, &s, prepare);

    PF_Err err = s.record.preRenderResult;
    // A failed pre-render skips the render but not the clean-up after it.
    if (!err) {
        PF_SmartRenderInput input{request, bitdepth, preOutput.pre_render_data, nullptr, 0, 0};
        PF_SmartRenderExtra extra{&input, &smartRenderCallbacks};
        // Cleared so that flags or text from pre-render are not taken for the render's.
        outData = PF_OutData{};
        if (beforeCommand) beforeCommand(PF_Cmd_SMART_RENDER);
        err = s.record.renderResult =
            host_.send(PF_Cmd_SMART_RENDER, time, nullptr, nullptr, &extra, &outData, &s, prepare);
        if (outData.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)
            host_.showMessage(std::string(outData.return_msg, strnlen(outData.return_msg, sizeof outData.return_msg)));
    }
    // Freed after the render, which is handed it, and also after a failed command; the copy kept
    // in the record still carries the pointer, which may no longer be followed.
    if (preOutput.delete_pre_render_data_func && preOutput.pre_render_data)
        preOutput.delete_pre_render_data_func(preOutput.pre_render_data);

    s.record.preRenderOutput = preOutput;
    for (const auto &e : s.record.protocolErrors) host_.addViolation("time " + std::to_string(time) + ": " + e);
    // The effect's pixels are returned even with an error; if it never checked out the output, the
    // caller gets a new image of the same layout.
    if (s.output) {
        out = std::move(s.output->output);
    } else {
        out = Image::Make(s.layerWidth, s.layerHeight, settings_.depth, settings_.outputPadBytes);
    }
    if (record) *record = std::move(s.record);
    return err;
}

}  // namespace pelko::host
