// pelko-ofx-host: loads the effect's image-effect plug-in bundle as a host of
// that standard does and renders frames of a fixed test clip. The same source
// builds for Linux and for Windows, so the two bundles can be compared bit
// for bit: `describe` lists what the plug-in tells a host, `render` renders
// frames; both can check their result against a reference the other platform
// wrote and exit non-zero on any difference.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ofxhost/ofx_host.h"
#include "ofxhost/test_clip.h"

using namespace pelko::ofxhost;

namespace {

constexpr const char *kUsage =
    "usage: pelko-ofx-host describe PATH [--expect FILE]\n"
    "       pelko-ofx-host render PATH [--size WxH] [--depth 8|16|32|half] [--components 3|4]\n"
    "                      [--preset N] [--frames LIST] [--scale S] [--no-temporal] [--negative-rows]\n"
    "                      [--out PATTERN | --compare PATTERN]\n"
    "PATH is a plug-in binary, a bundle, or a folder searched as hosts search OFX_PLUGIN_PATH.\n"
    "--frames takes frames and ranges of the 48-frame test clip (2,14-16,30). PATTERN names one\n"
    "file per frame, the frame number in place of its run of '#': the picture's bytes, rows top\n"
    "first, channels R, G, B(, A) at the render depth.\n";

// Keeps command-line mistakes apart from other failures: main answers this type with the usage
// text and exit code 2, other exceptions with 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Expands the list in the order given and keeps duplicates: "2,14-16" becomes 2, 14, 15, 16, and a
// frame listed twice is rendered twice.
std::vector<int64_t> ParseFrames(const std::string &text) {
    std::vector<int64_t> frames;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        // The search starts at index 1 so that a leading minus stays part of the number: "-3"
        // parses as -3 and fails the range check.
        const size_t dash = item.find('-', 1);
        try {
            const int64_t a = std::stoll(item.substr(0, dash));
            const int64_t b = dash == std::string::npos ? a : std::stoll(item.substr(dash + 1));
            // The empty message never reaches the user: the catch below replaces it, like whatever
            // std::stoll throws, with one that quotes the item.
            if (a < 0 || b < a || b >= kTestClipFrames) throw UsageError("");
            for (int64_t f = a; f <= b; ++f) frames.push_back(f);
        } catch (...) {
            throw UsageError("--frames: \"" + item + "\" is not a frame or range of 0-47");
        }
    }
    return frames;
}

// Only the first run of '#' is filled, with zeros up to its length: "f###.raw" and 7 give
// "f007.raw". A longer number is not cut, and a pattern without '#' names the same file for every
// frame.
std::string FileFor(const std::string &pattern, int64_t frame) {
    const size_t at = pattern.find('#');
    if (at == std::string::npos) return pattern;
    size_t n = at;
    while (n < pattern.size() && pattern[n] == '#') ++n;
    std::string number = std::to_string(frame);
    while (number.size() < n - at) number = "0" + number;
    return pattern.substr(0, at) + number + pattern.substr(n);
}

std::string Describe(Host &host) {
    std::ostringstream o;
    const OfxPlugin &p = host.plugin();
    o << "plugin " << p.pluginIdentifier << " " << p.pluginVersionMajor << "." << p.pluginVersionMinor << "\n";
    // A property that is not set still gets its line, with nothing after the colon, so its absence
    // shows up in a comparison too.
    auto list = [&](const PropertySet &set, const char *name) {
        o << name << ":";
        if (const auto *prop = set.find(name)) {
            for (const auto &s : prop->strings) o << " " << s;
            for (int i : prop->ints) o << " " << i;
            for (double d : prop->doubles) o << " " << d;
        }
        o << "\n";
    };
    const PropertySet &d = host.descriptor().props;
    for (const char *name : {kOfxPropLabel, kOfxImageEffectPluginPropGrouping, kOfxPropVersion,
                             kOfxImageEffectPropSupportedContexts, kOfxImageEffectPropSupportedPixelDepths,
                             kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectPluginPropHostFrameThreading,
                             kOfxImageEffectPropSupportsTiles, kOfxImageEffectPropTemporalClipAccess,
                             kOfxImageEffectInstancePropSequentialRender})
        list(d, name);
    for (const auto &[name, clip] : host.contextDescriptor().clips) {
        o << "clip " << name << "\n";
        list(clip->props, kOfxImageEffectPropSupportedComponents);
        list(clip->props, kOfxImageEffectPropTemporalClipAccess);
    }
    for (const auto &param : host.contextDescriptor().params.params) {
        o << "param " << param->name << " " << param->type << "\n";
        for (const auto &[name, prop] : param->props.props) {
            o << "  " << name << ":";
            for (const auto &s : prop.strings) o << " \"" << s << "\"";
            for (int i : prop.ints) o << " " << i;
            for (double v : prop.doubles) {
                // 17 significant digits tell any two different finite doubles apart, so a value
                // that differs in its last bit changes the text. The longest such number has 24
                // characters and fits the buffer.
                char buf[40];
                std::snprintf(buf, sizeof buf, " %.17g", v);
                o << buf;
            }
            o << "\n";
        }
    }
    return o.str();
}

