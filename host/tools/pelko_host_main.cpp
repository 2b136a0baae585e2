// pelko-host: loads an effect module the way a host does and drives it
// through the emulated host on generated frames. The same source builds for
// Linux and for Windows, so the two builds of the module can be compared
// bit for bit: `describe` lists everything the module tells a host, `render`
// renders frames of a fixed test clip; both can check their result against
// a reference written by the other platform and exit non-zero on any
// difference.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include <CLI/CLI.hpp>

#include "host/frame_source.h"
#include "host/host.h"
#include "host/image.h"
#include "host/module.h"
#include "host/renderer.h"

namespace fs = std::filesystem;
using namespace pelko::host;

namespace {

// A wrong command line (exit 2) or a failed check or load (exit 1).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Has no handler of its own in main: it ends in the one for std::exception, which prints the
// message without the usage text a UsageError gets.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr const char *kUsage =
    "usage: pelko-host describe MODULE [--expect FILE]\n"
    "       pelko-host render MODULE [--size WxH] [--depth 8|16|32] [--preset N] [--frames A-B]\n"
    "                  [--downsample 1|2|4] [--working-gamma G] [--workers N]\n"
    "                  [--out PATTERN | --compare PATTERN] [--time]\n"
    "       pelko-host frames [--size WxH] [--frames A-B] --out PATTERN\n"
    "--frames takes a list of frames and ranges of the 48-frame test clip (2,14-16,30).\n"
    "MODULE is the effect module or its folder. PATTERN names one file per frame, the frame\n"
    "number in place of its run of '#'; its extension chooses the format: .raw (the host's\n"
    "ARGB rows at the render depth), .ppm (8 or 16 bits) or .pfm (32 bits).\n";

// ---- the test clip -----------------------------------------------------------

// Shots of the clip, each starting with a hard cut; the last runs on.
constexpr int64_t kShots[] = {0, 14, 26, 34};
// One past the last frame --frames accepts, so the last shot runs from 34 to 47 and its t from 0
// to 13.
constexpr int64_t kClipFrames = 48;

// A level on the host's 16-bit scale (0..32768) from a fraction num/den.
int32_t Level(int64_t num, int64_t den) { return static_cast<int32_t>(std::clamp<int64_t>(num * 32768 / den, 0, 32768)); }

// Levels on the 0..32768 scale of Level. Full level is 32768, which fits an unsigned 16-bit value
// but not a signed one.
struct Rgb {
    int32_t r, g, b;
};

// Frame index of the clip at pixel (x, y) of a w x h frame, in integer
// arithmetic only: every platform produces the same levels.
Rgb ClipPixel(int64_t index, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Picks the last shot that starts at or before index, which relies on kShots ascending: index
    // 20 gives shot 1, and t is then 20 - 14 = 6.
    int shot = 0;
    for (int s = 0; s < 4; ++s)
        if (index >= kShots[s]) shot = s;
    const int64_t t = index - kShots[shot];
    switch (shot) {
    case 0: {  // colour bars panning left, a white box moving right and down
        static const Rgb bars[7] = {{24576, 24576, 24576}, {24576, 24576, 0}, {0, 24576, 24576}, {0, 24576, 0},
                                    {24576, 0, 24576},     {24576, 0, 0},     {0, 0, 24576}};
        // The bars move w/40 pixels a frame and wrap at the right edge. At w = 320 and t = 5 the
        // shift is 40, so x = 300 becomes 340 % 320 = 20 and lands in bar 0.
        const int64_t u = (static_cast<int64_t>(x) + t * w / 40) % w;
        Rgb p = bars[std::min<int64_t>(6, u * 7 / w)];
        // The box stays inside the frame for the whole shot. At 320x180 it starts at (40, 30) with
        // a side of 45, and at t = 13 it stands at (213, 88).
        const int64_t bx = w / 8 + t * w / 24, by = h / 6 + t * h / 40, side = h / 4;
        if (x >= bx && x < bx + side && y >= by && y < by + side) p = {32768, 32768, 32768};
        return p;
    }
    case 1: {  // a diagonal gradient under a scrolling checkerboard
        // The floor of 4 keeps the squares visible, and the divisor above zero, in small frames: h
        // = 16 would give 1, while h = 180 gives 20.
        const int64_t cell = std::max(4, h / 9);
        // Adding t to the coordinates scrolls the board 3 pixels left and 1 pixel up per frame;
        // the parity of column plus row chooses the colour.
        const bool on = (((x + t * 3) / cell) + ((y + t) / cell)) % 2 == 0;
        // x + y is at most w + h - 2, so g stays below 32768 and the differences taken from 32768
        // below stay positive.
        const int32_t g = Level(x + y, w + h);
        return on ? Rgb{g, 32768 - g, 16384} : Rgb{g / 3, g / 2, 32768 - g};
    }
    case 2: {  // nearly black with a dim disc drifting: dark frames
        const int64_t cx = w / 4 + t * w / 30, cy = h / 2, r = h / 4;
        // Squared distances are compared, so no square root brings floating point into the clip.
        const int64_t dx = x - cx, dy = y - cy;
        // Rises from 400 at the top to just under 912 at the bottom, below 3% of full level. With
        // h = 180, row 90 gives 400 + 16384 / 64 = 656.
        const int32_t base = 400 + Level(y, h) / 64;
        return dx * dx + dy * dy <= r * r ? Rgb{2600, 2400, 2200} : Rgb{base, base, base + 120};
    }
    default: {  // fine vertical and horizontal lines zooming: cross-colour and moire
        // The line width grows from left to right, and faster in later frames, but is at least 2,
        // so the divisions below are defined. At w = 320 the right edge has period 3 at t = 0 and
        // 7 at t = 13.
        const int64_t period = 2 + (x * (8 + t)) / (4 * w);
        const bool line = ((x / period) + (y / (period + 1))) % 2 == 0;
        // The remainder keeps hue below 32768, so 30000 - hue / 2 does not drop under 13617.
        const int32_t hue = Level((x + t * 7) % w, w);
        return line ? Rgb{hue, 30000 - hue / 2, 8000} : Rgb{3000, 3000, 6000};
    }
    }
}

// Draws at whatever size and depth out already has. Render hands this function to GeneratedSource
// as its drawing callback and Frames calls it directly, so both commands show the same clip.
void DrawClipFrame(int64_t index, Image &out) {
    for (int32_t y = 0; y < out.height; ++y) {
        uint8_t *row = out.row(y);
        for (int32_t x = 0; x < out.width; ++x) {
            const Rgb p = ClipPixel(index, x, y, out.width, out.height);
            // Channels lie in the host's order, alpha first; alpha is full level, so each pixel is
            // opaque.
            const int32_t argb[4] = {32768, p.r, p.g, p.b};
            for (int c = 0; c < 4; ++c) {
                switch (out.depth) {
                // Scales 0..32768 to 0..255, rounding to nearest by adding half of 32768 before
                // the shift: 16384 gives 128, 24576 gives 191 and 32768 gives 255.
                case PixelDepth::U8: row[4 * x + c] = static_cast<uint8_t>((argb[c] * 255 + 16384) >> 15); break;
                case PixelDepth::U16: {
                    const uint16_t v = static_cast<uint16_t>(argb[c]);
                    // The row is addressed in bytes, so the sample is copied in rather than stored
                    // through a cast pointer, which would break the aliasing rules.
                    std::memcpy(row + 8 * x + 2 * c, &v, 2);
                    break;
                }
                case PixelDepth::F32: {
                    const float v = static_cast<float>(argb[c]) / 32768.0f;  // exact
                    std::memcpy(row + 16 * x + 4 * c, &v, 4);
                    break;
                }
                case PixelDepth::F16: out.set(x, y, c, static_cast<float>(argb[c]) / 32768.0f); break;
                }
            }
        }
    }
}

// ---- arguments -------------------------------------------------------------

struct Options {
    // The module stays empty for the frames command, which loads none.
    std::string command, module;
    int32_t width = 320, height = 180;
    // The enumerator's value is the bit count: --depth casts its number straight to this type, and
    // the timing line casts it back to print it.
    PixelDepth depth = PixelDepth::U8;
    int preset = 0;  // 0: the effect's defaults
    // Without --frames just frame 0 is processed. The list is never empty, and Render divides by
    // its size.
    std::vector<int64_t> frames{0};
    // 0 means not given, since --workers starts at 1; the renderer then uses the hardware threads.
    int workers = 0;
    int downsample = 1;
    float workingGamma = 2.2f;  // what the host reports for its working space; 1: linear light
    // An empty string means the option was not given, so an empty value on the command line counts
    // as absent too.
    std::string out, compare, expect;
    bool time = false;
};

// Returns a number in lo..hi or throws a UsageError that names the option through `what`.
int64_t ParseInt(const std::string &text, const std::string &what, int64_t lo, int64_t hi) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The end pointer must reach the end of the text, so "12x" is refused although it begins with
    // a number. Empty text and values too large for 64 bits come back as an error code.
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        throw UsageError(what + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         ", not '" + text + "'");
    return v;
}

