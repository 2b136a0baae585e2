#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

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

int PositiveInt(const std::string &opt, const std::string &v, int lo, int hi) {
    auto n = ToInt(v);
    if (!n || *n < lo || *n > hi)
        throw UsageError(opt + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         "; got '" + v + "'");
    return static_cast<int>(*n);
}

enum class Command { Render, Timeline, Demo, Bench };
constexpr unsigned Bit(Command c) { return 1u << static_cast<unsigned>(c); }
constexpr unsigned kRender = Bit(Command::Render), kTimeline = Bit(Command::Timeline), kDemo = Bit(Command::Demo),
                   kBench = Bit(Command::Bench);
constexpr unsigned kEvery = kRender | kTimeline | kDemo | kBench;

enum class Group { None, Look, Frames, Running };

// One row per option: its names, what it accepts, where, its help and what
// it does with its value. The parser, the help text and the list of options
// that read a value are all made from this table.
struct OptionRow {
    const char *names;  // "-p,--preset": the short form first, as the help shows it
    const char *value;  // the value's name in the help; null for a flag
    unsigned commands;  // the commands that know it; 0: read by main for every command
    Group group;
    const char *help;  // lines of help; null: shown in the usage lines instead
    void (*apply)(RenderOptions &o, const std::string &value, const std::string &typed, Command cmd);
};