// Binary mode keeps pixel bytes as they are; text mode on Windows would translate line endings
// among them.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Run(int argc, char **argv) {
    if (argc < 3) throw UsageError("a command and a path are needed");
    const std::string command = argv[1], path = argv[2];
    std::string expect, out, compare, size = "96x72", depthText = "8", frames = "2";
    int preset = 0, components = 4;
    double scale = 1.0;
    HostOptions options;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own i, so the value is not read again as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--expect") expect = value();
        else if (a == "--out") out = value();
        else if (a == "--compare") compare = value();
        else if (a == "--size") size = value();
        else if (a == "--depth") depthText = value();
        else if (a == "--frames") frames = value();
        else if (a == "--preset") preset = std::atoi(value().c_str());
        else if (a == "--components") components = std::atoi(value().c_str());
        else if (a == "--scale") scale = std::atof(value().c_str());
        else if (a == "--no-temporal") options.temporalAccess = false;
        else if (a == "--negative-rows") options.negativeRowBytes = true;
        else throw UsageError("unknown option " + a);
    }
    // The constructor takes the options, so the whole command line is read first. Values that only
    // render uses are checked further down, once the Host exists.
    Host host(path, options);
    if (command == "describe") {
        const std::string text = Describe(host);
        if (expect.empty()) {
            std::cout << text;
            return 0;
        }
        if (ReadFile(expect) != text) {
            std::cerr << "pelko-ofx-host: the description differs from " << expect << "\n";
            return 1;
        }
        return 0;
    }
    if (command != "render") throw UsageError("unknown command " + command);
    int32_t w = 0, h = 0;
    // At these bounds the largest picture, 4096 x 4096 pixels of 4 channels of 4 bytes, is
    // 268435456 bytes, which still fits in 32 bits.
    if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || w < 1 || h < 1 || w > 4096 || h > 4096)
        throw UsageError("--size: WxH, 1 to 4096 a side");
    Depth depth;
    if (depthText == "8") depth = Depth::Byte;
    else if (depthText == "16") depth = Depth::Short;
    else if (depthText == "32") depth = Depth::Float;
    else if (depthText == "half") depth = Depth::Half;
    else throw UsageError("--depth: 8, 16, 32 or half");
    if (components != 3 && components != 4) throw UsageError("--components: 3 or 4");
    // Written as a negation so that NaN, for which both comparisons are false, is refused. Text
    // that std::atof cannot read becomes 0 and is refused too.
    if (!(scale > 0.0 && scale <= 1.0)) throw UsageError("--scale: above 0, at most 1");
    if (out.empty() == compare.empty()) throw UsageError("render needs --out or --compare");

    // One instance serves all listed frames, so anything it keeps between renders carries over in
    // list order.
    Effect *instance = host.createInstance();
    // The command line counts presets from 1, the parameter from 0: --preset 3 sets 2. At 0 the
    // parameter is left alone.
    if (preset > 0) host.setParam(instance, "preset", preset - 1);
    const SourceFn source = [w, h](int64_t frame, double s, Depth d, int c, Picture &p) {
        return TestClipFrame(frame, w, h, s, d, c, p);
    };
    int differences = 0;
    // The list is parsed in full before the first render, so a bad item anywhere in it stops the
    // run with no frame written.
    for (int64_t frame : ParseFrames(frames)) {
        Picture picture;
        RenderLog log;
        const OfxStatus s = host.render(instance, static_cast<double>(frame), source, w, h, depth, components, scale,
                                        picture, &log);
        if (s != kOfxStatOK) throw std::runtime_error("frame " + std::to_string(frame) + ": render status " + std::to_string(s));
        // Protocol errors fail the run even when the render status is OK; all of them are printed
        // before it stops, and this frame is neither written nor compared.
        for (const std::string &e : log.protocolErrors) std::cerr << "frame " << frame << ": " << e << "\n";
        if (!log.protocolErrors.empty()) return 1;
        const std::string bytes(picture.pixels.begin(), picture.pixels.end());
        if (!out.empty()) {
            std::ofstream f(FileFor(out, frame), std::ios::binary);
            f << bytes;
            // A failed open is caught here too, because the stream stays in its failed state
            // through the write.
            if (!f) throw std::runtime_error("cannot write " + FileFor(out, frame));
        } else if (ReadFile(FileFor(compare, frame)) != bytes) {
            std::cerr << "frame " << frame << ": differs from " << FileFor(compare, frame) << "\n";
            // A difference does not end the loop, so one run names every differing frame; a
            // reference that cannot be read does end it, by exception.
            ++differences;
        }
    }
    // The count itself is not returned: where an exit status keeps only its low 8 bits, 256
    // differences would read as success.
    return differences ? 1 : 0;
}

}  // namespace

// UsageError derives from std::runtime_error, so its handler has to stand before the one for
// std::exception, which would otherwise take it.
int main(int argc, char **argv) {
    try {
        return Run(argc, argv);
    } catch (const UsageError &e) {
        std::cerr << "pelko-ofx-host: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "pelko-ofx-host: " << e.what() << "\n";
        return 1;
    }
}