// "A-B,C,D-E": frames of the clip, in the order given.
std::vector<int64_t> ParseFrames(const std::string &text) {
    // Duplicates are kept, so "2,2" processes frame 2 twice.
    std::vector<int64_t> frames;
    std::istringstream in(text);
    // An empty item between commas reaches ParseInt and is refused; a comma at the very end yields
    // no further item and is accepted.
    for (std::string item; std::getline(in, item, ',');) {
        // The search starts at the second character, so a leading minus stays with its number:
        // "-3" goes to ParseInt whole and fails the range, rather than being read as a range
        // without a start.
        const size_t dash = item.find('-', 1);
        const int64_t first = ParseInt(item.substr(0, dash), "a frame", 0, kClipFrames - 1);
        const int64_t last =
            dash == std::string::npos ? first : ParseInt(item.substr(dash + 1), "a frame", 0, kClipFrames - 1);
        if (last < first) throw UsageError("--frames " + item + " ends before it starts");
        for (int64_t f = first; f <= last; ++f) frames.push_back(f);
    }
    // Reached for an empty value only, since any other text yields at least one item or throws.
    if (frames.empty()) throw UsageError("--frames names no frame");
    return frames;
}

// The command line, read by CLI11 one argument at a time: each value is
// checked as it comes, so the first wrong argument is the one named, as
// before any option parser was used. A word that is no command, an option
// given before the module and an option the command does not know all stop
// the reading where they stand.
class CommandLine {
public:
    // The callbacks registered here capture `this` and write into o as they run, so the object has
    // to stay where it is from construction to the end of Parse.
    explicit CommandLine(Options &o) : o_(o), app_("pelko-host", "pelko-host") {
        // Called without arguments this removes CLI11's built-in help option, so --help is handled
        // like any other unknown word.
        app_.set_help_flag();
        // A module's path such as /tmp/PelkoCRT.aex is a path on Windows too
        // (under wine), not a "/option".
        app_.allow_windows_style_options(false);
        app_.allow_extras();             // not a command: named by Guard
        app_.require_subcommand(0, 1);   // a later word that names a command is an argument
        CLI::App *describe = Command("describe", true);
        Value(describe, "--expect", [this](const std::string &v) { o_.expect = v; });

        CLI::App *render = Command("render", true);
        CLI::App *frames = Command("frames", false);
        for (CLI::App *c : {render, frames}) {
            Value(c, "--size", [this](const std::string &v) { ParseSize(v); });
            Value(c, "--frames", [this](const std::string &v) { o_.frames = ParseFrames(v); });
            Value(c, "--out", [this](const std::string &v) { o_.out = v; });
        }
        Value(render, "--depth", [this](const std::string &v) {
            // The range check rejects text and far-off numbers first; the test after it narrows
            // 8..32 to the three depths that may be cast to PixelDepth.
            const int64_t d = ParseInt(v, "--depth", 8, 32);
            if (d != 8 && d != 16 && d != 32) throw UsageError("--depth is 8, 16 or 32");
            o_.depth = static_cast<PixelDepth>(d);
        });
        // Starts at 1, which leaves 0 in Options free to mean that no preset is applied.
        Value(render, "--preset", [this](const std::string &v) { o_.preset = static_cast<int>(ParseInt(v, "--preset", 1, 16)); });
        Value(render, "--downsample", [this](const std::string &v) {
            o_.downsample = static_cast<int>(ParseInt(v, "--downsample", 1, 4));
            if (o_.downsample == 3) throw UsageError("--downsample is 1, 2 or 4");
        });
        Value(render, "--working-gamma", [this](const std::string &v) {
            float g = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), g);
            // Written as a negated range so that "nan", which from_chars accepts and which fails
            // both comparisons, is refused as well. 0 is allowed and makes the host give no answer
            // about its working space.
            if (ec != std::errc() || end != v.data() + v.size() || !(g >= 0.0f && g <= 10.0f))
                throw UsageError("--working-gamma must be a number from 0 to 10, not '" + v + "'");
            o_.workingGamma = g;
        });
        Value(render, "--workers", [this](const std::string &v) { o_.workers = static_cast<int>(ParseInt(v, "--workers", 1, 256)); });
        Value(render, "--compare", [this](const std::string &v) { o_.compare = v; });
        // A flag takes no value and so cannot go through Value; it repeats the two things Value
        // does, calling Guard first and firing as soon as it is read.
        render->add_flag_callback("--time", [this, render] {
                  Guard(render);
                  o_.time = true;
              })
            ->trigger_on_parse();
    }

    void Parse(int argc, char **argv) {
        if (argc < 2) throw UsageError("no command");
        // "--" would end the options for CLI11; here it is an option no command knows.
        for (int i = 2; i < argc; ++i)
            if (std::strcmp(argv[i], "--") == 0) {
                // The words before "--" are parsed first, so an earlier mistake is the one
                // reported: in "render m.aex --size 5 --" that is the size, not the "--".
                std::vector<std::string> before(argv + 1, argv + i);
                ParseWords(before);
                // current_ is set by now, because ParseWords throws unless a command was read, and
                // the command's pre-parse callback stores both together.
                Guard(current_);
                throw UsageError("unknown option '--' for " + o_.command);
            }
        ParseWords(std::vector<std::string>(argv + 1, argv + argc));
    }

