// The commands of pelko-crt that render, run from their parsed options.
// Each returns the exit status or throws CliError.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media.h"
#include "options.h"
#include "session.h"
#include "sinks.h"
#include "sources.h"

namespace pelko::cli {

// The commands that render through the pipeline (the others are in
// subcommands/, beside what reads their command lines).
int RenderCommand(const RenderOptions &options);
int DemoCommand(RenderOptions options);
int TimelineCommand(const RenderOptions &options);
int BenchCommand(const RenderOptions &options);

// An input as the commands see it, before any pixel is read.
struct InputClip {
    MediaKind kind = MediaKind::Video;
    std::string path;
    int32_t width = 0, height = 0;
    host::PixelDepth depth = host::PixelDepth::U8;  // the input's own
    Rational rate;
    int64_t firstNumber = 0;  // frame numbers the user writes
    int64_t lastNumber = 0;   // last frame of the clip (stills: open-ended)
    bool linear = false;      // float images or a linear transfer: a linear working space
    std::optional<VideoInfo> video;
    std::optional<SequencePattern> pattern;
    std::vector<int64_t> present;  // sequence frames found on disk
    std::string description;       // "1920x1080 8-bit video, 25 fps, 240 frames"
};

InputClip ProbeInput(const RenderOptions &options);
// The frames to render as frame numbers, checked against the clip.
std::pair<int64_t, int64_t> RenderRange(const InputClip &clip, const RenderOptions &options);
// The source over the clip at the render depth; a still lasts until
// lastIndex + 6 so that its look-ahead frames exist too.
std::unique_ptr<CachedSource> MakeSource(const InputClip &clip, host::PixelDepth renderDepth, int64_t lastIndex,
                                         bool allowMissing);
// Missing sequence frames among the numbers a render of first..last reads.
std::vector<int64_t> MissingFrames(const InputClip &clip, int64_t fromNumber, int64_t toNumber);
// What a render of frames firstNumber..lastNumber writes: the output at the
// render depth and size, with the input's rate, colour tags and audio (cut to
// those frames).
OutputSpec RenderTarget(const InputClip &clip, const RenderOptions &options, int64_t firstNumber, int64_t lastNumber);
// The look in a contact sheet's title.
std::string LookTitle(const LookOptions &look);

}  // namespace pelko::cli
