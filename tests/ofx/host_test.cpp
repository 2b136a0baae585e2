// The bundle as hosts load and drive it, including hosts that give less
// than the standard allows: no temporal access, failing fetches, clips
// shorter than the window, negative row bytes, renders at once, actions
// nobody handles.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ofx_fixture.h"

namespace pelko::test {
namespace {

namespace fs = std::filesystem;

TEST(OfxBundle, HasTheStandardLayout) {
    const fs::path bundle = BundlePath();
    EXPECT_TRUE(fs::is_regular_file(bundle / "Contents" / PELKO_OFX_ARCH / "PelkoCRT.ofx"));
    EXPECT_TRUE(fs::is_regular_file(bundle / "Contents" / "Info.plist"));
    ofxhost::Host host(bundle.string());
    const fs::path icon = bundle / "Contents" / "Resources" / (std::string(host.plugin().pluginIdentifier) + ".png");
    ASSERT_TRUE(fs::is_regular_file(icon));
    std::ifstream in(icon, std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    std::ifstream plist(bundle / "Contents" / "Info.plist");
    const std::string text((std::istreambuf_iterator<char>(plist)), {});
    EXPECT_NE(text.find("<string>PelkoCRT.ofx</string>"), std::string::npos);
    EXPECT_NE(text.find("<string>BNDL</string>"), std::string::npos);
}

// Hosts search folders recursively, skip names starting with "@", and find
// the binary only in the folder named for their platform.
TEST(OfxBundle, FoundByTheSearchRules) {
    TempDir a, b;
    const fs::path bundle = BundlePath();
    fs::create_directories(a.path() / "Vendor" / "deeper");
    fs::copy(bundle, a.path() / "Vendor" / "deeper" / "PelkoCRT.ofx.bundle", fs::copy_options::recursive);
    fs::create_directories(b.path() / "@disabled");
    fs::copy(bundle, b.path() / "@disabled" / "PelkoCRT.ofx.bundle", fs::copy_options::recursive);
    fs::copy(bundle, b.path() / "@Old.ofx.bundle", fs::copy_options::recursive);
#if defined(_WIN32)
    const std::string path = a.path().string() + ";" + b.path().string();
#else
    const std::string path = a.path().string() + ":" + b.path().string();
#endif
    const std::vector<std::string> found = ofxhost::FindPluginBinaries(path);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(fs::path(found[0]).parent_path().filename().string(), PELKO_OFX_ARCH);
    ofxhost::Host host(found[0]);
    EXPECT_STREQ(host.plugin().pluginIdentifier, "example.pelko.CRT");
}

TEST(OfxDescribe, EffectPropertiesAHostRelies) {
    ofxhost::Host host(BundlePath());
    const ofxhost::PropertySet &d = host.descriptor().props;
    EXPECT_EQ(d.getString(kOfxPropLabel), "Pelko CRT");
    EXPECT_EQ(d.getString(kOfxImageEffectPropSupportedContexts, 0), kOfxImageEffectContextFilter);
    EXPECT_EQ(d.getString(kOfxImageEffectPropSupportedContexts, 1), kOfxImageEffectContextGeneral);
    EXPECT_EQ(d.find(kOfxImageEffectPropSupportedPixelDepths)->dimension(), 4);
    EXPECT_EQ(d.getString(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderFullySafe);
    EXPECT_EQ(d.getInt(kOfxImageEffectPropTemporalClipAccess), 1);
    EXPECT_EQ(d.getInt(kOfxImageEffectPropSupportsTiles, 0, 1), 0);
    EXPECT_EQ(d.getInt(kOfxImageEffectInstancePropSequentialRender, 0, 1), 0);
    const auto &clips = host.contextDescriptor().clips;
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips.at(kOfxImageEffectSimpleSourceClipName)->props.getInt(kOfxImageEffectPropTemporalClipAccess), 1);
    for (const auto &[name, clip] : clips) {
        EXPECT_EQ(clip->props.getString(kOfxImageEffectPropSupportedComponents, 0), kOfxImageComponentRGBA) << name;
        EXPECT_EQ(clip->props.getString(kOfxImageEffectPropSupportedComponents, 1), kOfxImageComponentRGB) << name;
    }
}

// Every catalogue row under its key, label, range, default and group; the
// rows the AE panel hides are secret; the choices and the animatable ones.
TEST(OfxDescribe, ParametersFollowTheCatalogue) {
    ofxhost::Host host(BundlePath());
    const ofxhost::ParamSet &set = host.contextDescriptor().params;
    EXPECT_EQ(set.params.size(), 3u + kGroupCount + kControlCount + 2u);
    for (int r = 0; r < kControlCount; ++r) {
        const ParamSpec &c = ControlCatalogue[r];
        const ofxhost::Param *p = set.find(c.key);
        ASSERT_TRUE(p) << c.key;
        EXPECT_EQ(p->props.getString(kOfxPropLabel), c.name) << c.key;
        EXPECT_EQ(p->props.getString(kOfxParamPropScriptName), c.key);
        EXPECT_EQ(p->props.getInt(kOfxParamPropSecret), c.hidden ? 1 : 0) << c.key;
        EXPECT_EQ(p->props.getInt(kOfxParamPropAnimates), 1) << c.key;
        const ofxhost::Param *group = set.find(p->props.getString(kOfxParamPropParent));
        ASSERT_TRUE(group) << c.key;
        EXPECT_EQ(group->props.getString(kOfxPropLabel), GroupNames[c.group]) << c.key;
        if (c.checkbox) {
            EXPECT_EQ(p->type, kOfxParamTypeBoolean);
            EXPECT_EQ(p->props.getInt(kOfxParamPropDefault), ControlDefault(r) > 0.5 ? 1 : 0) << c.key;
        } else {
            EXPECT_EQ(p->type, kOfxParamTypeDouble);
            EXPECT_EQ(p->props.getDouble(kOfxParamPropDefault), ControlDefault(r)) << c.key;
            EXPECT_EQ(p->props.getDouble(kOfxParamPropMin), c.min) << c.key;
            EXPECT_EQ(p->props.getDouble(kOfxParamPropMax), c.max) << c.key;
        }
    }
    struct Special {
        const char *name, *type, *label;
        int animates;
    };
    for (const Special &s : {Special{"preset", kOfxParamTypeChoice, "Preset", 0},
                             Special{"morphTo", kOfxParamTypeChoice, "Morph to", 0},
                             Special{"morph", kOfxParamTypeDouble, "Morph", 1},
                             Special{"trigger", kOfxParamTypeBoolean, "Trigger glitch", 1},
                             Special{"projectColour", kOfxParamTypeChoice, "Project colour", 0}}) {
        const ofxhost::Param *p = set.find(s.name);
        ASSERT_TRUE(p) << s.name;
        EXPECT_EQ(p->type, s.type) << s.name;
        EXPECT_EQ(p->props.getString(kOfxPropLabel), s.label);
        EXPECT_EQ(p->props.getInt(kOfxParamPropAnimates), s.animates) << s.name;
    }
    EXPECT_EQ(set.find("preset")->props.find(kOfxParamPropChoiceOption)->dimension(), kPresetCount);
    EXPECT_EQ(set.find("preset")->props.getString(kOfxParamPropChoiceOption, 12), PresetNames[12]);
    EXPECT_EQ(set.find("preset")->props.getInt(kOfxParamPropDefault), 1);  // preset 2
}

// The user's pick writes the preset's 62 values; a value the host restores
// (not the user's edit) writes nothing.
TEST(OfxParams, PickingAPresetWritesItsValues) {
    OfxRig rig;
    rig.host.setParam(rig.instance, "preset", 12, false);
    for (int r = 0; r < kControlCount; ++r)
        if (r != row::lines) {
            EXPECT_EQ(rig.host.param(rig.instance, ControlCatalogue[r].key), ControlDefault(r)) << r;
        }
    rig.pick(13);
    for (int r = 0; r < kControlCount; ++r) {
        const double want = ControlCatalogue[r].checkbox ? (PresetValues[12][r] > 0.5 ? 1 : 0) : PresetValues[12][r];
        EXPECT_EQ(rig.host.param(rig.instance, ControlCatalogue[r].key), want) << ControlCatalogue[r].key;
    }
}

TEST(OfxActions, UnknownActionsGetReplyDefault) {
    OfxRig rig;
    for (const char *action : {"OfxPelkoNoSuchAction", kOfxActionBeginInstanceEdit, kOfxImageEffectActionIsIdentity,
                               kOfxImageEffectActionGetTimeDomain, kOfxActionSyncPrivateData})
        EXPECT_EQ(rig.host.callAction(action, rig.instance, nullptr, nullptr), kOfxStatReplyDefault) << action;
    EXPECT_EQ(rig.host.callAction(kOfxActionPurgeCaches, rig.instance, nullptr, nullptr), kOfxStatOK);
}

// The frames the effect asks for cover every fetch it makes (the host
// records any fetch outside them), and reach back over its window.
TEST(OfxTime, FramesNeededCoverTheWindow) {
    OfxRig rig;
    for (double time : {0.0, 5.0, 30.0, 47.0}) {
        ofxhost::RenderLog log;
        rig.render(time, Depth::Byte, 4, 1.0, &log);
        EXPECT_EQ(log.framesNeededStatus, kOfxStatOK);
        EXPECT_LE(log.neededFirst, std::max(0.0, time - 20));  // the window starts at 0 at the earliest
        EXPECT_GE(log.neededLast, time);
        EXPECT_FALSE(log.fetchedTimes.empty());
    }
}

Picture RenderWith(ofxhost::HostOptions options, double time, ofxhost::RenderLog *log = nullptr) {
    OfxRig rig(options);
    rig.pick(7);  // glitches on: thumbnails over the whole window
    rig.set("lines", 90);
    return rig.render(time, Depth::Byte, 4, 1.0, log);
}

// A host without temporal access, fetches that fail and times outside the
// clip all leave the same frames missing: black, as the AE driver's failed
// checkout.
TEST(OfxTime, MissingFramesAreMissingHoweverTheHostSaysSo) {
    const double time = 30;
    ofxhost::HostOptions none;
    none.temporalAccess = false;
    ofxhost::RenderLog log;
    const Picture alone = RenderWith(none, time, &log);
    for (double t : log.fetchedTimes) EXPECT_EQ(t, time);
    ofxhost::HostOptions failing;
    for (int64_t f = -200; f < 200; ++f)
        if (f != 30) failing.failingFrames.insert(f);
    EXPECT_TRUE(SamePicture(RenderWith(failing, time), alone));
    ofxhost::HostOptions range;
    range.limitFrameRange = true;
    range.firstFrame = range.lastFrame = 30;
    ofxhost::RenderLog rangeLog;
    EXPECT_TRUE(SamePicture(RenderWith(range, time, &rangeLog), alone));
    for (double t : rangeLog.fetchedTimes) EXPECT_EQ(t, time);  // nothing asked outside the clip
    EXPECT_FALSE(SamePicture(RenderWith({}, time), alone));   // the history does show
}

TEST(OfxTime, FailedFetchesCountAsBlackFrames) {
    const double time = 20;
    ofxhost::HostOptions failing;
    failing.failingFrames = {16, 17, 18, 19};
    const ofxhost::SourceFn darkened = [](int64_t f, double s, Depth d, int c, Picture &p) {
        return f < 16 || f > 19 ? ofxhost::TestClipFrame(f, kW, kH, s, d, c, p) : false;
    };
    OfxRig a(failing), b;
    a.pick(7);
    b.pick(7);
    a.set("lines", 90);
    b.set("lines", 90);
    const Picture failed = a.render(time);
    EXPECT_TRUE(SamePicture(failed, b.render(time, Depth::Byte, 4, 1.0, nullptr, &darkened)));
    EXPECT_FALSE(SamePicture(failed, b.render(time)));
}

struct LayoutCase {
    const char *name;
    bool negative;
    int32_t padding;
    Depth depth;
};

class OfxRows : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OfxRows, AnyStrideGivesTheSamePicture) {
    const LayoutCase c = GetParam();
    OfxRig plain;
    ofxhost::HostOptions o;
    o.negativeRowBytes = c.negative;
    o.rowPadding = c.padding;
    OfxRig other(o);
    for (double time : {15.0, 26.0}) EXPECT_TRUE(SamePicture(other.render(time, c.depth), plain.render(time, c.depth)));
}

INSTANTIATE_TEST_SUITE_P(Layouts, OfxRows,
                         ::testing::Values(LayoutCase{"negative8", true, 0, Depth::Byte},
                                           LayoutCase{"negative16", true, 24, Depth::Short},
                                           LayoutCase{"padded32", false, 40, Depth::Float},
                                           LayoutCase{"negativeHalf", true, 2, Depth::Half}),
                         [](const auto &info) { return std::string(info.param.name); });

// RGB is RGBA without its alpha; half is the float picture rounded to half
// (the clip's half levels are exact floats).
TEST(OfxPixels, RgbAndHalfAgreeWithRgbaAndFloat) {
    OfxRig rig;
    for (Depth d : {Depth::Byte, Depth::Short, Depth::Float}) {
        const Picture rgba = rig.render(26, d, 4), rgb = rig.render(26, d, 3);
        const size_t px = static_cast<size_t>(ofxhost::ChannelBytes(d));
        for (size_t i = 0, n = static_cast<size_t>(kW * kH); i < n; ++i)
            ASSERT_EQ(std::memcmp(rgb.pixels.data() + 3 * px * i, rgba.pixels.data() + 4 * px * i, 3 * px), 0) << i;
    }
    const ofxhost::SourceFn halfLevels = [](int64_t f, double s, Depth, int c, Picture &p) {
        if (!ofxhost::TestClipFrame(f, kW, kH, s, Depth::Half, c, p)) return false;
        Picture wide = p;
        wide.depth = Depth::Float;
        wide.pixels.resize(p.pixels.size() * 2);
        for (size_t i = 0; i < p.pixels.size() / 2; ++i) {
            uint16_t h;
            std::memcpy(&h, p.pixels.data() + 2 * i, 2);
            const float v = ofx::HalfToFloat(h);
            std::memcpy(wide.pixels.data() + 4 * i, &v, 4);
        }
        p = std::move(wide);
        return true;
    };
    const Picture half = rig.render(26, Depth::Half);
    const Picture full = rig.render(26, Depth::Float, 4, 1.0, nullptr, &halfLevels);
    for (size_t i = 0; i < half.pixels.size() / 2; ++i) {
        uint16_t h;
        float f;
        std::memcpy(&h, half.pixels.data() + 2 * i, 2);
        std::memcpy(&f, full.pixels.data() + 4 * i, 4);
        ASSERT_EQ(h, ofx::FloatToHalf(f)) << i;
    }
}

TEST(OfxPixels, HalfConversionsRoundTripAndRoundToEven) {
    for (uint32_t h = 0; h < 0x10000; ++h) {
        if ((h & 0x7c00) == 0x7c00 && (h & 0x3ff)) continue;  // NaNs keep no payload promise
        ASSERT_EQ(ofx::FloatToHalf(ofx::HalfToFloat(static_cast<uint16_t>(h))), h) << h;
    }
    EXPECT_EQ(ofx::FloatToHalf(1.0f + 1.0f / 2048), 0x3c00);       // tie to even: down
    EXPECT_EQ(ofx::FloatToHalf(1.0f + 3.0f / 2048), 0x3c02);       // tie to even: up
    EXPECT_EQ(ofx::FloatToHalf(70000.0f), 0x7c00);                 // past the largest: infinity
    EXPECT_EQ(ofx::FloatToHalf(std::ldexp(1.0f, -25)), 0x0000);    // half the smallest: to even (0)
    EXPECT_EQ(ofx::FloatToHalf(std::ldexp(3.0f, -26)), 0x0001);    // above half: up
}

// Thumbnails kept from earlier renders give the bits a fresh instance
// gives, with far fewer fetches; a picture that changed upstream (another
// identifier) is analysed again.
TEST(OfxCache, KeptAnalysisGivesTheSameBits) {
    OfxRig warm;
    warm.pick(7);
    warm.set("lines", 90);
    for (double t = 20; t < 30; ++t) warm.render(t);
    ofxhost::RenderLog warmLog, freshLog;
    const Picture kept = warm.render(30, Depth::Byte, 4, 1.0, &warmLog);
    OfxRig fresh;
    fresh.pick(7);
    fresh.set("lines", 90);
    EXPECT_TRUE(SamePicture(kept, fresh.render(30, Depth::Byte, 4, 1.0, &freshLog)));
    EXPECT_LT(warmLog.fetchedTimes.size() * 2, freshLog.fetchedTimes.size());

    // Upstream, the clip now runs a frame later: new identifiers, new pictures.
    const ofxhost::SourceFn shifted = [](int64_t f, double s, Depth d, int c, Picture &p) {
        return ofxhost::TestClipFrame(f - 1, kW, kH, s, d, c, p);
    };
    warm.host.options().idSalt = " changed";
    fresh.host.options().idSalt = " changed";
    OfxRig other;
    other.pick(7);
    other.set("lines", 90);
    other.host.options().idSalt = " changed";
    EXPECT_TRUE(SamePicture(warm.render(30, Depth::Byte, 4, 1.0, nullptr, &shifted),
                            other.render(30, Depth::Byte, 4, 1.0, nullptr, &shifted)));
}

// A render that fails shows the untouched source and leaves one line in
// the log, as the AE driver does; the host hears OK.
TEST(OfxFailure, AFailedRenderShowsTheSourceAndLogsOneLine) {
    TempDir dir;
    const char *saved = std::getenv("TMPDIR");
    const std::string restore = saved ? saved : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    ofxhost::HostOptions o;
    o.failParamReads = true;
    OfxRig rig(o);
    for (Depth d : {Depth::Byte, Depth::Short, Depth::Float}) {
        Picture source;
        ASSERT_TRUE(ofxhost::TestClipFrame(20, kW, kH, 1.0, d, 4, source));
        EXPECT_TRUE(SamePicture(rig.render(20, d), source));
    }
    if (saved)
        setenv("TMPDIR", restore.c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::ifstream log(dir.path() / "PelkoCRT.log");
    int failed = 0;
    for (std::string line; std::getline(log, line);)
        failed += line.find("render failed (parameter value)") != std::string::npos;
    EXPECT_EQ(failed, 3);
}

// Two renders of one instance at once, and bands on the host's threads or
// on the render's own: the same bits as one at a time.
TEST(OfxConcurrency, RendersAtOnceGiveTheSameBits) {
    OfxRig rig;
    rig.pick(7);
    rig.set("lines", 90);
    const Picture a = rig.render(15), b = rig.render(26);
    Picture x, y;
    std::thread t1([&] { x = rig.render(15); });
    std::thread t2([&] { y = rig.render(26); });
    t1.join();
    t2.join();
    EXPECT_TRUE(SamePicture(x, a));
    EXPECT_TRUE(SamePicture(y, b));
    ofxhost::HostOptions single;
    single.threads = 0;
    OfxRig alone(single);
    alone.pick(7);
    alone.set("lines", 90);
    EXPECT_TRUE(SamePicture(alone.render(26), b));
}

}  // namespace
}  // namespace pelko::test