private:
    // Registers a command with its checks at both ends: the callback before its arguments demands
    // the module path, and the one after them catches unknown words that no later option would
    // have reported.
    CLI::App *Command(const std::string &name, bool takesModule) {
        CLI::App *c = app_.add_subcommand(name);
        c->set_help_flag();
        c->allow_windows_style_options(false);
        c->allow_extras();  // named by Guard, as typed
        c->parse_complete_callback([this, c] { Guard(c); });
        // Runs once the command word is consumed, with `left` words still to read. For "render
        // m.aex --time" left is 2 of 3, so `at` is 1, the module's path.
        c->preparse_callback([this, name, c, takesModule](size_t left) {
            o_.command = name;
            current_ = c;
            // The module's path comes first, and an option is never taken for it.
            const size_t at = words_.size() - left;
            // left == 0 has to be tested first: `at` then equals the size of words_ and must not
            // be used as an index.
            if (takesModule && (left == 0 || words_[at].empty() || words_[at][0] == '-'))
                throw UsageError(name + " needs the module's path");
        });
        if (takesModule) c->add_option("module", o_.module);
        return c;
    }

    // Adds an option that takes one value. trigger_on_parse makes its callback run when the option
    // is read; otherwise CLI11 would run it after the whole line, and errors would no longer come
    // in the order typed.
    void Value(CLI::App *c, const std::string &name, std::function<void(const std::string &)> apply) {
        c->add_option_function<std::string>(name, [this, c, apply](const std::string &v) {
             // Guard comes before the value is applied. In "render m.aex --bogus --size 5" the
             // unknown word is already waiting when --size fires, so it is named instead of the
             // bad size.
             Guard(c);
             apply(v);
         })
            ->trigger_on_parse();
    }

    // What stops the reading: a first word that is no command, a word the
    // command does not know.
    void Guard(CLI::App *c) {
        // Words that CLI11 could not place wait in remaining() in the order read, so front() is
        // the first of them.
        if (!app_.remaining().empty()) throw UsageError("unknown command '" + app_.remaining().front() + "'");
        if (!c->remaining().empty()) throw UsageError("unknown option '" + c->remaining().front() + "' for " + o_.command);
    }

    void ParseWords(const std::vector<std::string> &words) {
        // Stored before parsing starts, because the pre-parse callback indexes into it to look at
        // the module's path.
        words_ = words;
        // CLI11's parse takes a vector with the arguments in reverse and consumes it from the
        // back.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        try {
            // A UsageError thrown by a callback is no CLI::ParseError, so it passes both handlers
            // below and reaches main with its own message.
            app_.parse(reversed);
        } catch (const CLI::ArgumentMismatch &) {
            // Only the last word can lack its value; what stood before it is named first.
            if (current_) Guard(current_);
            // ArgumentMismatch is itself a ParseError, so its handler has to stand before the
            // general one for this message to be used.
            throw UsageError(words.back() + " needs a value");
        } catch (const CLI::ParseError &e) {
            // Other CLI11 errors keep their text but change type, so that main prints the usage
            // and exits with 2.
            throw UsageError(e.what());
        }
        // Also covers a line where no command was recognised at all. words.front() exists, since
        // both calls in Parse pass at least one word.
        if (!app_.remaining().empty() || o_.command.empty())
            throw UsageError("unknown command '" + (app_.remaining().empty() ? words.front() : app_.remaining().front()) + "'");
    }

    void ParseSize(const std::string &v) {
        // Splits at the first 'x', so for "640x360x2" the height is "360x2", which ParseInt
        // refuses. The lower limit of 16 also keeps the divisions by width and height in ClipPixel
        // away from zero.
        const size_t x = v.find('x');
        if (x == std::string::npos) throw UsageError("--size takes WIDTHxHEIGHT, not '" + v + "'");
        o_.width = static_cast<int32_t>(ParseInt(v.substr(0, x), "the width", 16, 8192));
        o_.height = static_cast<int32_t>(ParseInt(v.substr(x + 1), "the height", 16, 8192));
    }

    // Filled while the line is read, so after a throw it is left half set; ParseArgs lets the
    // exception through and nothing uses it.
    Options &o_;
    CLI::App app_;
    CLI::App *current_ = nullptr;     // the command being read
    std::vector<std::string> words_;  // the line being read
};

