// The command line's parsers with any text: options, keyed values, frame
// ranges, triggers, rates and sequence patterns either parse to something
// consistent or refuse with the command's own error; nothing else escapes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "error.h"
#include "media.h"
#include "options.h"

namespace {

using namespace pelko::cli;

// Aborts instead of throwing, so libFuzzer reports the input and saves it, and no handler in a
// parser or in Parses can swallow the finding.
[[noreturn]] void Fail(const std::string &what) {
    std::fprintf(stderr, "fuzz_cli: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Frames must rise strictly, so keys at 5 and 5 fail just as 5 and 4 do. A constant also has to
// arrive as at least one key.
void CheckKeyed(const ControlValue &v) {
    if (v.keys.empty()) Fail("a value with no keys");
    for (size_t i = 0; i < v.keys.size(); ++i) {
        if (!std::isfinite(v.keys[i].value)) Fail("a value that is not finite");
        if (i > 0 && v.keys[i - 1].frame >= v.keys[i].frame) Fail("keys out of order or repeated");
    }
}

// Optional settings are checked only where given. An open range is let through without looking at
// its last frame, and workers and jobs may be 0 while downsample must be at least 1.
void CheckOptions(const RenderOptions &o) {
    for (const ControlSetting &s : o.look.settings) CheckKeyed(s.value);
    if (o.look.morph) CheckKeyed(*o.look.morph);
    if (o.look.morphTo) CheckKeyed(*o.look.morphTo);
    if (o.look.preset && (*o.look.preset < 1 || *o.look.preset > 16)) Fail("preset out of range");
    if (o.frames && !o.frames->open && o.frames->last < o.frames->first) Fail("a backwards frame range");
    if (o.downsample < 1 || o.workers < 0 || o.jobs < 0) Fail("a count below its minimum");
    if (o.look.workingGamma && !std::isfinite(*o.look.workingGamma)) Fail("a gamma that is not finite");
}

// Only the command's own errors may escape a parser.
template <typename F>
void Parses(F &&parse) {
    // Any other exception passes through to libFuzzer, which counts it as a crash.
    try {
        parse();
    } catch (const CliError &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Values 6 and 7 share the default branch, so patterns get two of the eight choices and the
    // three argument parsers one each.
    const int what = in.ConsumeIntegralInRange<int>(0, 7);
    switch (what) {
    case 0:
    case 1:
    case 2: {
        // At most 24 arguments of up to 64 characters, enough to combine options while an input
        // stays quick.
        std::vector<std::string> args;
        while (in.remaining_bytes() > 0 && args.size() < 24) args.push_back(in.ConsumeRandomLengthString(64));
        Parses([&] {
            const RenderOptions o = what == 0   ? ParseRenderArgs(args)
                                    : what == 1 ? ParseTimelineArgs(args)
                                                : ParseDemoArgs(args);
            CheckOptions(o);
        });
        break;
    }
    case 3: {
        const std::string text = in.ConsumeRemainingBytesAsString();
        Parses([&] { CheckKeyed(ParseSetting(text).value); });
        break;
    }
    case 4: {
        const std::string text = in.ConsumeRemainingBytesAsString();
        Parses([&] {
            const FrameRange r = ParseFrameRange(text);
            if (!r.open && r.last < r.first) Fail("a backwards frame range from '" + text + "'");
        });
        // Each parser has its own guard, so a text refused by one is still tried on the others.
        Parses([&] { ParseTriggers(text); });
        Parses([&] { ResolvePreset(text); });
        Parses([&] { ResolveControl(text); });
        break;
    }
    case 5: {
        const std::string text = in.ConsumeRemainingBytesAsString();
        // Not wrapped in Parses: a rate is refused by an empty result, so even the command's own
        // error would count as a crash here. The same holds for patterns below.
        if (auto r = ParseRate(text); r && !r->valid()) Fail("an invalid rate from '" + text + "'");
        break;
    }
    default: {
        const std::string text = in.ConsumeRemainingBytesAsString();
        if (auto p = ParseSequencePattern(text)) {
            // A pattern names its frames and shows as the user wrote it.
            for (int64_t n : {int64_t{0}, int64_t{7}, int64_t{123456789}}) (void)p->path(n);
            (void)p->display();
            if (p->padding < 0) Fail("a negative padding from '" + text + "'");
        }
        (void)KindOfPath(text);
        break;
    }
    }
    return 0;
}
