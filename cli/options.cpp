#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>

#include "controls/catalogue.h"
#include "error.h"

namespace pelko::cli {
namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::vector<std::string> Split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) parts.push_back(cur);
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

std::optional<double> ToDouble(const std::string &text) {
    const std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    double v = 0;
    const char *end = t.data() + t.size();
    auto [p, ec] = std::from_chars(t.data(), end, v);
    if (ec != std::errc() || p != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int64_t> ToInt(const std::string &text) {
    const std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    int64_t v = 0;
    const char *end = t.data() + t.size();
    auto [p, ec] = std::from_chars(t.data(), end, v);
    if (ec != std::errc() || p != end) return std::nullopt;
    return v;
}

int64_t FrameNumber(const std::string &text, const std::string &what) {
    auto f = ToInt(text);
    if (!f) throw UsageError(what + ": '" + text + "' is not a frame number");
    return *f;
}

// "v" or "f:v,f:v,..." with values read by parseValue (which throws).
ControlValue ParseKeyed(const std::string &text, const std::string &what,
                        const std::function<double(const std::string &)> &parseValue) {
    ControlValue cv;
    if (text.find(':') == std::string::npos) {
        cv.keys.push_back({0, parseValue(text)});
        return cv;
    }
    cv.keyed = true;
    std::set<int64_t> seen;
    for (const std::string &part : Split(text, ',')) {
        const size_t colon = part.find(':');
        if (colon == std::string::npos)
            throw UsageError(what + ": '" + part + "' is not frame:value (keys are written 0:0.2,48:1)");
        const int64_t frame = FrameNumber(part.substr(0, colon), what);
        if (!seen.insert(frame).second) throw UsageError(what + ": frame " + std::to_string(frame) + " is keyed twice");
        cv.keys.push_back({frame, parseValue(part.substr(colon + 1))});
    }
    std::sort(cv.keys.begin(), cv.keys.end(), [](const auto &a, const auto &b) { return a.frame < b.frame; });
    return cv;
}

const std::string &NeedValue(const std::vector<std::string> &args, size_t &i) {
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    return args[++i];
}

int PositiveInt(const std::string &opt, const std::string &v, int lo, int hi) {
    auto n = ToInt(v);
    if (!n || *n < lo || *n > hi)
        throw UsageError(opt + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         "; got '" + v + "'");
    return static_cast<int>(*n);
}

// Options every command that renders or plans a look accepts; false when
// args[i] is not one of them.
bool ParseLookOption(const std::vector<std::string> &args, size_t &i, LookOptions &look) {
    const std::string &a = args[i];
    if (a == "--preset" || a == "-p") {
        look.preset = ResolvePreset(NeedValue(args, i));
    } else if (a == "--set" || a == "-s") {
        look.settings.push_back(ParseSetting(NeedValue(args, i)));
    } else if (a == "--morph-to") {
        look.morphTo = ParseKeyed(NeedValue(args, i), "--morph-to",
                                  [](const std::string &v) { return static_cast<double>(ResolvePreset(v)); });
    } else if (a == "--morph") {
        look.morph = ParseKeyed(NeedValue(args, i), "--morph", [](const std::string &v) {
            std::string t = Trim(v);
            if (!t.empty() && t.back() == '%') t.pop_back();
            auto d = ToDouble(t);
            if (!d || *d < 0 || *d > 100) throw UsageError("--morph must be a percentage from 0 to 100; got '" + v + "'");
            return *d;
        });
    } else if (a == "--trigger") {
        auto t = ParseTriggers(NeedValue(args, i));
        look.triggers.insert(look.triggers.end(), t.begin(), t.end());
    } else if (a == "--colour" || a == "--color") {
        const std::string v = Lower(NeedValue(args, i));
        if (v == "auto")
            look.colour = ColourMode::Auto;
        else if (v == "normal")
            look.colour = ColourMode::Normal;
        else if (v == "linear")
            look.colour = ColourMode::Linear;
        else
            throw UsageError("--colour must be auto, normal or linear; got '" + v + "'");
    } else if (a == "--working-gamma") {
        const std::string &v = NeedValue(args, i);
        auto g = ToDouble(v);
        if (!g || *g < 0 || *g > 10)
            throw UsageError("--working-gamma must be a number from 0 to 10 (0: the host gives no answer); got '" + v + "'");
        look.workingGamma = static_cast<float>(*g);
    } else {
        return false;
    }
    return true;
}

void CheckTriggers(LookOptions &look) {
    std::sort(look.triggers.begin(), look.triggers.end());
    look.triggers.erase(std::unique(look.triggers.begin(), look.triggers.end()), look.triggers.end());
    for (size_t k = 1; k < look.triggers.size(); ++k)
        if (look.triggers[k] == look.triggers[k - 1] + 1)
            throw UsageError("--trigger: frames " + std::to_string(look.triggers[k - 1]) + " and " +
                             std::to_string(look.triggers[k]) +
                             " are adjacent; a trigger fires when the checkbox turns on, so triggers need a frame "
                             "between them");
}

enum class Command { Render, Timeline, Demo, Bench };

RenderOptions Parse(const std::vector<std::string> &args, Command cmd) {
    RenderOptions o;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (ParseLookOption(args, i, o.look)) continue;
        if (a == "-o" || a == "--output") {
            o.output = NeedValue(args, i);
        } else if (a == "--contact-sheet" && cmd != Command::Timeline) {
            o.contactSheet = NeedValue(args, i);
            if (Lower(o.contactSheet).size() < 4 || Lower(o.contactSheet).substr(Lower(o.contactSheet).size() - 4) != ".png")
                throw UsageError("--contact-sheet writes a PNG file; give a name ending in .png");
        } else if (a == "--frames" || a == "-f") {
            o.frames = ParseFrameRange(NeedValue(args, i));
        } else if (a == "--depth") {
            const std::string &v = NeedValue(args, i);
            if (v == "8")
                o.depth = host::PixelDepth::U8;
            else if (v == "16")
                o.depth = host::PixelDepth::U16;
            else if (v == "32" || v == "float")
                o.depth = host::PixelDepth::F32;
            else
                throw UsageError("--depth must be 8, 16 or 32; got '" + v + "'");
        } else if (a == "--downsample") {
            const std::string &v = NeedValue(args, i);
            if (v != "1" && v != "2" && v != "4") throw UsageError("--downsample must be 1, 2 or 4; got '" + v + "'");
            o.downsample = std::stoi(v);
        } else if (a == "--workers" && cmd != Command::Timeline) {
            o.workers = PositiveInt(a, NeedValue(args, i), 1, 256);
        } else if (a == "--jobs" || a == "-j") {
            if (cmd == Command::Timeline) throw UsageError("timeline renders no pixels; --jobs does not apply");
            o.jobs = PositiveInt(a, NeedValue(args, i), 1, 64);
        } else if (a == "--overwrite" || a == "-y") {
            o.overwrite = true;
        } else if (a == "--fps" || a == "-r") {
            o.fps = NeedValue(args, i);
        } else if (a == "--allow-missing") {
            o.allowMissing = true;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--json" && cmd == Command::Timeline) {
            o.json = true;
        } else if (a == "--size" && cmd == Command::Bench) {
            o.size = ParseSize(NeedValue(args, i));
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            throw UsageError("unknown option " + a + " (see pelko-crt --help)");
        } else {
            positional.push_back(a);
        }
    }
    CheckTriggers(o.look);
    if (cmd == Command::Demo || cmd == Command::Bench) {
        if (!positional.empty())
            throw UsageError(std::string(cmd == Command::Demo ? "demo" : "bench") +
                             " takes no input file; it renders its own clip");
        return o;
    }
    if (positional.empty()) throw UsageError("no input given");
    if (positional.size() > 1) throw UsageError("more than one input given: '" + positional[0] + "' and '" + positional[1] + "'");
    o.input = positional[0];
    if (cmd == Command::Render && o.output.empty()) throw UsageError("no output given: add -o OUTPUT");
    return o;
}

}  // namespace