// Rules that link several options wait until the whole line is read, because options may come in
// any order.
Options ParseArgs(int argc, char **argv) {
    Options o;
    CommandLine(o).Parse(argc, argv);
    if (o.command != "describe") {
        // Equal emptiness means both were given or neither was; either way it is unclear whether
        // to write or compare.
        if (o.out.empty() == o.compare.empty() && o.command == "render")
            throw UsageError("render needs exactly one of --out and --compare");
        if (o.command == "frames" && o.out.empty()) throw UsageError("frames needs --out");
    }
    return o;
}

// ---- files -----------------------------------------------------------------

std::string FramePath(const std::string &pattern, int64_t frame) {
    // Only the first run of '#' is replaced; a later one stays in the name as it is. A pattern
    // without any names the same file for every frame, which is why CheckPattern refuses it for
    // several frames.
    const size_t at = pattern.find('#');
    if (at == std::string::npos) return pattern;
    const size_t n = pattern.find_first_not_of('#', at) == std::string::npos ? pattern.size() - at
                                                                              : pattern.find_first_not_of('#', at) - at;
    std::string number = std::to_string(frame);
    // Pads to the length of the run but does not cut: "f###.raw" gives f007.raw for frame 7, and
    // "f#.raw" gives f47.raw for frame 47.
    if (number.size() < n) number.insert(0, n - number.size(), '0');
    return pattern.substr(0, at) + number + pattern.substr(at + n);
}

