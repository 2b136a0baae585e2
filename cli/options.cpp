/*
 * Turns the command words of render, timeline, demo and bench into a checked RenderOptions, and
 * prints the help from the same declarations. DeclareAll is the one table of options; Declare puts
 * its rows on a CLI11 app, filtered by a bit mask of commands, with callbacks that share a
 * RenderOptionState. That state decides whether a value is applied to a RenderOptions at once or
 * kept as typed words for a caller that passes them on. A command's parse runs in a fixed order:
 * AddRenderOptions, CheckRenderWords, ParseWords, then FinishRenderOptions, which settles what can
 * only be judged once all words are read. Wrong input is reported by throwing UsageError.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include <CLI/CLI.hpp>

#include "controls/catalogue.h"
#include "error.h"

namespace pelko::cli {
namespace {

// Folds one byte at a time, so a multi-byte UTF-8 letter is not folded. The lambda takes unsigned
// char because std::tolower is undefined for the negative values that high bytes have where char
// is signed.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Narrows the half-open range [a, b) from both ends; text of nothing but spaces ends with a == b
// and gives "".
std::string Trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Keeps empty parts, so callers can refuse them: "3,,5" gives "3", "", "5". Empty text gives no
// parts at all, not one empty part.
std::vector<std::string> Split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) parts.push_back(cur);
    // getline reports no part after a final separator, so "3," would read like "3"; adding the
    // empty part lets the trailing comma be refused.
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

// The whole trimmed text must be one finite number. from_chars ignores the locale, so the decimal
// sign is a point everywhere; it takes no leading plus, and p stops short of the end for "1.5x".
// It does read "inf" and "nan", which the isfinite test turns away.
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

// `what` is the option the message starts with. Negative numbers pass, since a sequence may be
// numbered below zero.
int64_t FrameNumber(const std::string &text, const std::string &what) {
    auto f = ToInt(text);
    if (!f) throw UsageError(what + ": '" + text + "' is not a frame number");
    return *f;
}

// "v" or "f:v,f:v,..." with values read by parseValue (which throws).
ControlValue ParseKeyed(const std::string &text, const std::string &what,
                        const std::function<double(const std::string &)> &parseValue) {
    ControlValue cv;
    // Without a colon the text is one constant: a single key at frame 0, with the keyed mark left
    // unset. A reader must look at the mark to tell "0.5" from "0:0.5", since both give the same
    // key list.
    if (text.find(':') == std::string::npos) {
        cv.keys.push_back({0, parseValue(text)});
        return cv;
    }
    cv.keyed = true;
    // Refusing a repeated frame leaves the frames distinct, so the sort below has just one
    // possible order. An empty part, as in "0:1,", has no colon and is refused too.
    std::set<int64_t> seen;
    for (const std::string &part : Split(text, ',')) {
        const size_t colon = part.find(':');
        if (colon == std::string::npos)
            throw UsageError(what + ": '" + part + "' is not frame:value (keys are written 0:0.2,48:1)");
        const int64_t frame = FrameNumber(part.substr(0, colon), what);
        if (!seen.insert(frame).second) throw UsageError(what + ": frame " + std::to_string(frame) + " is keyed twice");
        // Only the first colon splits the part; the rest goes to parseValue whole, which throws
        // for a value it does not take.
        cv.keys.push_back({frame, parseValue(part.substr(colon + 1))});
    }
    // Keys may be typed in any order but are handed on ascending: "48:1,0:0.2" becomes {0, 0.2},
    // {48, 1}.
    std::sort(cv.keys.begin(), cv.keys.end(), [](const auto &a, const auto &b) { return a.frame < b.frame; });
    return cv;
}

// Both bounds are allowed. They are ints, so a number that passes the check fits the cast. `opt`
// is the name as typed, so the message says -j when the user wrote -j.
int PositiveInt(const std::string &opt, const std::string &v, int lo, int hi) {
    auto n = ToInt(v);
    if (!n || *n < lo || *n > hi)
        throw UsageError(opt + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         "; got '" + v + "'");
    return static_cast<int>(*n);
}

// One bit per command. kElsewhere below takes bit 8, so the enum's values must stay under 8 to
// keep clear of it.
constexpr unsigned Bit(OptionsFor c) { return 1u << static_cast<unsigned>(c); }
constexpr unsigned kRender = Bit(OptionsFor::Render), kTimeline = Bit(OptionsFor::Timeline), kDemo = Bit(OptionsFor::Demo),
                   kBench = Bit(OptionsFor::Bench);
// Leaves kElsewhere out, so an option declared only there never reaches a command's own parser.
constexpr unsigned kEvery = kRender | kTimeline | kDemo | kBench;
// Options no command parses itself, declared for the help and the farm.
constexpr unsigned kElsewhere = 1u << 8;

// The help's sections, as CLI11 groups. Options of the last group are left
// out of the help: shown in the usage lines, or the short name of one shown.
// (An option of no group would go nameless in CLI11's own messages.)
constexpr const char *kLook = "Look";
constexpr const char *kFrames = "Frames and pixels";
constexpr const char *kRunning = "Running";
constexpr const char *kHidden = "Not in the help";

}  // namespace

// What the options' callbacks share, alive as long as the app holds them.
struct RenderOptionState {
    // A plain pointer that Flush follows, so the app must still exist whenever words are
    // collected.
    CLI::App *app = nullptr;
    RenderOptions *options = nullptr;  // bound: values applied here
    bool keepWords = false;            // or kept as typed
    // With keepWords, option names, their values and the words the app did not know, in the order
    // they were typed.
    std::vector<std::string> words;
    size_t flushed = 0;  // of the app's unknown words, how many are in words already

    // Copies over the unknown words that came in since the last call. It runs before each option
    // is recorded, which keeps the order: for "a.mov -p 13 b.mov" the callback of -p first takes
    // "a.mov", then adds "-p" and "13", and a final call takes "b.mov". Counting from `flushed`
    // relies on the app only appending to its unknown words during a parse, and makes a repeated
    // call harmless.
    void Flush() {
        const std::vector<std::string> rest = app->remaining();
        words.insert(words.end(), rest.begin() + static_cast<std::ptrdiff_t>(flushed), rest.end());
        flushed = rest.size();
    }
};

namespace {

// Declares render's options on a CLI11 app, either bound to a RenderOptions
// (each value checked as it comes, so the first wrong one is named) or kept
// as the words typed. Each name is an option of its own, so that a message
// names the option as typed.
class Declare {
public:
    using Apply = std::function<void(RenderOptions &, const std::string &value, const std::string &typed)>;

    // `known` is a mask of commands; an option is declared when its own mask shares a bit with it.
    Declare(CLI::App &app, unsigned known, std::shared_ptr<RenderOptionState> state)
        : app_(app), known_(known), state_(std::move(state)) {}

    // `names` is a comma-separated list of spellings, short name first; OptionHelp and the choice
    // of the shown name depend on that order.
    void Value(const char *names, const char *valueName, unsigned commands, const char *group, const char *help,
               Apply apply) {
        Add(names, valueName, commands, group, help, std::move(apply));
    }
    // The null value name is what makes Add declare a switch; its callback then gets an empty
    // value.
    void Flag(const char *names, unsigned commands, const char *group, const char *help, Apply apply) {
        Add(names, nullptr, commands, group, help, std::move(apply));
    }

private:
    // Makes a separate CLI11 option of each spelling, all with the same description and the same
    // action. Only one spelling goes into the visible group.
    void Add(const char *names, const char *valueName, unsigned commands, const char *group, const char *help,
             Apply apply) {
        if (!(commands & known_)) return;
        const std::vector<std::string> list = Split(names, ',');
        for (size_t k = 0; k < list.size(); ++k) {
            const std::string name = list[k];
            if (app_.get_option_no_throw(name)) continue;  // the app reads it itself (the farm's -o)
            // The first long name carries the help; a short one beside it
            // and a second spelling stay out.
            const bool shown = help && name.rfind("--", 0) == 0 && (k == 0 || list[k - 1].rfind("--", 0) != 0);
            // The callback outlives this Declare, which is a local of its callers, so it holds
            // copies of the action and name and a share of the state rather than `this`. When the
            // state neither keeps words nor has options, as in the apps built for the help, it
            // does nothing.
            auto take = [state = state_, apply, name](const std::string &value, bool hasValue) {
                // For "-p,--preset" the long name follows a short one and is shown; for
                // "--colour,--color" the first is shown and the second is hidden because a long
                // name stands before it. A null help hides every spelling.
                if (state->keepWords) {
                    state->Flush();
                    state->words.push_back(name);
                    if (hasValue) state->words.push_back(value);
                } else if (apply && state->options) {
                    apply(*state->options, value, name);
                }
            };
            // A null help is passed as "" because a std::string must not be built from a null
            // pointer.
            CLI::Option *option =
                valueName ? app_.add_option_function<std::string>(name, [take](const std::string &v) { take(v, true); },
                                                                  help ? help : "")
                          : app_.add_flag_callback(name, [take] { take(std::string(), false); }, help ? help : "");
            // The value's name is the help's; CLI11's messages keep calling it TEXT.
            if (valueName) option->option_text(valueName);
            option->group(shown ? group : kHidden);
            // CLI11 would otherwise run the callbacks after the whole line is read. Running each
            // as its option is met gives the first wrong value the message, calls a repeated
            // option once per use, and lets Flush see just the words typed before it.
            option->trigger_on_parse();
        }
    }

    CLI::App &app_;
    unsigned known_;
    std::shared_ptr<RenderOptionState> state_;
};

// The order of these calls is the order of the help lines. `which` matters only to --jobs; the
// masks choose the options for a command.
void DeclareAll(Declare &d, OptionsFor which) {
    d.Value("-p,--preset", "P", kEvery, kLook, "preset by number or name (13, Tape, \"13 Tape\")",
            [](RenderOptions &o, const std::string &v, const std::string &) { o.look.preset = ResolvePreset(v); });
    // Each use adds a setting, where a second --preset replaces the first.
    d.Value("-s,--set", "KEY=VALUE", kEvery, kLook,
            "a control by key or display name; keyframes as\nKEY=FRAME:VALUE,FRAME:VALUE (sliders interpolate)",
            [](RenderOptions &o, const std::string &v, const std::string &) { o.look.settings.push_back(ParseSetting(v)); });
    // The keys hold doubles, so the preset number is stored as one: "0:3,100:7" becomes {0, 3.0},
    // {100, 7.0}. Each value goes through ResolvePreset, so names work as well as numbers.
    d.Value("--morph-to", "P", kEvery, kLook, "preset the morph blends toward (keyable: 0:3,100:7)",
            [](RenderOptions &o, const std::string &v, const std::string &) {
                o.look.morphTo = ParseKeyed(v, "--morph-to",
                                            [](const std::string &p) { return static_cast<double>(ResolvePreset(p)); });
            });
    d.Value("--morph", "PCT", kEvery, kLook, "morph amount, 0-100 (keyable)",
            [](RenderOptions &o, const std::string &v, const std::string &) {
                o.look.morph = ParseKeyed(v, "--morph", [](const std::string &p) {
                    std::string t = Trim(p);
                    if (!t.empty() && t.back() == '%') t.pop_back();
                    auto n = ToDouble(t);
                    if (!n || *n < 0 || *n > 100)
                        throw UsageError("--morph must be a percentage from 0 to 100; got '" + p + "'");
                    return *n;
                });
            });
    // Several uses add up; sorting and the check for neighbouring frames wait for CheckTriggers,
    // when the list is complete.
    d.Value("--trigger", "F,F,...", kEvery, kLook, "fire \"Trigger glitch\" at these frames",
            [](RenderOptions &o, const std::string &v, const std::string &) {
                auto t = ParseTriggers(v);
                o.look.triggers.insert(o.look.triggers.end(), t.begin(), t.end());
            });
    d.Value("--colour,--color", "MODE", kEvery, kLook, "auto | normal | linear working space (default auto)",
            [](RenderOptions &o, const std::string &value, const std::string &) {
                const std::string v = Lower(value);
                if (v == "auto")
                    o.look.colour = ColourMode::Auto;
                else if (v == "normal")
                    o.look.colour = ColourMode::Normal;
                else if (v == "linear")
                    o.look.colour = ColourMode::Linear;
                else
                    throw UsageError("--colour must be auto, normal or linear; got '" + v + "'");
            });
    d.Value("--working-gamma", "G", kEvery, kLook,
            "the working-space gamma the host reports (default:\n1.0 for float images, else 2.2; 0: no answer)",
            [](RenderOptions &o, const std::string &v, const std::string &) {
                auto g = ToDouble(v);
                if (!g || *g < 0 || *g > 10)
                    throw UsageError("--working-gamma must be a number from 0 to 10 (0: the host gives no answer); got '" +
                                     v + "'");
                o.look.workingGamma = static_cast<float>(*g);
            });
    d.Value("-o,--output", "OUTPUT", kEvery, kHidden, nullptr,
            [](RenderOptions &o, const std::string &v, const std::string &) { o.output = v; });
    d.Value("-f,--frames", "A-B", kEvery, kFrames,
            "frames to render (video: from 0; sequences: their\nown numbers); A- to the end; default all",
            [](RenderOptions &o, const std::string &v, const std::string &) { o.frames = ParseFrameRange(v); });
    d.Value("--depth", "8|16|32", kEvery, kFrames, "render depth (default: the input's)",
            [](RenderOptions &o, const std::string &v, const std::string &) {
                // Compared exactly as typed, unlike --colour, so "Float" is refused while "float"
                // is another way to write 32.
                if (v == "8")
                    o.depth = host::PixelDepth::U8;
                else if (v == "16")
                    o.depth = host::PixelDepth::U16;
                else if (v == "32" || v == "float")
                    o.depth = host::PixelDepth::F32;
                else
                    throw UsageError("--depth must be 8, 16 or 32; got '" + v + "'");
            });
    d.Value("--downsample", "1|2|4", kEvery, kFrames, "render at full, half or quarter resolution",
            [](RenderOptions &o, const std::string &v, const std::string &) {
                if (v != "1" && v != "2" && v != "4")
                    throw UsageError("--downsample must be 1, 2 or 4; got '" + v + "'");
                // The test above leaves one digit, so subtracting '0' gives the factor itself: "4"
                // becomes 4.
                o.downsample = v[0] - '0';
            });
    // The rate is stored as text and not checked in this callback.
    d.Value("-r,--fps", "RATE", kEvery, kFrames,
            "frame rate of sequences and stills (default: the\nfile's own, else 25), and the rate a video of\n"
            "variable rate is conformed to (default: its\nstream's); 30000/1001 and 29.97 are exact",
            [](RenderOptions &o, const std::string &v, const std::string &) { o.fps = v; });
    d.Flag("--allow-missing", kEvery, kFrames, "render missing sequence frames as black",
           [](RenderOptions &o, const std::string &, const std::string &) { o.allowMissing = true; });
    d.Flag("--strict", kEvery, kFrames,
           "refuse a damaged input: without it, a transport\nstream's damaged packets (broadcast captures,\n"
           "joined camcorder files) are decoded with\nconcealment, as players show them, and listed",
           [](RenderOptions &o, const std::string &, const std::string &) { o.strict = true; });
    // Timeline is missing from the mask, so there --workers ends up among the unknown options.
    // --jobs is declared for timeline as well, only to be refused with a reason.
    d.Value("--workers", "N", kRender | kDemo | kBench, kRunning, "threads for the effect's row bands (default: cores)",
            [](RenderOptions &o, const std::string &v, const std::string &typed) { o.workers = PositiveInt(typed, v, 1, 256); });
    d.Value("-j,--jobs", "N", kEvery, kRunning, "frames rendered at once (default: 2 on 2+ cores)",
            [which](RenderOptions &o, const std::string &v, const std::string &typed) {
                if (which == OptionsFor::Timeline) throw UsageError("timeline renders no pixels; --jobs does not apply");
                o.jobs = PositiveInt(typed, v, 1, 64);
            });
    d.Flag("-y,--overwrite", kEvery, kRunning, "replace existing output",
           [](RenderOptions &o, const std::string &, const std::string &) { o.overwrite = true; });
    d.Value("--contact-sheet", "F", kRender | kDemo | kBench, kRunning, "also write a PNG contact sheet of the output",
            [](RenderOptions &o, const std::string &v, const std::string &) {
                const std::string l = Lower(v);
                // The length is tested first because size() - 4 would wrap around for a shorter
                // name. Only the copy is in lower case: "Sheet.PNG" passes and is stored as typed.
                if (l.size() < 4 || l.substr(l.size() - 4) != ".png")
                    throw UsageError("--contact-sheet writes a PNG file; give a name ending in .png");
                o.contactSheet = v;
            });
    d.Flag("-q,--quiet", kEvery, kRunning, "no progress",
           [](RenderOptions &o, const std::string &, const std::string &) { o.quiet = true; });
    // Read by every command before its options (see CommandLine); declared
    // here for the help only.
    d.Flag("--allow-module-mismatch", kElsewhere, kRunning,
           "use an effect module of another build than this\npelko-crt (refused by default: its renders would\nnot "
           "match the timeline); PELKO_MODULE names one",
           nullptr);
    d.Value("--size", "WxH", kBench, kHidden, nullptr,  // in the bench usage line
            [](RenderOptions &o, const std::string &v, const std::string &) { o.size = ParseSize(v); });
    d.Flag("--json", kTimeline, kRunning, "timeline: JSON on standard output",
           [](RenderOptions &o, const std::string &, const std::string &) { o.json = true; });
}

// Every option of every command, for the help and for the farm.
constexpr unsigned kHelpOnly = kEvery | kElsewhere;

// Passing Render only picks the --jobs callback that does not refuse; the mask is what brings in
// the options of all commands.
void DeclareEvery(CLI::App &app, std::shared_ptr<RenderOptionState> state) {
    Declare d(app, kHelpOnly, std::move(state));
    DeclareAll(d, OptionsFor::Render);
}

// One help line per option of a group: "  -p, --preset P" with the text from
// column 26, or from the next line when the names are longer.
std::string OptionHelp(const CLI::App &app, const std::string &group) {
    std::string text;
    const std::vector<const CLI::Option *> options = app.get_options();
    for (const CLI::Option *option : options) {
        // Options CLI11 adds itself, such as its help switch, carry a group of their own and so do
        // not match a section.
        if (option->get_group() != group || group == kHidden) continue;
        // The short name beside it: declared just before, with the same help.
        std::string shortName;
        // The short name is found by its equal description alone, so two options must not share a
        // help text: the last match would win. Options with a null help have an empty description
        // and match no visible one.
        for (const CLI::Option *alias : options)
            if (alias->get_group() == kHidden && !alias->get_snames().empty() &&
                alias->get_description() == option->get_description())
                shortName = "-" + alias->get_snames().front();
        // A visible option has a long name, because Add shows only names that start with "--";
        // front() relies on that.
        const std::string longName = "--" + option->get_lnames().front();
        std::string left = shortName.empty() ? "      " + longName : "  " + shortName + ", " + longName;
        // A switch expects no items and gets no value name.
        if (option->get_items_expected_max() > 0) left += " " + option->get_option_text();
        constexpr size_t kColumn = 26;
        // The added 2 keeps at least two spaces before the text. "      --working-gamma G" is 23
        // long and shares its line with the text; "      --allow-module-mismatch" is 29 long and
        // gets a line to itself.
        if (left.size() + 2 > kColumn) {
            text += left + "\n";
            left.clear();
        }
        for (const std::string &line : Split(option->get_description(), '\n')) {
            // Pads the names on the first line; `left` is empty after that, so later lines are
            // indented by 26 spaces.
            left.resize(kColumn, ' ');
            text += left + line + "\n";
            left.clear();
        }
    }
    return text;
}

// The word has to be a name in full, dashes included. "-p13", "--preset=13" and an input path all
// give null.
const CLI::Option *FindOption(const CLI::App &app, const std::string &name) {
    for (const CLI::Option *option : app.get_options())
        if (option->check_name(name)) return option;
    return nullptr;
}

// Sorting and removing repeats first lets one pass over neighbours find any adjacent pair:
// "42,40,40" becomes 40, 42 and passes, while "40,41" throws. As the earlier frame is then
// strictly smaller, adding 1 to it cannot overflow. An empty list passes.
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

RenderOptions Parse(const std::vector<std::string> &args, OptionsFor which) {
    // Declared before the app, whose callbacks point to it, so it is destroyed after them.
    RenderOptions o;
    CLI::App app("pelko-crt", "pelko-crt");
    // Called without arguments it removes CLI11's own help switch, so --help here counts as an
    // unknown option.
    app.set_help_flag();
    AddRenderOptions(app, o, which);
    // Has to come after the options are declared, since it looks them up, and before CLI11 gets
    // the words, since CLI11 would accept the forms it refuses.
    CheckRenderWords(app, args);
    ParseWords(app, args);
    FinishRenderOptions(o, app.remaining(), which);
    return o;
}

}  // namespace

int ResolvePreset(const std::string &text) {
    const std::string t = Lower(Trim(text));
    // A number is never tried as a name, so "17" is reported as out of range. "13 Tape" is not a
    // whole number, as reading stops at the space, and goes on to FindPreset.
    if (auto n = ToInt(t)) {
        if (*n >= 1 && *n <= kPresetCount) return static_cast<int>(*n);
        throw UsageError("there is no preset " + t + "; presets are numbered 1 to 16 (see pelko-crt presets)");
    }
    // Zero means no match, which works because presets count from 1.
    if (const int p = FindPreset(t)) return p;
    throw UsageError("unknown preset '" + Trim(text) + "' (see pelko-crt presets)");
}

// Gives the control's row in ControlCatalogue. An exact key is tried first; then keys and display
// names are compared without regard to case, and the lowest matching row wins.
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
    // The first "=" splits the text; at position 0 the key would be empty.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError("--set takes key=value or key=frame:value,frame:value; got '" + text + "'");
    ControlSetting s;
    s.text = text;
    s.row = ResolveControl(text.substr(0, eq));
    const ParamSpec &control = ControlCatalogue[s.row];
    const std::string label = std::string(control.key) + " (\"" + control.name + "\")";
    // The callback checks each keyframe on its own, so one bad value in a list refuses the whole
    // setting. It captures by reference, which is fine because ParseKeyed calls it only before
    // returning.
    s.value = ParseKeyed(text.substr(eq + 1), "--set " + std::string(control.key), [&](const std::string &v) {
        const std::string l = Lower(Trim(v));
        // The words become 1.0 and 0.0, so a keyed checkbox looks like a keyed slider:
        // "0:on,10:off" gives {0, 1}, {10, 0}.
        if (control.checkbox) {
            if (l == "1" || l == "on" || l == "true" || l == "yes") return 1.0;
            if (l == "0" || l == "off" || l == "false" || l == "no") return 0.0;
            throw UsageError(label + " is a checkbox: give on or off (1 or 0); got '" + Trim(v) + "'");
        }
        auto d = ToDouble(l);
        if (!d) throw UsageError(label + ": '" + Trim(v) + "' is not a number");
        // Both limits are allowed values.
        if (*d < control.min || *d > control.max)
            throw UsageError(label + " must be between " + FormatNumber(control.min) + " and " + FormatNumber(control.max) +
                             "; got " + Trim(v));
        return *d;
    });
    return s;
}

// Takes "7", "10-20" and "10-". The search for the separator starts at the second character: "-5"
// is the single frame -5, and "-5--2" splits at its second minus into -5 and -2.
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
        // `last` is only a filler here, so a reader must look at `open` before using it or
        // counting frames.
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
    // Without an "x" both sides stay empty and the one check below reports it. With two, as in
    // "16x16x16", the height is "16x16" and fails as a number. ToInt trims, so "1920 x 1080" is
    // accepted.
    const auto w = x == std::string::npos ? std::nullopt : ToInt(t.substr(0, x));
    const auto h = x == std::string::npos ? std::nullopt : ToInt(t.substr(x + 1));
    constexpr int64_t kMin = 16, kMax = 8192;
    if (!w || !h || *w < kMin || *h < kMin || *w > kMax || *h > kMax)
        throw UsageError("--size takes WIDTHxHEIGHT, each from " + std::to_string(kMin) + " to " +
                         std::to_string(kMax) + " (e.g. 1920x1080); got '" + Trim(text) + "'");
    // The upper bound of 8192 has been checked, so the casts lose nothing.
    return {static_cast<int32_t>(*w), static_cast<int32_t>(*h)};
}

// Empty text yields no parts and is caught by the check after the loop; an empty part, as in
// "40,,120", is caught by FrameNumber.
std::vector<int64_t> ParseTriggers(const std::string &text) {
    std::vector<int64_t> frames;
    for (const std::string &part : Split(text, ',')) frames.push_back(FrameNumber(part, "--trigger"));
    if (frames.empty()) throw UsageError("--trigger needs frame numbers, e.g. --trigger 40,120");
    return frames;
}

// The callbacks keep pointers to both `app` and `o`, so both must outlive the parse. Options the
// caller wants to read itself must be declared before this call, as names already on the app are
// skipped.
void AddRenderOptions(CLI::App &app, RenderOptions &o, OptionsFor which) {
    app.allow_extras();  // the input, and words no command knows: see FinishRenderOptions
    // No owner is kept here: the callbacks' shares keep the state alive for as long as the app
    // holds them.
    auto state = std::make_shared<RenderOptionState>();
    state->app = &app;
    state->options = &o;
    Declare d(app, Bit(which), state);
    DeclareAll(d, which);
}

// No RenderOptions is bound, so values are recorded without being checked. As with
// AddRenderOptions, the app's own options must be declared first, and the app must live until
// words() has been read.
RenderOptionWords::RenderOptionWords(CLI::App &app) : state_(std::make_shared<RenderOptionState>()) {
    app.allow_extras();
    state_->app = &app;
    state_->keepWords = true;
    DeclareEvery(app, state_);
}

// To be called after the parse: the flush picks up the words typed after the last option. The
// method can be const because the state it changes lies behind the pointer.
std::vector<std::string> RenderOptionWords::words() const {
    state_->Flush();
    return state_->words;
}

void CheckRenderWords(const CLI::App &app, const std::vector<std::string> &args) {
    // CLI11 reads "--" as the end of the options and "--json=1" as a switch
    // set to 1: both are refused. A value may look like an option ("-o -"):
    // the option before it decides. An option at the end that needs a value
    // is named as typed before anything else is checked.
    for (size_t i = 0; i < args.size(); ++i) {
        // An option that takes a value swallows the next word whatever it looks like, so in "-o
        // --" the dashes are a file name and not refused.
        const CLI::Option *option = FindOption(app, args[i]);
        if (option && option->get_items_expected_max() > 0) {
            if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
            ++i;
            continue;
        }
        // Only the part before "=" is looked up. "--json=1" finds a switch and is refused;
        // "--preset=13" finds an option that takes a value and is left to CLI11.
        const size_t eq = args[i].find('=');
        const CLI::Option *flag = eq == std::string::npos ? nullptr : FindOption(app, args[i].substr(0, eq));
        if (args[i] == "--" || (flag && flag->get_items_expected_max() == 0))
            throw UsageError("unknown option " + args[i] + " (see pelko-crt --help)");
    }
}

void ParseWords(CLI::App &app, const std::vector<std::string> &args) {
    // CLI11's parse for a vector takes words from the back, so it needs them in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // The option callbacks run inside this call, so their own UsageErrors come out of it as
        // well.
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch &e) {
        // Only the last word can lack its value; an option is named as typed.
        const std::string &last = args.back();
        // True for a long name without "=" or a dash with one letter, where the word itself is the
        // option's name. For a bundle such as "-qo" it is false, and CLI11's message names the
        // option instead.
        const bool oneOption = last.rfind("--", 0) == 0 ? last.find('=') == std::string::npos
                                                        : last.size() == 2 && last[0] == '-';
        if (oneOption) throw UsageError(last + " needs a value");
        throw UsageError(std::string(e.what()) + " (see pelko-crt --help)");
    } catch (const CLI::ParseError &e) {
        // CLI11's own refusals (a value missing inside a bundle of short
        // options), in our words.
        throw UsageError(std::string(e.what()) + " (see pelko-crt --help)");
    }
}

// `rest` is what CLI11 did not know. Unknown options are reported before a missing or second
// input, since a mistyped option often leaves its value behind as an extra word.
void FinishRenderOptions(RenderOptions &o, const std::vector<std::string> &rest, OptionsFor which) {
    std::vector<std::string> positional;
    for (const std::string &a : rest) {
        // A lone "-" counts as an input, not as an option.
        if (!a.empty() && a[0] == '-' && a != "-") throw UsageError("unknown option " + a + " (see pelko-crt --help)");
        positional.push_back(a);
    }
    // Done here because --trigger may be given several times, and frames from separate uses can be
    // adjacent.
    CheckTriggers(o.look);
    // These two return before the input and output checks, so `output` may still be empty for
    // them.
    if (which == OptionsFor::Demo || which == OptionsFor::Bench) {
        if (!positional.empty())
            throw UsageError(std::string(which == OptionsFor::Demo ? "demo" : "bench") +
                             " takes no input file; it renders its own clip");
        return;
    }
    if (positional.empty()) throw UsageError("no input given");
    if (positional.size() > 1) throw UsageError("more than one input given: '" + positional[0] + "' and '" + positional[1] + "'");
    o.input = positional[0];
    // Timeline may go without an output; only render needs one.
    if (which == OptionsFor::Render && o.output.empty()) throw UsageError("no output given: add -o OUTPUT");
}

// Asks a throwaway app that never parses anything. False covers both a switch and a name that is
// not an option, so the answer does not tell them apart.
bool RenderOptionTakesValue(const std::string &option) {
    CLI::App app;
    DeclareEvery(app, std::make_shared<RenderOptionState>());
    const CLI::Option *found = FindOption(app, option);
    return found && found->get_items_expected_max() > 0;
}

RenderOptions ParseRenderArgs(const std::vector<std::string> &args) { return Parse(args, OptionsFor::Render); }
RenderOptions ParseTimelineArgs(const std::vector<std::string> &args) { return Parse(args, OptionsFor::Timeline); }
RenderOptions ParseDemoArgs(const std::vector<std::string> &args) { return Parse(args, OptionsFor::Demo); }
RenderOptions ParseBenchArgs(const std::vector<std::string> &args) { return Parse(args, OptionsFor::Bench); }

// The option lists come from the declarations, while the text around them, with its counts and
// defaults, is fixed and has to be changed by hand.
std::string UsageText() {
    CLI::App help;
    DeclareEvery(help, std::make_shared<RenderOptionState>());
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
)" + OptionHelp(help, kLook) + "Frames and pixels:\n" + OptionHelp(help, kFrames) + "Running:\n" +
           OptionHelp(help, kRunning) + R"(
Exit status: 0 done, 1 failed (nothing incomplete left behind), 2 bad command
line, 130 interrupted.
)";
}

}  // namespace pelko::cli
