// What an input or output path is: a video ffmpeg reads or writes, an image
// sequence named by a pattern, or a single still image; and what ffprobe
// says about a video.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/image.h"

namespace pelko::cli {

// A frame rate as an exact fraction (30000/1001 stays 30000/1001).
struct Rational {
    int64_t num = 25;
    int64_t den = 1;
    double value() const { return den ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }
    std::string text() const;  // "25" or "30000/1001"
    bool valid() const { return num > 0 && den > 0; }
};
// "25", "29.97" (read as 30000/1001), "30000/1001", "23.976"; nullopt when not a rate.
std::optional<Rational> ParseRate(const std::string &text);

// Colour description of a video stream in ffmpeg's names ("bt709", "tv",
// ...); empty when the stream does not say.
struct ColourTags {
    std::string matrix;     // color_space
    std::string range;      // color_range
    std::string transfer;   // color_transfer
    std::string primaries;  // color_primaries
};

struct VideoInfo {
    int32_t width = 0;
    int32_t height = 0;
    std::string pixFmt;
    host::PixelDepth depth = host::PixelDepth::U8;
    Rational rate;
    int64_t frames = 0;
    ColourTags tags;
    std::string codec;
    int audioStreams = 0;
    std::string audioCodec;  // of the first audio stream
};

// The largest picture side taken, as hosts limit their layers: a header
// claiming more is refused before anything is allocated for it.
inline constexpr int64_t kMaxPictureSide = 30000;
// Throws CliError naming the file when a side is above kMaxPictureSide.
void CheckPictureSize(const std::string &path, int64_t width, int64_t height);

// Runs ffprobe; throws CliError naming the file and ffprobe's complaint.
VideoInfo ProbeVideo(const std::string &path);

// The matrix to decode an untagged stream with: what players assume, BT.709
// from HD sizes up and BT.601 below.
std::string DecodeMatrix(const VideoInfo &info);
std::string DecodeRange(const VideoInfo &info);

// An image sequence path: "shot.%04d.exr", "shot.%d.exr", "frame_####.png".
struct SequencePattern {
    std::string dir;     // "" for the current directory
    std::string prefix;  // file name before the number
    std::string suffix;  // file name after the number
    int padding = 0;     // minimum digits; 0: as many as the number has
    std::string path(int64_t number) const;
    std::string display() const;  // as the user wrote it, with # for digits
};
std::optional<SequencePattern> ParseSequencePattern(const std::string &path);

// The frame numbers present on disk for a pattern, sorted.
std::vector<int64_t> ListSequenceFrames(const SequencePattern &pattern);

enum class MediaKind { Video, Sequence, Still };

// Lower-case extension with the dot, "" when none.
std::string Extension(const std::string &path);
bool IsStillImageExtension(const std::string &ext);
// By the path alone: an image extension with a frame pattern is a sequence,
// without one a still; anything else a video.
MediaKind KindOfPath(const std::string &path);

}  // namespace pelko::cli