// Returns the extension with its dot, in lower case, so ".PPM" counts as ".ppm". The lambda takes
// unsigned char because tolower is undefined for negative values other than EOF.
std::string Extension(const std::string &path) {
    std::string e = fs::path(path).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

// Also guards Encode, which relies on these pairings: its .ppm branch handles 8- and 16-bit
// samples and its .pfm branch assumes 16-byte pixels. Render calls this before loading the module,
// so a bad pattern fails early.
void CheckPattern(const std::string &pattern, const Options &o) {
    const std::string ext = Extension(pattern);
    if (ext != ".raw" && ext != ".ppm" && ext != ".pfm")
        throw UsageError(pattern + ": the extension must be .raw, .ppm or .pfm");
    if (ext == ".pfm" && o.depth != PixelDepth::F32) throw UsageError(pattern + ": PFM holds 32-bit renders only");
    if (ext == ".ppm" && o.depth == PixelDepth::F32) throw UsageError(pattern + ": PPM holds 8- and 16-bit renders only");
    if (o.frames.size() > 1 && pattern.find('#') == std::string::npos)
        throw UsageError(pattern + ": several frames need a run of '#' for the frame number");
}

// The file bytes of an image in the format the path's extension names.
std::vector<uint8_t> Encode(const Image &img, const std::string &path) {
    const std::string ext = Extension(path);
    const int bpp = BytesPerPixel(img.depth);
    std::vector<uint8_t> bytes;
    auto append = [&](const void *p, size_t n) {
        bytes.insert(bytes.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
    };
    auto header = [&](const std::string &h) { append(h.data(), h.size()); };
    if (ext == ".raw") {
        // Copied row by row, width times pixel size each, so the padding hosts put after a row
        // does not reach the file.
        for (int32_t y = 0; y < img.height; ++y) append(img.row(y), static_cast<size_t>(img.width) * static_cast<size_t>(bpp));
    } else if (ext == ".ppm") {
        // 16-bit levels keep the host's scale: the largest value is 32768.
        const bool wide = img.depth == PixelDepth::U16;
        // A maximum above 255 makes each sample two bytes in PPM, the high byte first, which is
        // why 16-bit samples are split by hand below. The channel loop starts at 1 because the
        // format has no alpha.
        header("P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n" + (wide ? "32768" : "255") + "\n");
        for (int32_t y = 0; y < img.height; ++y)
            for (int32_t x = 0; x < img.width; ++x)
                for (int c = 1; c < 4; ++c) {
                    if (!wide) {
                        bytes.push_back(img.row(y)[4 * x + c]);
                    } else {
                        uint16_t v;
                        std::memcpy(&v, img.row(y) + 8 * x + 2 * c, 2);
                        bytes.push_back(static_cast<uint8_t>(v >> 8));
                        bytes.push_back(static_cast<uint8_t>(v & 0xff));
                    }
                }
    } else {  // .pfm: little-endian floats, bottom row first
        // The negative scale in the header declares little-endian samples. Each pixel then adds 12
        // bytes starting at offset 4: red, green and blue without the alpha in front.
        header("PF\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n-1.0\n");
        for (int32_t y = img.height - 1; y >= 0; --y)
            for (int32_t x = 0; x < img.width; ++x) append(img.row(y) + 16 * x + 4, 12);
    }
    return bytes;
}

// A reference file that cannot be opened ends the whole run with exit code 1; it is not counted as
// one differing frame.
std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes under a temporary name and renames, so no half-written file is left.
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    // The temporary file sits next to the target, so the rename stays within one file system.
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closed before the state is tested, because buffered bytes may be written only now and a
        // full disk would show no earlier. The file must also be closed before Windows lets it be
        // renamed.
        out.close();
        if (!out) {
            std::error_code ec;
            // The result of this clean-up is ignored on purpose; the failure worth reporting is
            // the write.
            fs::remove(part, ec);
            throw Failure("cannot write " + path);
        }
    }
    std::error_code ec;
    // Replaces an existing file of that name, so running the same command again overwrites its
    // earlier output.
    fs::rename(part, path, ec);
    if (ec) {
        fs::remove(part, ec);
        throw Failure("cannot write " + path + ": " + ec.message());
    }
}

// Where the effect's log lands, found the way the platform defines it.
std::string LogPath() {
#if defined(_WIN32)
    char dir[MAX_PATH + 1];
    const DWORD n = GetTempPathA(MAX_PATH + 1, dir);
    // On success n is the length without the terminating zero. A larger n is the size the call
    // would have needed, and then dir holds no usable path.
    if (n == 0 || n > MAX_PATH) throw Failure("the system names no temporary folder");
    // GetTempPathA ends the folder with a backslash, so no separator is added here as it is in the
    // other branch.
    return std::string(dir, n) + "PelkoCRT.log";
#else
    const char *dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also keeps d non-empty for the back() below.
    std::string d = dir && *dir ? dir : "/tmp";
    if (d.back() != '/') d += '/';
    return d + "PelkoCRT.log";
#endif
}