int ResolvePreset(const std::string &text) {
    const std::string t = Lower(Trim(text));
    if (auto n = ToInt(t)) {
        if (*n >= 1 && *n <= kPresetCount) return static_cast<int>(*n);
        throw UsageError("there is no preset " + t + "; presets are numbered 1 to 16 (see pelko-crt presets)");
    }
    for (int p = 0; p < kPresetCount; ++p) {
        const std::string full = Lower(PresetNames[p]);  // "13 tape"
        const std::string bare = full.substr(full.find(' ') + 1);
        if (t == full || t == bare) return p + 1;
    }
    throw UsageError("unknown preset '" + Trim(text) + "' (see pelko-crt presets)");
}

int ResolveControl(const std::string &keyOrName) {
    const std::string t = Trim(keyOrName);
    if (int r = FindControlByKey(t); r >= 0) return r;
    const std::string l = Lower(t);
    for (int r = 0; r < kControlCount; ++r)
        if (Lower(ControlCatalogue[r].key) == l || Lower(ControlCatalogue[r].name) == l) return r;
    throw UsageError("unknown control '" + t + "' (see pelko-crt params for keys and names)");
}

std::string FormatNumber(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

ControlSetting ParseSetting(const std::string &text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError("--set takes key=value or key=frame:value,frame:value; got '" + text + "'");
    ControlSetting s;
    s.text = text;
    s.row = ResolveControl(text.substr(0, eq));
    const ParamSpec &control = ControlCatalogue[s.row];
    const std::string label = std::string(control.key) + " (\"" + control.name + "\")";
    s.value = ParseKeyed(text.substr(eq + 1), "--set " + std::string(control.key), [&](const std::string &v) {
        const std::string l = Lower(Trim(v));
        if (control.checkbox) {
            if (l == "1" || l == "on" || l == "true" || l == "yes") return 1.0;
            if (l == "0" || l == "off" || l == "false" || l == "no") return 0.0;
            throw UsageError(label + " is a checkbox: give on or off (1 or 0); got '" + Trim(v) + "'");
        }
        auto d = ToDouble(l);
        if (!d) throw UsageError(label + ": '" + Trim(v) + "' is not a number");
        if (*d < control.min || *d > control.max)
            throw UsageError(label + " must be between " + FormatNumber(control.min) + " and " + FormatNumber(control.max) +
                             "; got " + Trim(v));
        return *d;
    });
    return s;
}

FrameRange ParseFrameRange(const std::string &text) {
    const std::string t = Trim(text);
    FrameRange r;
    // A leading minus is a negative number, not a separator.
    const size_t dash = t.find('-', 1);
    if (dash == std::string::npos) {
        r.first = r.last = FrameNumber(t, "--frames");
        return r;
    }
    r.first = FrameNumber(t.substr(0, dash), "--frames");
    const std::string rest = t.substr(dash + 1);
    if (rest.empty()) {
        r.open = true;
        r.last = r.first;
        return r;
    }
    r.last = FrameNumber(rest, "--frames");
    if (r.last < r.first)
        throw UsageError("--frames " + t + ": the last frame comes before the first");
    return r;
}

std::pair<int32_t, int32_t> ParseSize(const std::string &text) {
    const std::string t = Lower(Trim(text));
    const size_t x = t.find('x');
    const auto w = x == std::string::npos ? std::nullopt : ToInt(t.substr(0, x));
    const auto h = x == std::string::npos ? std::nullopt : ToInt(t.substr(x + 1));
    constexpr int64_t kMin = 16, kMax = 8192;
    if (!w || !h || *w < kMin || *h < kMin || *w > kMax || *h > kMax)
        throw UsageError("--size takes WIDTHxHEIGHT, each from " + std::to_string(kMin) + " to " +
                         std::to_string(kMax) + " (e.g. 1920x1080); got '" + Trim(text) + "'");
    return {static_cast<int32_t>(*w), static_cast<int32_t>(*h)};
}

std::vector<int64_t> ParseTriggers(const std::string &text) {
    std::vector<int64_t> frames;
    for (const std::string &part : Split(text, ',')) frames.push_back(FrameNumber(part, "--trigger"));
    if (frames.empty()) throw UsageError("--trigger needs frame numbers, e.g. --trigger 40,120");
    return frames;
}

bool RenderOptionTakesValue(const std::string &option) {
    // Every option above that calls NeedValue.
    static const std::set<std::string> withValue = {
        "--preset", "-p", "--set", "-s", "--morph-to", "--morph", "--trigger", "--colour", "--color",
        "--working-gamma", "-o", "--output", "--contact-sheet", "--frames", "-f", "--depth", "--downsample",
        "--workers", "--jobs", "-j", "--fps", "-r"};
    return withValue.count(option) > 0;
}

RenderOptions ParseRenderArgs(const std::vector<std::string> &args) { return Parse(args, Command::Render); }
RenderOptions ParseTimelineArgs(const std::vector<std::string> &args) { return Parse(args, Command::Timeline); }
RenderOptions ParseDemoArgs(const std::vector<std::string> &args) { return Parse(args, Command::Demo); }
RenderOptions ParseBenchArgs(const std::vector<std::string> &args) { return Parse(args, Command::Bench); }

std::string UsageText() {
    return R"(pelko-crt: renders footage through the Pelko CRT effect, on an emulated host
that loads the real effect module.

Usage:
  pelko-crt render INPUT -o OUTPUT [options]
  pelko-crt demo [-o out/demo.mp4] [--contact-sheet out/demo-sheet.png] [options]
  pelko-crt timeline INPUT [options] [--json] [-o timeline.png]
  pelko-crt presets [PRESET]      the 16 presets (with one: its values)
  pelko-crt params                the effect's 80 host parameters
  pelko-crt about                 the effect's About text and module
  pelko-crt bench [options]       time per frame on this machine (demo frames
                                  100-124 by default, drawn beforehand; look,
                                  --size WxH (default 1280x720), --frames,
                                  --depth, --downsample and --workers apply)
  pelko-crt farm submit INPUT -o OUTPUT --chunks N [options]
                                  render on many machines through Slurm and
                                  join the chunks (pelko-crt farm --help)

INPUT   a video ffmpeg reads, an image sequence (shot.%04d.exr, frame_####.png)
        or a still image (EXR, PNG, TIFF, DPX, JPEG), read at its own depth.
OUTPUT  a video (.mp4 H.264, .mov ProRes 4444, .mkv FFV1, .webm VP9), an image
        sequence (out.%04d.exr, out_####.png) or, for one frame, one image.

Look:
  -p, --preset P          preset by number or name (13, Tape, "13 Tape")
  -s, --set KEY=VALUE     a control by key or display name; keyframes as
                          KEY=FRAME:VALUE,FRAME:VALUE (sliders interpolate)
      --morph-to P        preset the morph blends toward (keyable: 0:3,100:7)
      --morph PCT         morph amount, 0-100 (keyable)
      --trigger F,F,...   fire "Trigger glitch" at these frames
      --colour MODE       auto | normal | linear working space (default auto)
      --working-gamma G   the working-space gamma the host reports (default:
                          1.0 for float images, else 2.2; 0: no answer)
Frames and pixels:
  -f, --frames A-B        frames to render (video: from 0; sequences: their
                          own numbers); A- to the end; default all
      --depth 8|16|32     render depth (default: the input's)
      --downsample 1|2|4  render at full, half or quarter resolution
  -r, --fps RATE          frame rate of sequences and stills (default: the
                          file's own, else 25); 30000/1001 and 29.97 are exact
      --allow-missing     render missing sequence frames as black
Running:
      --workers N         threads for the effect's row bands (default: cores)
  -j, --jobs N            frames rendered at once (default: 2 on 2+ cores)
  -y, --overwrite         replace existing output
      --contact-sheet F   also write a PNG contact sheet of the output
  -q, --quiet             no progress
      --allow-module-mismatch
                          use an effect module of another build than this
                          pelko-crt (refused by default: its renders would
                          not match the timeline); PELKO_MODULE names one
      --json              timeline: JSON on standard output

Exit status: 0 done, 1 failed (nothing incomplete left behind), 2 bad command
line, 130 interrupted.
)";
}

}  // namespace pelko::cli
