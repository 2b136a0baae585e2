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
    bool operator==(const Rational &) const = default;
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

// A frame's size where it changed inside the stream (read at keyframes).
struct SizeChange {
    int64_t frame = 0;  // the first output frame at the new size
    int32_t width = 0, height = 0;
};

// Frames first..last, inclusive.
struct FrameSpan {
    int64_t first = 0, last = 0;
    int64_t count() const { return last - first + 1; }
    bool operator==(const FrameSpan &) const = default;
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
    std::string format;      // ffprobe's format_name ("mpegts", "mov,mp4,m4a,3gp,3g2,mj2")
    Rational sar{1, 1};      // pixel aspect ratio (1:1 when the stream does not say)

    // The frames' times do not follow one rate (phone footage, or frames
    // lost in a damaged stream): the clip is conformed to `rate`, each
    // output frame showing the decoded frame on screen at its time.
    bool variableRate = false;
    Rational streamRate;         // the rate the stream claims, for messages
    std::vector<int64_t> shown;  // per output frame the decoded frame shown; empty: one to one
    int64_t repeated = 0;        // output frames that repeat the one before
    int64_t dropped = 0;         // decoded frames no output frame shows

    // Transport and program streams carry damage as players expect it:
    // decoded with concealment unless the user asks for strictness.
    bool concealDamage = false;
    int64_t damagedPackets = 0;
    std::vector<int64_t> damagedFrames;   // output frames whose own packet was damaged
    std::vector<FrameSpan> damagedSpans;  // from each to the frame before the next keyframe
    std::vector<SizeChange> sizeChanges;  // scaled to the first frame's size
};

// A video packet as ffprobe lists it, in file order; times in the stream's
// time base.
struct PacketTime {
    std::optional<int64_t> pts, dts;
    int64_t duration = 0;
    int64_t pos = -1;
    bool key = false;
    bool discard = false;  // outside the edit list: decoded, never shown
};

// Where each packet's picture falls among the decoded frames and in time.
struct FrameTiming {
    bool timed = false;     // every shown packet has a time
    bool variable = false;  // the times do not fall one per tick of the rate
    int64_t frames = 0;     // output frames at the rate (when variable)
    std::vector<int64_t> shown;            // per output frame, the decoded frame on screen (when variable)
    std::vector<int64_t> decodedOfPacket;  // per packet, its decoded frame (-1: never shown)
    std::vector<int64_t> keyFrames;        // decoded frames that are keyframes, ascending
};
// Lays the packets out in time: decoded frames in presentation order, each
// run of timestamps that jumps back (or more than ten seconds forward), as
// joined recordings and broadcast captures do, placed after the one before.
// Each output tick at `rate` shows the last decoded frame whose time rounds
// to it or before.
FrameTiming TimeFrames(const std::vector<PacketTime> &packets, const Rational &timeBase, const Rational &rate);
// The output frame showing decoded frame `decoded` first, or the next one
// shown after it (frames when none).
int64_t OutputFrameOf(const VideoInfo &info, int64_t decoded);
// "3, 7-9, 12" (at most `limit` items, then "and N more").
std::string SpanListText(const std::vector<FrameSpan> &spans, size_t limit = 8);

// The largest picture side taken, as hosts limit their layers: a header
// claiming more is refused before anything is allocated for it.
inline constexpr int64_t kMaxPictureSide = 30000;
// Throws CliError naming the file when a side is above kMaxPictureSide.
void CheckPictureSize(const std::string &path, int64_t width, int64_t height);

// Runs ffprobe; throws CliError naming the file and ffprobe's complaint.
// conformRate: the rate a variable-rate video is conformed to (default: the
// rate the stream gives).
VideoInfo ProbeVideo(const std::string &path, const std::optional<Rational> &conformRate = std::nullopt);
// The lines for the user about what the probe found: variable rate, damage,
// size changes ("" when nothing).
std::vector<std::string> VideoNotes(const std::string &path, const VideoInfo &info);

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