// Processor time of the whole process so far (all threads), in seconds: on
// a busy machine it tells the two builds' speed apart better than the clock.
double ProcessCpuSeconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME &t) {
        // A FILETIME counts steps of 100 ns in two 32-bit halves, hence the shift and the factor
        // 1e-7.
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
#else
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
#endif
}

// The lines the log gained since it was `from` bytes long. Other processes
// may append too; callers look for lines of their own kind only.
std::vector<std::string> LogLinesSince(const std::string &path, uintmax_t from) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    // A missing log gives no lines rather than an error; Session then reports that the load line
    // is absent.
    if (!in) return lines;
    in.seekg(static_cast<std::streamoff>(from));
    for (std::string line; std::getline(in, line);) {
        // The log is opened in binary so that byte offsets hold, which leaves the '\r' of Windows
        // line ends to be removed here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// ---- the host --------------------------------------------------------------

std::string Number(double v) {
    // to_chars writes the shortest text that reads back as the same double, without regard to
    // locale, so equal values print equally on both platforms. It adds no terminating zero, hence
    // the end pointer. A float 0.1f passed as a double prints as 0.10000000149011612.
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

// Gives ten characters for any value. describe relies on that width when it takes substr(8) for a
// byte: 255 becomes 0x000000ff and then "ff".
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(v));
    return text;
}

// Keeps a text with line breaks on one line, as the line-by-line comparison in Describe needs.
// Backslashes are not doubled, so the result is for comparing and reading, not for converting
// back.
std::string Escaped(const std::string &s) {
    std::string e;
    for (char c : s) {
        if (c == '\r')
            e += "\\r";
        else if (c == '\n')
            e += "\\n";
        else
            e += c;
    }
    return e;
}

// Owns one loaded effect and its host for the length of a command. Each step that drives the
// effect ends in a thrown Failure if the effect returns an error, breaks a host rule or shows a
// message.
class Session {
public:
    explicit Session(const std::string &path) {
        const std::string modulePath = FindModule(path);
        const std::string log = LogPath();
        std::error_code ec;
        // Measured before the effect is opened, so that a load line left by an earlier run is not
        // taken for this one.
        const uintmax_t logSize = fs::exists(log, ec) ? fs::file_size(log, ec) : 0;
        OpenedEffect effect;
        try {
            effect = OpenEffect(modulePath);
        } catch (const EffectRefused &e) {
            throw Failure(e.what());
        }
        module_ = std::move(effect.module);
        host_ = std::move(effect.host);
        version_ = effect.globalSetup.my_version;
        outFlags_ = static_cast<uint32_t>(effect.globalSetup.out_flags);
        outFlags2_ = static_cast<uint32_t>(effect.globalSetup.out_flags2);
        // Global setup announces itself in the log in the system's temporary folder.
        bool loaded = false;
        for (const std::string &line : LogLinesSince(log, logSize))
            loaded = loaded || line.find("Pelko CRT loaded, build ") != std::string::npos;
        if (!loaded) throw Failure("global setup wrote no load line to " + log);
        logPath_ = log;
        // Rules broken or messages shown during setup are reported here under "setup", not blamed
        // on the first command that follows.
        checkClean("setup");
    }

    Host &host() { return *host_; }
    Module &module() { return *module_; }
    const std::string &logPath() const { return logPath_; }

    void choosePreset(int preset) {
        ParamStore &params = host_->params();
        const int index = params.findByName("Preset");
        if (index < 0) throw Failure("the effect has no \"Preset\" control");
        // Setting the value alone tells the effect nothing; the userChangedParam call after it is
        // what lets the effect react, and describe reads the resulting controls afterwards.
        params.setValue(index, preset);
        step(host_->userChangedParam(index, 0), "preset " + std::to_string(preset));
        checkClean("preset " + std::to_string(preset));
    }

    void checkClean(const std::string &when) {
        // Violations are looked at before messages, and only the first entry is reported. A
        // message counts as a failure too, since nobody is there to read a dialog.
        const auto violations = host_->takeViolations();
        if (!violations.empty()) throw Failure(when + ": " + violations.front());
        const auto messages = host_->takeMessages();
        if (!messages.empty()) throw Failure(when + ": the effect showed \"" + messages.front() + "\"");
    }

