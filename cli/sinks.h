// Where rendered frames go: a video through an ffmpeg child, an image
// sequence or a single image through OpenImageIO. Nothing that looks
// complete is left unless it is: a video is written under a temporary name
// and renamed when ffmpeg has finished it; each image is renamed when
// written. abort() removes whatever is incomplete.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/image.h"
#include "media.h"

namespace pelko::cli {

class Process;

struct AudioSource {
    std::string path;  // the input video
    std::string codec;
    double start = 0;     // seconds into the input
    double duration = 0;  // seconds
};

struct OutputSpec {
    std::string path;
    MediaKind kind = MediaKind::Video;
    host::PixelDepth depth = host::PixelDepth::U8;  // of the frames handed in
    int32_t width = 0, height = 0;
    Rational rate;
    ColourTags tags;                   // of the input, carried to the output
    std::optional<AudioSource> audio;  // copied when the container allows
    bool overwrite = false;
    Rational sar{1, 1};  // pixel aspect ratio, carried to the output
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Frames arrive in order; number is the frame number for file names.
    virtual void write(int64_t number, const host::Image &frame) = 0;
    // Completes the output; throws CliError (and removes it) on failure.
    virtual void finish() = 0;
    // Removes what is incomplete; never throws.
    virtual void abort() = 0;
    // Things the user should know (audio not copied, depth reduced).
    std::vector<std::string> notes;
};

// Checks up front: the output kind is known, the directory exists or can be
// made and is writable, and nothing is replaced without overwrite (for a
// sequence: none of the frame files). Throws CliError / UsageError.
void CheckOutput(const OutputSpec &target, int64_t firstNumber, int64_t lastNumber);

std::unique_ptr<FrameSink> OpenSink(const OutputSpec &target);

// The encoder settings for a video extension ("" when unknown): for tests
// and messages.
struct VideoCodec {
    std::string muxer;     // ffmpeg -f
    std::string encoder;   // ffmpeg -c:v
    std::string pixFmt;    // ffmpeg -pix_fmt
    bool yuv = true;       // needs a matrix (and, for 4:2:0, even sizes)
    bool subsampled = false;
    std::vector<std::string> extra;
};
std::optional<VideoCodec> CodecForExtension(const std::string &ext, host::PixelDepth depth);
bool ContainerTakesAudio(const std::string &ext, const std::string &audioCodec);
std::string TempPathFor(const std::string &path);

}  // namespace pelko::cli
