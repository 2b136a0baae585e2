// The command line of pelko-crt: what each command accepts, checked before
// anything is read or rendered.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/image.h"

namespace CLI {
class App;
}

namespace pelko::cli {

// A value that is either constant or keyed at frame numbers.
struct ControlValue {
    struct Key {
        int64_t frame;
        double value;
    };
    std::vector<Key> keys;  // one key without a frame (frame 0) for a constant
    bool keyed = false;
};

// --set key=value or key=frame:value,frame:value, resolved to a control.
struct ControlSetting {
    int row = -1;  // catalogue row
    ControlValue value;
    std::string text;  // as given, for messages
};

struct FrameRange {
    int64_t first = 0;
    int64_t last = 0;
    bool open = false;  // "A-": to the end of the clip
};

enum class ColourMode { Auto = 1, Normal = 2, Linear = 3 };

// Everything that changes the picture: shared by render, timeline and demo.
struct LookOptions {
    std::optional<int> preset;  // 1..16
    std::vector<ControlSetting> settings;
    std::optional<ControlValue> morphTo;  // preset numbers 1..16
    std::optional<ControlValue> morph;    // percent 0..100
    std::vector<int64_t> triggers;        // frame numbers
    ColourMode colour = ColourMode::Auto;
    std::optional<float> workingGamma;
};

struct RenderOptions {
    std::string input;
    std::string output;
    LookOptions look;
    std::optional<FrameRange> frames;
    std::optional<host::PixelDepth> depth;
    int downsample = 1;
    int workers = 0;  // 0: one per hardware thread
    int jobs = 0;     // 0: automatic
    bool overwrite = false;
    std::string contactSheet;
    std::optional<std::string> fps;  // for sequences and stills
    bool allowMissing = false;
    bool strict = false;  // a damaged input is refused
    bool quiet = false;
    bool json = false;  // timeline only
    std::optional<std::pair<int32_t, int32_t>> size;  // bench only: width, height
};

// The commands that read render's options; each knows its own set.
enum class OptionsFor { Render, Timeline, Demo, Bench };

// Declares the options `which` reads on a CLI11 app, each bound to o and
// checked as it is read. The app keeps the input and the words it does not
// know for FinishRenderOptions.
void AddRenderOptions(CLI::App &app, RenderOptions &o, OptionsFor which);
// What CLI11 would read otherwise, checked before it reads the words: "--"
// and a switch given a value are refused, and an option at the end that
// lacks its value is named as typed before anything else.
void CheckRenderWords(const CLI::App &app, const std::vector<std::string> &args);
// CLI11 reads the words (in order); its own refusals become UsageErrors.
void ParseWords(CLI::App &app, const std::vector<std::string> &args);
// After the app read its words: the input from what it did not know, and
// what the options cannot check one by one.
void FinishRenderOptions(RenderOptions &o, const std::vector<std::string> &rest, OptionsFor which);

struct RenderOptionState;
// Render's options declared on an app that hands them on (the farm): each
// word kept as typed, in order with the words the app did not know.
class RenderOptionWords {
public:
    explicit RenderOptionWords(CLI::App &app);
    // After parsing.
    std::vector<std::string> words() const;

private:
    std::shared_ptr<RenderOptionState> state_;
};

// Parses the arguments after the command word; throws UsageError with a
// message that names the offending argument.
RenderOptions ParseRenderArgs(const std::vector<std::string> &args);
RenderOptions ParseTimelineArgs(const std::vector<std::string> &args);
RenderOptions ParseDemoArgs(const std::vector<std::string> &args);
RenderOptions ParseBenchArgs(const std::vector<std::string> &args);

// Pieces, exposed for the tests.
int ResolvePreset(const std::string &text);             // "13", "Tape", "13 Tape" -> 13
int ResolveControl(const std::string &keyOrName);        // key or display name -> catalogue row
ControlSetting ParseSetting(const std::string &text);    // "key=value" / "key=f:v,f:v"
FrameRange ParseFrameRange(const std::string &text);     // "100-199", "42", "100-"
std::pair<int32_t, int32_t> ParseSize(const std::string &text);  // "1920x1080"
std::vector<int64_t> ParseTriggers(const std::string &text);
std::string FormatNumber(double v);
// Whether a render option reads the next argument as its value ("--set",
// "-o"); for commands that pass render options on unchanged.
bool RenderOptionTakesValue(const std::string &option);

std::string UsageText();

}  // namespace pelko::cli