const std::vector<OptionRow> &Table() {
    static const std::vector<OptionRow> rows = {
        {"-p,--preset", "P", kEvery, Group::Look, "preset by number or name (13, Tape, \"13 Tape\")",
         [](RenderOptions &o, const std::string &v, const std::string &, Command) { o.look.preset = ResolvePreset(v); }},
        {"-s,--set", "KEY=VALUE", kEvery, Group::Look,
         "a control by key or display name; keyframes as\nKEY=FRAME:VALUE,FRAME:VALUE (sliders interpolate)",
         [](RenderOptions &o, const std::string &v, const std::string &, Command) { o.look.settings.push_back(ParseSetting(v)); }},
        {"--morph-to", "P", kEvery, Group::Look, "preset the morph blends toward (keyable: 0:3,100:7)",
         [](RenderOptions &o, const std::string &v, const std::string &, Command) {
             o.look.morphTo = ParseKeyed(v, "--morph-to",
                                         [](const std::string &p) { return static_cast<double>(ResolvePreset(p)); });
         }},
        {"--morph", "PCT", kEvery, Group::Look, "morph amount, 0-100 (keyable)",
         [](RenderOptions &o, const std::string &v, const std::string &, Command) {
             o.look.morph = ParseKeyed(v, "--morph", [](const std::string &p) {
                 std::string t = Trim(p);
                 if (!t.empty() && t.back() == '%') t.pop_back();
                 auto d = ToDouble(t);
                 if (!d || *d < 0 || *d > 100)
                     throw UsageError("--morph must be a percentage from 0 to 100; got '" + p + "'");
                 return *d;
             });
         }},
        {"--trigger", "F,F,...", kEvery, Group::Look, "fire \"Trigger glitch\" at these frames",
         [](RenderOptions &o, const std::string &v, const std::string &, Command) {
             auto t = ParseTriggers(v);
             o.look.triggers.insert(o.look.triggers.end(), t.begin(), t.end());
         }},
        {"--colour,--color", "MODE", kEvery, Group::Look, "auto | normal | linear working space (default auto)",
         [](RenderOptions &o, const std::string &value, const std::string &, Command) {
             const std::string v = Lower(value);
             if (v == "auto")
                 o.look.colour = ColourMode::Auto;
             else if (v == "normal")
                 o.look.colour = ColourMode::Normal;
             else if (v == "linear")
                 o.look.colour = ColourMode::Linear;
             else
                 throw UsageError("--colour must be auto, normal or linear; got '" + v + "'");
         }},
        {"--working-gamma", "G", kEvery, Group::Look,
         "the working-space gamma the host reports (default:\n1.0 for float images, else 2.2; 0: no answer)",
         [](RenderOptions &o, const std::string &v, const std::string &, Command) {
             auto g = ToDouble(v);
             if (!g || *g < 0 || *g > 10)
                 throw UsageError("--working-gamma must be a number from 0 to 10 (0: the host gives no answer); got '" +
                                  v + "'");
             o.look.workingGamma = static_cast<float>(*g);
         }},
        {"-o,--output", "OUTPUT", kEvery, Group::None, nullptr,
         [](RenderOptions &o, const std::string &v, const std::string &, Command) { o.output = v; }},
        {"-f,--frames", "A-B", kEvery, Group::Frames,
         "frames to render (video: from 0; sequences: their\nown numbers); A- to the end; default all",
         [](RenderOptions &o, const std::string &v, const std::string &, Command) { o.frames = ParseFrameRange(v); }},
        {"--depth", "8|16|32", kEvery, Group::Frames, "render depth (default: the input's)",
         [](RenderOptions &o, const std::string &v, const std::string &, Command) {
             if (v == "8")
                 o.depth = host::PixelDepth::U8;
             else if (v == "16")
                 o.depth = host::PixelDepth::U16;
             else if (v == "32" || v == "float")
                 o.depth = host::PixelDepth::F32;
             else
                 throw UsageError("--depth must be 8, 16 or 32; got '" + v + "'");
         }},
        {"--downsample", "1|2|4", kEvery, Group::Frames, "render at full, half or quarter resolution",
         [](RenderOptions &o, const std::string &v, const std::string &, Command) {
             if (v != "1" && v != "2" && v != "4")
                 throw UsageError("--downsample must be 1, 2 or 4; got '" + v + "'");
             o.downsample = v[0] - '0';
         }},
        {"-r,--fps", "RATE", kEvery, Group::Frames,
         "frame rate of sequences and stills (default: the\nfile's own, else 25), and the rate a video of\n"
         "variable rate is conformed to (default: its\nstream's); 30000/1001 and 29.97 are exact",
         [](RenderOptions &o, const std::string &v, const std::string &, Command) { o.fps = v; }},
        {"--allow-missing", nullptr, kEvery, Group::Frames, "render missing sequence frames as black",
         [](RenderOptions &o, const std::string &, const std::string &, Command) { o.allowMissing = true; }},
        {"--strict", nullptr, kEvery, Group::Frames,
         "refuse a damaged input: without it, a transport\nstream's damaged packets (broadcast captures,\n"
         "joined camcorder files) are decoded with\nconcealment, as players show them, and listed",
         [](RenderOptions &o, const std::string &, const std::string &, Command) { o.strict = true; }},
        {"--workers", "N", kRender | kDemo | kBench, Group::Running, "threads for the effect's row bands (default: cores)",
         [](RenderOptions &o, const std::string &v, const std::string &typed, Command) {
             o.workers = PositiveInt(typed, v, 1, 256);
         }},
        {"-j,--jobs", "N", kEvery, Group::Running, "frames rendered at once (default: 2 on 2+ cores)",
         [](RenderOptions &o, const std::string &v, const std::string &typed, Command cmd) {
             if (cmd == Command::Timeline) throw UsageError("timeline renders no pixels; --jobs does not apply");
             o.jobs = PositiveInt(typed, v, 1, 64);
         }},
        {"-y,--overwrite", nullptr, kEvery, Group::Running, "replace existing output",
         [](RenderOptions &o, const std::string &, const std::string &, Command) { o.overwrite = true; }},
        {"--contact-sheet", "F", kRender | kDemo | kBench, Group::Running, "also write a PNG contact sheet of the output",
         [](RenderOptions &o, const std::string &v, const std::string &, Command) {
             const std::string l = Lower(v);
             if (l.size() < 4 || l.substr(l.size() - 4) != ".png")
                 throw UsageError("--contact-sheet writes a PNG file; give a name ending in .png");
             o.contactSheet = v;
         }},
        {"-q,--quiet", nullptr, kEvery, Group::Running, "no progress",
         [](RenderOptions &o, const std::string &, const std::string &, Command) { o.quiet = true; }},
        {"--allow-module-mismatch", nullptr, 0, Group::Running,
         "use an effect module of another build than this\npelko-crt (refused by default: its renders would\nnot "
         "match the timeline); PELKO_MODULE names one",
         nullptr},
        {"--size", "WxH", kBench, Group::Frames, nullptr,  // in the bench usage line
         [](RenderOptions &o, const std::string &v, const std::string &, Command) { o.size = ParseSize(v); }},
        {"--json", nullptr, kTimeline, Group::Running, "timeline: JSON on standard output",
         [](RenderOptions &o, const std::string &, const std::string &, Command) { o.json = true; }},
    };
    return rows;
}