    // Everything the module tells a host, one fact per line.
    std::string describe() {
        // The text is compared with stored references line by line, so any change to wording,
        // order or number format here makes existing references differ.
        std::ostringstream d;
        const PiPL &pipl = module_->pipl();
        d << "pipl version " << pipl.version << ", " << pipl.properties.size() << " properties\n";
        for (const PiPLProperty &p : pipl.properties) {
            d << "pipl " << p.vendor << " " << p.key << " id " << p.id << " length " << p.length << ":";
            for (uint8_t b : p.data) d << ' ' << Hex(b).substr(8);
            d << "\n";
        }
        const Registration &r = module_->registration();
        d << "registration calls " << r.calls << ": name \"" << r.name << "\" match \"" << r.matchName
          << "\" category \"" << r.category << "\" entry \"" << r.entryPoint << "\" kind " << Hex(static_cast<uint32_t>(r.kind))
          << " api " << r.apiMajor << "." << r.apiMinor << " reserved " << r.reservedInfo << " url \"" << r.supportURL
          << "\"\n";
        std::string about;
        step(host_->about(&about), "About");
        d << "about \"" << Escaped(about) << "\"\n";
        d << "global setup: version " << Hex(version_) << " out_flags " << Hex(outFlags_) << " out_flags2 "
          << Hex(outFlags2_) << "\n";
        ParamStore &params = host_->params();
        d << "parameters " << host_->numParams() << "\n";
        for (const ParamInfo &p : params.list()) {
            // The flags come from the stored definition, while the other facts on the line come
            // from the listing.
            const PF_ParamDef &def = params.at(p.index).def;
            d << "param " << p.index << " id " << p.id << " " << p.kind << " \"" << p.name << "\" group \"" << p.group
              << "\" min " << Number(p.min) << " max " << Number(p.max) << " default " << Number(p.dephault)
              << " decimals " << p.decimals << (p.hidden ? " hidden" : "") << (p.canTimeVary ? " animated" : "")
              << " flags " << Hex(static_cast<uint32_t>(def.flags)) << " ui_flags "
              << Hex(static_cast<uint32_t>(def.ui_flags)) << " choices \"" << p.choices << "\"\n";
        }
        // Checked before the presets are tried, so a complaint about the steps above is not
        // reported as a preset's.
        checkClean("describe");
        const int presetIndex = params.findByName("Preset");
        // The number of presets is the number of choices in the pop-up. A module without that
        // control yields 0 here, whereas choosePreset throws.
        const int presets = presetIndex < 0 ? 0 : static_cast<int>(params.at(presetIndex).def.u.pd.num_choices);
        d << "presets " << presets << "\n";
        // Comes last because each preset changes the host's controls and nothing sets them back.
        // Pop-up choices count from 1.
        for (int k = 1; k <= presets; ++k) {
            choosePreset(k);
            d << "preset " << k << ":";
            // Starts at 1 because parameter 0 of an effect is its input layer, which has no number
            // to print.
            for (int i = 1; i < params.size(); ++i) d << ' ' << Number(params.valueAt(i, 0));
            d << "\n";
        }
        return d.str();
    }

private:
    // Turns a nonzero error code from the effect into a Failure, so callers can run one step after
    // another without testing results.
    static void step(PF_Err err, const std::string &what) {
        if (err) throw Failure("the effect refused " + what + " (error " + std::to_string(err) + ")");
    }

    // Keep this order: members are destroyed in reverse, so the host goes first while the module's
    // code is still loaded.
    std::unique_ptr<Module> module_;
    std::unique_ptr<Host> host_;
    uint32_t version_ = 0, outFlags_ = 0, outFlags2_ = 0;
    std::string logPath_;
};

// ---- commands --------------------------------------------------------------

int Describe(const Options &o) {
    Session session(o.module);
    const std::string text = session.describe();
    if (o.expect.empty()) {
        std::cout << text;
        return 0;
    }
    const std::vector<uint8_t> want = ReadFile(o.expect);
    std::istringstream got(text), expected(std::string(want.begin(), want.end()));
    std::string a, b;
    for (int line = 1;; ++line) {
        // Both texts advance together, and whether each had a line is kept apart from its content:
        // once one text has ended its string is stale, so a missing last line shows only in these
        // flags.
        const bool moreA = static_cast<bool>(std::getline(got, a));
        const bool moreB = static_cast<bool>(std::getline(expected, b));
        if (!moreA && !moreB) break;
        if (a != b || moreA != moreB)
            throw Failure("line " + std::to_string(line) + " differs from " + o.expect + "\n  here:     " +
                          (moreA ? a : "(end)") + "\n  expected: " + (moreB ? b : "(end)"));
    }
    std::cout << "same as " << o.expect << " (" << text.size() << " bytes); log in " << session.logPath() << "\n";
    return 0;
}

// Where two images of the same format differ: count and first place.
std::string Difference(const Image &img, const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
    // Returns early so that the loop may index both buffers with one counter. An empty result
    // means the images are equal.
    if (got.size() != want.size())
        return std::to_string(got.size()) + " bytes against " + std::to_string(want.size()) + " expected";
    size_t count = 0, first = got.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            ++count;
            // first starts at got.size(), an index no byte has, and keeps that value until the
            // first difference is found.
            if (first == got.size()) first = i;
        }
    if (!count) return {};
    const size_t header = got.size() - static_cast<size_t>(img.width) * static_cast<size_t>(img.height) *
                                           static_cast<size_t>(BytesPerPixel(img.depth));
    std::string where = "byte " + std::to_string(first);
    if (first >= header) {
        // In a .raw file of 8-bit frames 320 pixels wide, byte 1284 belongs to pixel 321, which is
        // reported as 1,1.
        const size_t pixel = (first - header) / static_cast<size_t>(BytesPerPixel(img.depth));
        where += " (pixel " + std::to_string(pixel % static_cast<size_t>(img.width)) + "," +
                 std::to_string(pixel / static_cast<size_t>(img.width)) + ")";
    }
    return std::to_string(count) + " bytes differ, the first at " + where;
}

