// Drives the real module through the emulated host with whatever a careless
// or broken host might send: any command, control values that are NaN,
// infinite, huge or negative, odd times, time steps and scales, downsample
// factors of 0/0, layers of 0, 1x1, 1x10000 and 10000x1 pixels, padded and
// bottom-up rows, pixel formats it does not take, missing suites, and
// callbacks that fail, throw or cancel.
//
// After every input: no crash, no sanitizer report, everything the effect
// took from the host given back, and every output pixel a number in range.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/faults.h"
#include "host/host.h"
#include "host/renderer.h"

namespace {

using namespace pelko::host;

// Borrowed from the static owner in LLVMFuzzerInitialize, which sets it before the first input
// runs. All inputs share this one loaded module, while each gets a new Host.
Module *gModule = nullptr;

// Aborts so that libFuzzer keeps the input that led here; an exception could be caught on its way
// out.
[[noreturn]] void Fail(const std::string &what) {
    std::fprintf(stderr, "fuzz_module: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// PELKO_FUZZ_TRACE=1 prints what each input does, to read a crash or a
// slow input back.
bool gTrace = false;

void Trace(const std::string &what) {
    if (gTrace) std::fprintf(stderr, "  %s\n", what.c_str());
}

// The range includes both ends, hence N - 1. A value listed twice in a table is picked twice as
// often, which some tables below use to favour the ordinary case.
template <typename T, size_t N>
T Pick(FuzzedDataProvider &in, const T (&values)[N]) {
    return values[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// ConsumeFloatingPoint gives only finite numbers, so NaN and the infinities can come only from the
// table. The coin toss makes them frequent instead of unreachable.
double AnyDouble(FuzzedDataProvider &in) {
    static const double special[] = {std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::denorm_min(),
                                     -1.0,
                                     0.0,
                                     -0.0,
                                     1.0,
                                     100.0,
                                     1e9};
    if (in.ConsumeBool()) return Pick(in, special);
    return in.ConsumeFloatingPoint<double>();
}

// Half the draws take edge values such as INT32_MIN, whose negation overflows, and the other half
// take any 32-bit number.
int32_t AnyInt(FuzzedDataProvider &in) {
    static const int32_t special[] = {0, 1, -1, 2, 3, 7, 100, INT32_MAX, INT32_MIN};
    if (in.ConsumeBool()) return Pick(in, special);
    return in.ConsumeIntegral<int32_t>();
}

// ---- bottom-up worlds ----------------------------------------------------------
//
// Some hosts lay rows out bottom-up: the world's data points at the top row
// and rowbytes is negative. The harness wraps the host's render callbacks
// and hands the effect such a view of each world the host checks out.

struct FlipState {
    // Takes effect at the next smart render, when beforeSend swaps the callbacks.
    bool on = false;
    // The host's own callbacks, saved by beforeSend just before the swap. The three wrappers
    // forward to them, so they must not be called before that.
    const PF_SmartRenderCallbacks *host = nullptr;
    // One view for each host world, owned here. A second checkout of the same world returns the
    // same view, and its address stays fixed as the map grows, since the map holds pointers.
    std::map<const PF_EffectWorld *, std::unique_ptr<PF_EffectWorld>> views;
} gFlip;

// Copies the world's header, not its pixels: the view shares the host's memory and walks it
// backwards. With height 3 and rowbytes 64, data moves on by 128 bytes and rowbytes becomes -64,
// so row 0 is the last row in memory and row 2 the first. Null worlds, worlds without data and
// empty ones are returned unchanged, since they have no last row to point at.
PF_EffectWorld *FlippedView(PF_EffectWorld *w) {
    if (!w || !w->data || w->height <= 0) return w;
    auto &view = gFlip.views[w];
    if (!view) {
        view = std::make_unique<PF_EffectWorld>(*w);
        // The cast comes before the product, so the offset of a tall world is worked out in
        // pointer width and cannot overflow a 32-bit int.
        view->data = static_cast<char *>(w->data) + static_cast<ptrdiff_t>(w->height - 1) * w->rowbytes;
        view->rowbytes = -w->rowbytes;
        PF_PixelFormat format = 0;
        int bytes = 0;
        // Worlds are looked up by address, so the view needs an entry of its own with the same
        // format and size. Without it, a question about the view's pixel format would find
        // nothing.
        if (FindWorld(w, &format, &bytes)) RegisterWorld(view.get(), format, bytes);
    }
    return view.get();
}

// The pointer is swapped only after a checkout that succeeded; after an error it stays as the host
// left it.
PF_Err FlipCheckoutLayerPixels(PF_ProgPtr ref, A_long id, PF_EffectWorld **pixels) {
    const PF_Err err = gFlip.host->checkout_layer_pixels(ref, id, pixels);
    if (!err && pixels) *pixels = FlippedView(*pixels);
    return err;
}

// Layers are checked in by id, not by world, so there is no view to translate back.
PF_Err FlipCheckinLayerPixels(PF_ProgPtr ref, A_long id) { return gFlip.host->checkin_layer_pixels(ref, id); }

PF_Err FlipCheckoutOutput(PF_ProgPtr ref, PF_EffectWorld **output) {
    const PF_Err err = gFlip.host->checkout_output(ref, output);
    if (!err && output) *output = FlippedView(*output);
    return err;
}

// The entries are matched to the struct's fields by position, so their order matters.
PF_SmartRenderCallbacks gFlipCallbacks = {FlipCheckoutLayerPixels, FlipCheckinLayerPixels, FlipCheckoutOutput};

// Unregisters each view before freeing it, or the registry would keep an address that a later
// world could reuse. The views must also go between renders, because they are keyed by host worlds
// whose addresses may come back with another size or another buffer.
void ForgetFlippedViews() {
    for (auto &[w, view] : gFlip.views) ForgetWorld(view.get());
    gFlip.views.clear();
}

// ---- in_data as a careless host fills it ------------------------------------------

struct InDataOverrides {
    // An empty field leaves the host's own value alone, so an input can spoil a single field while
    // the rest stay consistent.
    std::optional<A_long> currentTime, timeStep, localTimeStep;
    std::optional<A_u_long> timeScale;
    std::optional<PF_RationalScale> downsampleX, downsampleY;
    std::optional<PF_RationalScale> pixelAspect;
    std::optional<A_long> quality;
};

// The table holds the ratios that break a division: 0/0, a zero denominator, a negative numerator
// and a denominator that turns negative if read as signed.
PF_RationalScale AnyScale(FuzzedDataProvider &in) {
    static const PF_RationalScale special[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {1, 2}, {1, 4},
                                               {-1, 2}, {1, 0xffffffffu}, {INT32_MAX, 1}, {7, 3}};
    if (in.ConsumeBool()) return Pick(in, special);
    return {in.ConsumeIntegral<A_long>(), in.ConsumeIntegral<A_u_long>()};
}

// Each field is overridden with an even chance. Steps and time scales come only from tables of
// edge values, while the current time may also be any number.
InDataOverrides AnyOverrides(FuzzedDataProvider &in) {
    InDataOverrides o;
    static const A_long times[] = {0, -1, 1, 1001, INT32_MAX, INT32_MIN, -1001};
    static const A_u_long scales[] = {0, 1, 25, 30000, 0xffffffffu, 0x80000000u};
    if (in.ConsumeBool()) o.currentTime = in.ConsumeBool() ? Pick(in, times) : in.ConsumeIntegral<A_long>();
    if (in.ConsumeBool()) o.timeStep = Pick(in, times);
    if (in.ConsumeBool()) o.localTimeStep = Pick(in, times);
    if (in.ConsumeBool()) o.timeScale = Pick(in, scales);
    if (in.ConsumeBool()) o.downsampleX = AnyScale(in);
    if (in.ConsumeBool()) o.downsampleY = AnyScale(in);
    if (in.ConsumeBool()) o.pixelAspect = AnyScale(in);
    if (in.ConsumeBool()) o.quality = AnyInt(in);
    return o;
}

void Apply(const InDataOverrides &o, PF_InData &in) {
    if (o.currentTime) in.current_time = *o.currentTime;
    if (o.timeStep) in.time_step = *o.timeStep;
    if (o.localTimeStep) in.local_time_step = *o.localTimeStep;
    if (o.timeScale) in.time_scale = *o.timeScale;
    if (o.downsampleX) in.downsample_x = *o.downsampleX;
    if (o.downsampleY) in.downsample_y = *o.downsampleY;
    if (o.pixelAspect) in.pixel_aspect_ratio = *o.pixelAspect;
    if (o.quality) in.quality = *o.quality;
}

// ---- checks --------------------------------------------------------------------

void ExpectBalanced(Host &host) {
    // Reports only the first violation, usually the cause of those after it. Called after setup,
    // each render, each parameter change and each raw command, so a leak is tied to the step that
    // made it.
    const std::vector<std::string> v = host.takeViolations();
    if (!v.empty()) Fail("the host saw: " + v.front() + (v.size() > 1 ? " (and more)" : ""));
}

// Looks at all four channels of every pixel. Float output must be finite but may lie outside 0 to
// 1; 16-bit output must not exceed 32768, which is white at that depth; 8-bit values cannot be out
// of range, so there is nothing to test.
void ExpectPixelsInRange(const Image &img) {
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint8_t *p = img.row(y) + static_cast<size_t>(x) * static_cast<size_t>(BytesPerPixel(img.depth));
                if (img.depth == PixelDepth::F32) {
                    float v;
                    // Copied instead of cast, so the read does not depend on the row's alignment.
                    std::memcpy(&v, p + 4 * c, 4);
                    if (!std::isfinite(v))
                        Fail("output pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is not finite");
                } else if (img.depth == PixelDepth::U16) {
                    uint16_t v;
                    std::memcpy(&v, p + 2 * c, 2);
                    if (v > 32768) Fail("16-bit output above white: " + std::to_string(v));
                }
            }
}

// ---- the layer -------------------------------------------------------------------

struct Layer {
    int32_t width, height;
    PixelDepth depth;
    int64_t frames;
    bool specials;  // float frames with NaN, infinite and negative pixels
};

// The braces fix the order in which depth and frame count are drawn, so the same input always
// gives the same layer. The extra bit for special pixels is read only for float layers; at other
// depths specials stays false, which Draw relies on.
Layer AnyLayer(FuzzedDataProvider &in) {
    struct Size {
        int32_t width, height;
    };
    static const Size sizes[] = {{0, 0}, {1, 1}, {1, 10000}, {10000, 1}, {7, 3}, {64, 48}, {0, 5}, {33, 17}};
    static const int64_t counts[] = {0, 1, 3, 30, 1000000};
    static const PixelDepth depths[] = {PixelDepth::U8, PixelDepth::U16, PixelDepth::F32};
    const Size s = Pick(in, sizes);
    Layer l{s.width, s.height, Pick(in, depths), Pick(in, counts), false};
    l.specials = l.depth == PixelDepth::F32 && in.ConsumeBool();
    return l;
}

// The pixel is a hash of position, frame and channel, so a frame drawn again comes out identical
// and a crash can be replayed. The products wrap as unsigned numbers, which is well defined. The
// hash modulo 1000 over 999 gives values from 0 to 1, both ends included.
void Draw(const Layer &l, int64_t index, Image &out) {
    static const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), -2.0f, 1e30f, 0.5f};
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                                   static_cast<uint32_t>(index) * 83492791u ^ static_cast<uint32_t>(c) * 2654435761u;
                float v = static_cast<float>(h % 1000u) / 999.0f;
                // About one channel in seven becomes special. Pixel (0, 0) of frame 0 has hash 0
                // in channel 0, so it takes entry 0, NaN; a hash of 14 gives 14 / 7 % 6 = 2, minus
                // infinity. The bytes go straight into the row at 16 per pixel, which is right
                // only because specials is never set for another depth.
                if (l.specials && h % 7u == 0) {
                    float s = special[h / 7u % 6u];
                    std::memcpy(out.row(y) + 16 * x + 4 * c, &s, 4);
                    continue;
                }
                out.set(x, y, c, v);
            }
}

// ---- one run ---------------------------------------------------------------------

const char *const kFaultPoints[] = {"add_param",
                                    "checkout_param",
                                    "abort",
                                    "sprintf",
                                    "copy",
                                    "AEGP_RegisterWithAEGP",
                                    "checkout_layer",
                                    "checkout_layer_pixels",
                                    "checkout_output",
                                    "PF_GetPixelFormat",
                                    "iterate_generic",
                                    "AEGP_GetEffectLayer",
                                    "AEGP_GetLayerParentComp",
                                    "AEGP_GetNewWorkingSpaceColorProfile",
                                    "AEGP_GetColorProfileApproximateGamma",
                                    "AcquireSuite:" kPFWorldSuite,
                                    "AcquireSuite:" kPFIterate8Suite,
                                    "AcquireSuite:" kAEGPPFInterfaceSuite,
                                    "AcquireSuite:" kAEGPLayerSuite,
                                    "AcquireSuite:" kAEGPColorSettingsSuite,
                                    "AcquireSuite:" kAEGPUtilitySuite};

const char *const kSuites[] = {kPFWorldSuite,   kPFIterate8Suite,      kAEGPPFInterfaceSuite,
                               kAEGPLayerSuite, kAEGPColorSettingsSuite, kAEGPUtilitySuite};

// Picks a callback or suite by name and makes it misbehave after up to 50 good calls, so the
// failure can also strike midway through a render. Plain errors are listed twice and so come up in
// two of five draws.
void ArmFault(FuzzedDataProvider &in, Host &host) {
    std::string point = Pick(in, kFaultPoints);
    // A suffix limits the fault to one parameter or layer, as in "checkout_param:7". The range
    // runs from -1 to 40, so it may also name one that does not exist, and then the fault may
    // never strike.
    if (in.ConsumeBool() && (point == "checkout_param" || point == "checkout_layer" || point == "checkout_layer_pixels"))
        point += ":" + std::to_string(in.ConsumeIntegralInRange<int>(-1, 40));
    static const Fault::Kind kinds[] = {Fault::Error, Fault::Error, Fault::ThrowInt, Fault::ThrowBadAlloc,
                                        Fault::CallWithNullRefcon};
    static const PF_Err codes[] = {PF_Err_OUT_OF_MEMORY, PF_Err_INTERNAL_STRUCT_DAMAGED, PF_Interrupt_CANCEL,
                                   PF_Err_BAD_CALLBACK_PARAM, PF_Err_INVALID_INDEX, -1, 12345};
    Fault f;
    f.kind = Pick(in, kinds);
    f.code = Pick(in, codes);
    f.skip = in.ConsumeIntegralInRange<int>(0, 50);
    f.times = in.ConsumeIntegralInRange<int>(-1, 3);
    Trace("fault at " + point + " kind " + std::to_string(f.kind) + " code " + std::to_string(f.code) + " skip " +
          std::to_string(f.skip) + " times " + std::to_string(f.times));
    host.faults().inject(point, f);
}

// "Quality (lines)" only sets how much work a frame is (lines x samples
// per line per field); it stays at its lowest so that an input runs in
// milliseconds, not seconds.
int gLinesIndex = -1;

void SetControl(FuzzedDataProvider &in, Host &host) {
    ParamStore &params = host.params();
    if (params.size() < 2) return;
    // Index 0 is the effect's input layer and has no value to set, so the range starts at 1. The
    // size test above keeps that range from being empty.
    const int index = in.ConsumeIntegralInRange<int>(1, params.size() - 1);
    const PF_ParamType type = params.at(index).def.param_type;
    // Only float sliders get NaN, infinite and fractional values; other kinds of control get whole
    // numbers, out of range or not.
    auto value = [&]() -> double { return type == PF_Param_FLOAT_SLIDER ? AnyDouble(in) : AnyInt(in); };
    if (index == gLinesIndex) return;
    if (in.ConsumeBool()) {
        const double v = value();
        Trace("control " + params.at(index).name + " = " + std::to_string(v));
        params.setValue(index, v);
        return;
    }
    Trace("control " + params.at(index).name + " keyed");
    // Keyframes at ordered, finite times (a host never stores others).
    std::vector<Keyframe> keys;
    double t = in.ConsumeFloatingPointInRange<double>(-1e6, 1e6);
    for (int k = in.ConsumeIntegralInRange<int>(1, 4); k > 0; --k) {
        keys.push_back({t, value()});
        // The step is never negative, so the keys stay in order, but it can be 0 and put two keys
        // at the same time.
        t += in.ConsumeFloatingPointInRange<double>(0.0, 1e3);
    }
    params.setKeys(index, std::move(keys));
}

// Draws the whole set anew, so each switch of settings can change depth, scale, padding and gamma
// together. A factor of 1 is listed twice to keep full-size renders common.
RenderSettings AnySettings(FuzzedDataProvider &in) {
    static const PixelDepth depths[] = {PixelDepth::U8, PixelDepth::U16, PixelDepth::F32};
    static const int factors[] = {1, 1, 2, 3, 4, 1000};
    static const PF_PixelFormat formats[] = {0, PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128,
                                             PF_PixelFormat_INVALID, 0x12345678};
    static const int32_t pads[] = {0, 4, 64, 3};
    static const float gammas[] = {2.2f, 0.0f, 1.0f, -1.0f, 1e30f, std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity()};
    static const A_long steps[] = {0, -1, 1, 1001, INT32_MAX, INT32_MIN};
    RenderSettings s;
    s.depth = Pick(in, depths);
    s.downsampleX = Pick(in, factors);
    s.downsampleY = Pick(in, factors);
    // The padding grows with the pixel: a pad of 4 gives 4, 8 or 16 bytes at 8-bit, 16-bit and
    // float, one whole pixel each time, while a pad of 3 ends a row partway through a pixel. The
    // input padding is not scaled.
    s.outputPadBytes = Pick(in, pads) * BytesPerPixel(s.depth) / 4;
    s.inputPadBytes = Pick(in, pads);
    s.workingSpaceGamma = Pick(in, gammas);
    // Left unset half the time, so the host's usual step is tested as well as the odd ones.
    if (in.ConsumeBool()) s.effectTimeStep = Pick(in, steps);
    if (in.ConsumeBool()) s.inputFormat = Pick(in, formats);
    return s;
}

// Runs one input from start to end: host, setup under possible faults, layer and renderer, then up
// to 16 steps that change the state or render. Everything it creates is local, so nothing but the
// module and the flip state outlasts it.
void Run(FuzzedDataProvider &in) {
    static const A_u_long scales[] = {25, 24, 30000, 24000, 1, 600, INT32_MAX};
    static const A_long steps[] = {1, 1001, 1000, 100, 7, 1};
    HostConfig config;
    config.timeScale = Pick(in, scales);
    config.timeStep = Pick(in, steps);
    Host host(*gModule, config);

    InDataOverrides overrides;
    // Runs before each command, after the host has filled in_data. Both overrides and gFlip are
    // read at that moment, so a later step changes them for the commands that follow. The saved
    // callbacks are refreshed each time, since each smart render brings its own extra block, and
    // raw commands pass none, hence the null test.
    host.beforeSend = [&](PF_Cmd cmd, PF_InData &data, void *extra) {
        Apply(overrides, data);
        if (cmd == PF_Cmd_SMART_RENDER && gFlip.on && extra) {
            auto *smart = static_cast<PF_SmartRenderExtra *>(extra);
            gFlip.host = smart->cb;
            smart->cb = &gFlipCallbacks;
        }
    };

    // Faults may be armed before the effect is set up, too.
    while (in.ConsumeBool()) ArmFault(in, host);
    // A refused registration is a proper outcome when a fault is armed, so the input simply ends.
    // The arming loop above always stops, because ConsumeBool returns false once the data is used
    // up.
    if (host.registerPlugin() != PF_Err_NONE) return;
    const bool setUp = host.globalSetup() == PF_Err_NONE && host.paramsSetup() == PF_Err_NONE;
    // Checked before leaving on a failed setup, because an effect that gives up halfway must still
    // return what it took.
    ExpectBalanced(host);
    if (!setUp) return;
    // Faults meant for setup are dropped here, so renders start without any and meet only those
    // armed by later steps.
    host.faults().clear();
    // Looked up by name because the index depends on the order in which the effect adds its
    // controls. A missing control is a failure: without the limit set below, inputs would slow
    // down unnoticed.
    gLinesIndex = host.params().findByName("Quality (lines)");
    if (gLinesIndex < 0) Fail("no \"Quality (lines)\" control");
    host.params().setValue(gLinesIndex, 90);

    const Layer layer = AnyLayer(in);
    Trace("layer " + std::to_string(layer.width) + "x" + std::to_string(layer.height) + " depth " +
          std::to_string(static_cast<int>(layer.depth)) + ", " + std::to_string(layer.frames) + " frames" +
          (layer.specials ? ", NaN/inf pixels" : ""));
    GeneratedSource source(layer.width, layer.height, layer.depth, layer.frames,
                           [&layer](int64_t i, Image &out) { Draw(layer, i, out); });
    // 64 MiB, so large float frames cannot pile up over an input and run the fuzzer out of memory.
    source.cache().setBudget(size_t{64} << 20);
    Renderer renderer(host, source, AnySettings(in), in.ConsumeIntegralInRange<int>(1, 2));

    // Renders are what cost (a 10000x1 layer takes seconds under the
    // sanitizers): a few per input, between any number of cheaper steps.
    int renders = 0;
    // A render may fail, and often should, but it must leave the host balanced either way; the
    // pixels are checked only when it reports success. The views are dropped first, while the
    // render's output is still to be checked through the image itself. Failed renders count toward
    // the limit too.
    auto checkedRender = [&](const std::function<PF_Err(Image &)> &render) {
        ++renders;
        Image out;
        const PF_Err err = render(out);
        Trace("  -> " + std::to_string(err));
        ForgetFlippedViews();
        ExpectBalanced(host);
        if (!err) ExpectPixelsInRange(out);
    };
    for (int steps = 0; steps < 16 && renders < 3 && in.remaining_bytes() > 0; ++steps) {
        switch (in.ConsumeIntegralInRange<int>(0, 11)) {
        case 0:
        case 1: {
            // Covers frames before the start, past the end of most layers, and 2 to the power 40,
            // which does not fit the host's 32-bit time.
            static const int64_t frames[] = {0, 1, 2, 5, 29, 60, -1, -100, 999999, 1LL << 40};
            const int64_t frame = Pick(in, frames);
            const RenderSettings &rs = renderer.settings();
            Trace("render frame " + std::to_string(frame) + " depth " + std::to_string(static_cast<int>(rs.depth)) +
                  " downsample " + std::to_string(rs.downsampleX) + "x" + std::to_string(rs.downsampleY));
            checkedRender([&](Image &out) { return renderer.render(frame, out); });
            break;
        }
        case 2: {
            // Any 32-bit time, so a render can also fall between two frames, which a frame number
            // cannot ask for.
            const A_long time = in.ConsumeIntegral<A_long>();
            Trace("render at time " + std::to_string(time));
            checkedRender([&](Image &out) { return renderer.renderAt(time, out); });
            break;
        }
        case 3:
        case 4: SetControl(in, host); break;
        case 5:
            // Both ends lie outside the list: -1 and the size itself name no parameter.
            host.userChangedParam(in.ConsumeIntegralInRange<int>(-1, host.params().size()), in.ConsumeIntegral<A_long>());
            ExpectBalanced(host);
            break;
        case 6: ArmFault(in, host); break;
        case 7: {
            const char *suite = Pick(in, kSuites);
            Trace(std::string("remove suite ") + suite);
            // Run never puts the suite back, so the later steps of this input go without it.
            host.suites().remove(suite);
            break;
        }
        case 8: {
            const bool cancel = in.ConsumeBool();
            Trace(cancel ? "cancel on" : "cancel off");
            host.requestCancel(cancel);
            break;
        }
        case 9: Trace("new render settings"); renderer.setSettings(AnySettings(in)); break;
        case 10:
            // Nothing is sent here; beforeSend holds these by reference and applies them from the
            // next command on.
            overrides = AnyOverrides(in);
            gFlip.on = in.ConsumeBool();
            Trace(std::string("in_data overrides") + (gFlip.on ? ", bottom-up rows" : ""));
            break;
        case 11: {
            // Commands a host sends without parameters or extra data, and
            // numbers no host sends.
            static const PF_Cmd cmds[] = {PF_Cmd_ABOUT,          PF_Cmd_GLOBAL_SETDOWN, PF_Cmd_SEQUENCE_SETUP,
                                          PF_Cmd_SEQUENCE_SETDOWN, PF_Cmd_FRAME_SETUP,  PF_Cmd_RENDER,
                                          PF_Cmd_FRAME_SETDOWN,  PF_Cmd_UPDATE_PARAMS_UI, PF_Cmd_EVENT,
                                          PF_Cmd_QUERY_DYNAMIC_FLAGS, PF_Cmd_AUDIO_RENDER, 9999, -1};
            // The null pointers are the point: the effect must check them before it reads
            // parameters, output or extra data, even for commands it does not handle.
            host.send(Pick(in, cmds), in.ConsumeIntegral<A_long>(), nullptr, nullptr, nullptr);
            ExpectBalanced(host);
            break;
        }
        }
    }
    // Disarms faults and cancelling before renderer, source and host are destroyed, so the
    // clean-up runs under normal conditions.
    host.faults().clear();
    host.requestCancel(false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The effect's log goes to the temporary folder: keep it out of the
    // user's.
    static char dir[] = "/tmp/pelko-fuzz-XXXXXX";
    // mkdtemp fills in the name in place, so the array must be writable; it is static so that the
    // exit handler can still read it. If it fails, TMPDIR simply stays as it was.
    if (mkdtemp(dir)) {
        setenv("TMPDIR", dir, 1);
        // Registered before the module is loaded, so at exit it runs after the module has been
        // destroyed, when nothing writes to the folder any more. The error code keeps a failed
        // removal from throwing during exit.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
    }
    gTrace = std::getenv("PELKO_FUZZ_TRACE") != nullptr;
    try {
        // A private copy: a rebuild of the module during a long run cannot pull
        // the file out from under it.
        static std::unique_ptr<Module> module = Module::Load(PELKO_MODULE_PATH, {.privateCopy = true});
        // The static owner keeps the module loaded for the whole process, since loading it for
        // each input would be far too slow.
        gModule = module.get();
    } catch (const std::exception &e) {
        Fail(std::string("cannot load the module: ") + e.what());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    Run(in);
    // Clears the flag and the views left from this input. Otherwise the next one could begin with
    // bottom-up rows and would not behave the same when replayed alone.
    gFlip = FlipState{};
    return 0;
}