std::vector<std::string> NamesOf(const OptionRow &row) { return Split(row.names, ','); }

bool TakesValue(const std::string &arg, unsigned commands) {
    for (const OptionRow &row : Table())
        if (row.value && (row.commands & commands))
            for (const std::string &n : NamesOf(row))
                if (n == arg) return true;
    return false;
}

// "--json=1": a switch given a value.
bool IsFlagWithValue(const std::string &arg, unsigned commands) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return false;
    for (const OptionRow &row : Table())
        if (!row.value && (row.commands & commands))
            for (const std::string &n : NamesOf(row))
                if (arg.compare(0, eq, n) == 0 && n.size() == eq) return true;
    return false;
}

// One help line per option: "  -p, --preset P" with the text from column 26,
// or from the next line when the names are longer.
std::string OptionHelp(Group group) {
    std::string text;
    for (const OptionRow &row : Table()) {
        if (row.group != group || !row.help) continue;
        const std::vector<std::string> names = NamesOf(row);
        std::string left = names[0].size() == 2 ? "  " + names[0] + ", " + names[1] : "      " + names[0];
        if (row.value) left += std::string(" ") + row.value;
        const std::vector<std::string> lines = Split(row.help, '\n');
        constexpr size_t kColumn = 26;
        if (left.size() + 2 > kColumn) {
            text += left + "\n";
            left.clear();
        }
        for (const std::string &line : lines) {
            left.resize(kColumn, ' ');
            text += left + line + "\n";
            left.clear();
        }
    }
    return text;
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

// CLI11's own refusals (a flag given a value, a value missing inside a
// bundle of short options), in our words.
std::string RefusalText(const CLI::ParseError &e) {
    std::string what = e.what();
    return what + " (see pelko-crt --help)";
}

RenderOptions Parse(const std::vector<std::string> &args, Command cmd) {
    // A value may look like an option ("-o -"); the option before it decides.
    // An option at the end that needs one is named as typed.
    for (size_t i = 0; i < args.size(); ++i) {
        if (TakesValue(args[i], Bit(cmd))) {
            if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
            ++i;
        } else if (args[i] == "--" || IsFlagWithValue(args[i], Bit(cmd))) {
            // "--" ends nothing here, and a switch takes no value.
            throw UsageError("unknown option " + args[i] + " (see pelko-crt --help)");
        }
    }

    RenderOptions o;
    CLI::App app("pelko-crt", "pelko-crt");
    app.set_help_flag();  // main answers --help before any command parses
    app.allow_extras();   // unknown options and the input come back in order
    for (const OptionRow &row : Table()) {
        if (!(row.commands & Bit(cmd))) continue;
        // Each name on its own, so that a message names the option as typed.
        for (const std::string &name : NamesOf(row)) {
            const std::string help = row.help ? row.help : "";
            CLI::Option *option =
                row.value ? app.add_option_function<std::string>(
                                name, [&o, &row, name, cmd](const std::string &v) { row.apply(o, v, name, cmd); }, help)
                          : app.add_flag_callback(name, [&o, &row, name, cmd] { row.apply(o, std::string(), name, cmd); },
                                                  help);
            // Values are checked as they come, so the first wrong one is named.
            option->trigger_on_parse();
        }
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        throw UsageError(RefusalText(e));
    }

    std::vector<std::string> positional;
    for (const std::string &a : app.remaining()) {
        if (!a.empty() && a[0] == '-' && a != "-") throw UsageError("unknown option " + a + " (see pelko-crt --help)");
        positional.push_back(a);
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
    if (const int p = FindPreset(t)) return p;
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

bool RenderOptionTakesValue(const std::string &option) { return TakesValue(option, kEvery); }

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
        Rendered at 16 or 32 bits (a source of more than 8 bits, or --depth),
        .mp4 is HEVC Main 10 and .webm VP9 profile 2, both 10-bit 4:2:0.
        Videos keep the input's colour tags and pixel aspect ratio; a video
        of variable frame rate is conformed to one rate (see --fps).

Look:
)" + OptionHelp(Group::Look) + "Frames and pixels:\n" + OptionHelp(Group::Frames) + "Running:\n" +
           OptionHelp(Group::Running) + R"(
Exit status: 0 done, 1 failed (nothing incomplete left behind), 2 bad command
line, 130 interrupted.
)";
}

}  // namespace pelko::cli