int Render(const Options &o) {
    // ParseArgs has made sure that exactly one of the two is set for this command.
    const std::string pattern = o.out.empty() ? o.compare : o.out;
    CheckPattern(pattern, o);
    Session session(o.module);
    if (o.preset) session.choosePreset(o.preset);
    // The source draws at full size and already at the render depth; --downsample is applied by
    // the renderer through its settings.
    GeneratedSource source(o.width, o.height, o.depth, kClipFrames, DrawClipFrame);
    RenderSettings settings;
    settings.depth = o.depth;
    settings.downsampleX = settings.downsampleY = o.downsample;
    settings.workingSpaceGamma = o.workingGamma;
    // Keeps references to the host and the source, so it is declared after both and destroyed
    // before them.
    Renderer renderer(session.host(), source, settings, o.workers);

    std::error_code ec;
    // Taken after setup and the preset, so the log check below sees only lines written since
    // rendering began.
    const uintmax_t logSize = fs::exists(session.logPath(), ec) ? fs::file_size(session.logPath(), ec) : 0;
    double seconds = 0;
    const double cpuStart = ProcessCpuSeconds();
    int failures = 0;
    for (const int64_t f : o.frames) {
        Image out;
        RenderRecord record;
        const auto start = std::chrono::steady_clock::now();
        const PF_Err err = renderer.render(f, out, &record);
        // Counts the render call alone; encoding, file work and the checks below stay out of this
        // figure.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string frame = "frame " + std::to_string(f);
        if (err) throw Failure(frame + ": the render failed with error " + std::to_string(err));
        // Protocol mistakes fail the run even when the render reported success and the pixels
        // might match.
        if (!record.protocolErrors.empty()) throw Failure(frame + ": " + record.protocolErrors.front());
        session.checkClean(frame);
        const std::string path = FramePath(pattern, f);
        const std::vector<uint8_t> bytes = Encode(out, path);
        if (!o.out.empty()) {
            WriteFile(path, bytes);
            continue;
        }
        const std::string diff = Difference(out, bytes, ReadFile(path));
        if (diff.empty()) {
            std::cout << frame << ": same as " << path << "\n";
        } else {
            std::cout << frame << ": differs from " << path << ": " << diff << "\n";
            // A differing frame is counted rather than thrown, so one run reports on all the
            // requested frames.
            ++failures;
        }
    }
    // A render the effect could not do is a plain copy of the input and a log line.
    for (const std::string &line : LogLinesSince(session.logPath(), logSize))
        if (line.find("render") != std::string::npos || line.find("exception") != std::string::npos)
            throw Failure("the effect logged: " + line);
    const int64_t frames = static_cast<int64_t>(o.frames.size());
    if (o.time) {
        // Processor time counts the checks and file work between renders too.
        const double cpu = ProcessCpuSeconds() - cpuStart;
        // Milliseconds a frame with one decimal: 0.1234 s over 3 frames is 1234 / 3 = 411.3,
        // rounded to 411 and printed as 41.1.
        auto ms = [&](double s) { return Number(std::round(s * 1e4 / static_cast<double>(frames)) / 10); };
        std::cout << "rendered " << frames << " frame(s) " << o.width << "x" << o.height << " at "
                  << static_cast<int>(o.depth) << " bits: " << ms(seconds) << " ms a frame, processor time "
                  << ms(cpu) << " ms a frame\n";
    }
    // Thrown after the timing line, so --time still prints its figures when frames differ.
    if (failures) throw Failure(std::to_string(failures) + " of " + std::to_string(frames) + " frames differ");
    return 0;
}

// Writes the clip's own frames without loading a module, as source pictures to set beside rendered
// ones.
int Frames(const Options &o) {
    if (Extension(o.out) != ".ppm") throw UsageError(o.out + ": frames writes 8-bit .ppm files");
    Options eight = o;
    // Sets the depth the frames are drawn in, so that CheckPattern judges the pattern by that
    // depth.
    eight.depth = PixelDepth::U8;
    CheckPattern(o.out, eight);
    for (const int64_t f : o.frames) {
        Image img = Image::Make(o.width, o.height, PixelDepth::U8);
        DrawClipFrame(f, img);
        WriteFile(FramePath(o.out, f), Encode(img, FramePath(o.out, f)));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        const Options o = ParseArgs(argc, argv);
        if (o.command == "describe") return Describe(o);
        if (o.command == "render") return Render(o);
        // ParseArgs lets only the three known commands through, so what is left here is "frames".
        return Frames(o);
    } catch (const UsageError &e) {
        // This handler has to come before the general one, since UsageError is a std::exception as
        // well. It also serves the pattern checks made inside the commands, not just the parsing.
        std::cerr << "pelko-host: " << e.what() << "\n" << kUsage;
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "pelko-host: " << e.what() << "\n";
        return 1;
    }
}
