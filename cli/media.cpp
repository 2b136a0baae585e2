/*
 * Finds out what a video or image path holds before anything is rendered. ProbeVideo drives
 * ffprobe through several runs: the headers, the first decoded frame, a scan of the packets and,
 * when that scan warns of corrupt ones, a second packet listing without them. The small parsers at
 * the top turn ffprobe's text into maps and numbers, where an empty string or nullopt stands for
 * "not stated". TimeFrames then maps packets to decoded and output frames, and OutputFrameOf uses
 * that map to place damage and size changes, so both depend on the timing being settled first.
 * VideoNotes words the findings for the user, and the functions at the end deal with file names
 * and sequence patterns alone.
 */
#include "media.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <system_error>

#include "error.h"
#include "process.h"

namespace fs = std::filesystem;

namespace pelko::cli {
namespace {

// False for an empty string, so callers need no separate check. The lambda takes unsigned char
// because isdigit is undefined for negative char values.
bool AllDigits(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Accepts plain digits alone: no sign, space or decimal point. The limit of 15 digits keeps
// std::stoll from overflowing and throwing, so bad text from ffprobe or a file name ends as
// nullopt and not as an exception.
std::optional<int64_t> ToInt(const std::string &s) {
    if (!AllDigits(s) || s.size() > 15) return std::nullopt;
    return std::stoll(s);
}

// Calls f with each line of ffprobe's output, without its newline.
template <typename F>
void ForEachLine(const std::string &text, F f) {
    // A last line without a newline is still passed on, since its end is then taken as the end of
    // the text. Blank lines arrive as empty strings, which the parsers below skip because they
    // hold no separator.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        f(text.substr(start, end - start));
        start = end + 1;
    }
}

// ffprobe's flat output: section.sub.N.key="value" lines.
std::map<std::string, std::string> ParseFlat(const std::string &text) {
    std::map<std::string, std::string> kv;
    ForEachLine(text, [&](const std::string &line) {
        // Splits at the first '=', so a value may contain more of them. One outer pair of quotes
        // is removed and escapes inside are left alone. If a key comes twice, the later value
        // wins.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        kv[line.substr(0, eq)] = value;
    });
    return kv;
}

// Folds a missing key, "N/A" and "unknown" into the empty string. ToInt and ParseRate both give
// nullopt for that, so callers handle "not stated" in one place.
std::string Get(const std::map<std::string, std::string> &kv, const std::string &key) {
    auto it = kv.find(key);
    if (it == kv.end() || it->second == "N/A" || it->second == "unknown") return {};
    return it->second;
}

// Checks what the operating system can tell before any tool runs.
void CheckReadable(const std::string &path) {
    // The error_code overload keeps a failing status call from throwing a filesystem error; the
    // user gets a CliError that names the path instead.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) throw CliError(path + ": no such file");
    if (fs::is_directory(st)) throw CliError(path + ": is a directory, not a video or image");
    if (::access(path.c_str(), R_OK) != 0) throw CliError(path + ": cannot be read (permission denied)");
}

int64_t Gcd(int64_t a, int64_t b) { return std::gcd(a, b); }

}  // namespace

// The comparison is strict, so a side of exactly kMaxPictureSide passes. ProbeVideo calls this for
// the header's size and again for the decoded size, because the two can differ.
void CheckPictureSize(const std::string &path, int64_t width, int64_t height) {
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        throw CliError(path + ": is " + std::to_string(width) + "x" + std::to_string(height) +
                       "; pictures larger than " + std::to_string(kMaxPictureSide) + " pixels a side are refused");
}

// A whole rate prints without its denominator, 25/1 as "25", while 30000/1001 keeps both parts.
std::string Rational::text() const {
    if (den == 1) return std::to_string(num);
    return std::to_string(num) + "/" + std::to_string(den);
}

// Reads "N/D" or a decimal and returns the rate in lowest terms, so equal rates compare equal:
// "50/2" becomes 25/1. Zero on either side gives nullopt, which covers the "0/0" ffprobe prints
// for a rate it does not know. ProbeVideo also uses it for time bases such as "1/90000".
std::optional<Rational> ParseRate(const std::string &text) {
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        auto n = ToInt(text.substr(0, slash)), d = ToInt(text.substr(slash + 1));
        if (!n || !d || *n <= 0 || *d <= 0) return std::nullopt;
        const int64_t g = Gcd(*n, *d);
        return Rational{*n / g, *d / g};
    }
    // Decimal rates: the NTSC family is meant whenever it is written short.
    static const std::pair<const char *, Rational> ntsc[] = {
        {"23.976", {24000, 1001}}, {"23.98", {24000, 1001}}, {"29.97", {30000, 1001}},
        {"47.952", {48000, 1001}}, {"59.94", {60000, 1001}}, {"119.88", {120000, 1001}},
    };
    // Compared as text, so just these spellings map to the 1001 family. Other decimals are taken
    // at face value below: "12.5" becomes 125/10 and then 25/2.
    for (const auto &[name, rate] : ntsc)
        if (text == name) return rate;
    // Without a dot, find gives npos and substr(0, npos) is the whole text, so "25" runs through
    // the same path with an empty fraction and a denominator of 1.
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    // At most nine digits before the point: no rate is near a billion
    // frames a second, and the fraction below stays far inside 64 bits.
    if (!AllDigits(whole) || whole.size() > 9 || (dot != std::string::npos && !AllDigits(frac)) || frac.size() > 6)
        return std::nullopt;
    int64_t den = 1;
    for (size_t i = 0; i < frac.size(); ++i) den *= 10;
    const int64_t num = std::stoll(whole) * den + (frac.empty() ? 0 : std::stoll(frac));
    if (num <= 0) return std::nullopt;
    const int64_t g = Gcd(num, den);
    return Rational{num / g, den / g};
}

namespace {

// ffprobe's compact output: "section|key=value|key=value" lines.
std::vector<std::pair<std::string, std::map<std::string, std::string>>> ParseCompact(const std::string &text) {
    // Rows stay in the order ffprobe printed them. TimeFrames relies on this: where times are
    // missing, the order of packets is the order of frames.
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> rows;
    ForEachLine(text, [&](const std::string &line) {
        // The text before the first '|' is the section name ("packet", "frame"). A line without a
        // '|' is no row and is dropped.
        size_t at = line.find('|');
        if (at == std::string::npos) return;
        rows.emplace_back(line.substr(0, at), std::map<std::string, std::string>{});
        while (at != std::string::npos) {
            const size_t next = line.find('|', at + 1);
            const std::string field = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            const size_t eq = field.find('=');
            // Side data lists follow the packet's own fields; they are not read.
            if (eq == std::string::npos) break;
            rows.back().second[field.substr(0, eq)] = field.substr(eq + 1);
            at = next;
        }
    });
    return rows;
}

// Timestamps may be negative, for example where a stream starts before zero, and ToInt refuses a
// sign. A lone "-" leaves an empty string and so gives nullopt.
std::optional<int64_t> ToSigned(const std::string &s) {
    if (!s.empty() && s[0] == '-') {
        auto v = ToInt(s.substr(1));
        return v ? std::optional<int64_t>(-*v) : std::nullopt;
    }
    return ToInt(s);
}

// Codecs whose frames mostly refer to others: their keyframes are few, so
// decoding only those to see the picture size stays cheap.
bool PredictsFrames(const std::string &codec) {
    // Compared with ffprobe's codec_name exactly. A codec that is not listed has no keyframes
    // decoded in ProbeVideo's scan, so no size changes are looked for in it.
    static const char *codecs[] = {"h264", "hevc", "mpeg2video", "mpeg1video", "mpeg4", "vp8",
                                   "vp9",  "av1",  "vc1",        "theora",     "h263"};
    return std::any_of(std::begin(codecs), std::end(codecs), [&](const char *c) { return codec == c; });
}

// ffmpeg's names of the containers that carry damage and timestamp breaks
// as a matter of course (broadcast, camcorders, discs).
bool IsTransportStream(const std::string &format) {
    // Compares the whole format_name, not a part of it. The result becomes info.concealDamage,
    // without which VideoNotes says nothing about damaged packets.
    return format == "mpegts" || format == "mpeg" || format == "mpegvideo" || format == "h264" ||
           format == "hevc";
}

// Products of a time, a time base and a rate outgrow 64 bits.
__extension__ typedef __int128 Wide;

// Rounded to the nearest tick, halves up; times are never negative here.
int64_t TicksAt(int64_t time, const Rational &timeBase, const Rational &rate) {
    // Adding half the denominator before dividing rounds to nearest in whole numbers. Time 1 in a
    // 1/50 time base at 25 fps is exactly half a tick: num is 25, den is 50, and (50 + 50) / 100
    // gives 1.
    const Wide num = static_cast<Wide>(time) * timeBase.num * rate.num;
    const Wide den = static_cast<Wide>(timeBase.den) * rate.den;
    return static_cast<int64_t>((2 * num + den) / (2 * den));
}

std::string SecondsText(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f s", s);
    return b;
}

std::string RateWords(const Rational &r) {
    char b[48];
    // Whole rates read "25 fps"; others show the decimal and the exact fraction, "29.970 fps
    // (30000/1001)".
    if (r.den == 1)
        std::snprintf(b, sizeof b, "%lld fps", static_cast<long long>(r.num));
    else
        std::snprintf(b, sizeof b, "%.3f fps (%s)", r.value(), r.text().c_str());
    return b;
}

// The rate a variable-rate stream's frames come at when they come fastest:
// the mean of the shortest intervals that make up a tenth of all or more
// (a phone's 30 fps stretches, not its 10 fps ones; 33 and 34 ms in a
// millisecond time base average to 29.97), given as the rate the stream
// states or a standard one when that is within half a percent.
std::optional<Rational> BaseRate(const std::vector<PacketTime> &packets, const Rational &timeBase,
                                 const std::optional<Rational> &stated, const std::optional<Rational> &average) {
    // Works from the gaps between sorted presentation times and not from durations. Returns
    // nullopt when there is no usable time base or no two different times, and ProbeVideo then
    // keeps the rate it already had.
    if (!timeBase.valid()) return std::nullopt;
    std::vector<int64_t> times;
    for (const PacketTime &p : packets)
        if (!p.discard && p.pts) times.push_back(*p.pts);
    std::sort(times.begin(), times.end());
    std::vector<int64_t> steps;
    // Equal times give a gap of zero, which says nothing about the rate, so they are left out.
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] > times[i - 1]) steps.push_back(times[i] - times[i - 1]);
    if (steps.empty()) return std::nullopt;
    std::vector<int64_t> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    // The shortest interval that is common, not a stray.
    const size_t tenth = std::max<size_t>(1, sorted.size() / 10);
    // Slides a window of a tenth of the sorted gaps upwards and stops at the first whose longest
    // gap is at most 1.5 times its shortest. With 20 gaps starting 5, 33, 33, 34 the window is 2:
    // 5 and 33 are too far apart, 33 and 33 fit, so common is 33 and the 5 counts as a stray.
    // Below 20 gaps the window is 1 and the shortest gap is taken. If no window fits, the longest
    // gap stands.
    int64_t common = sorted.back();
    for (size_t i = 0; i + tenth <= sorted.size(); ++i)
        if (sorted[i + tenth - 1] * 2 <= sorted[i] * 3) {
            common = sorted[i];
            break;
        }
    // Averages the gaps from half of common to one and a half times it; for 33 that is 17 to 49.
    // Since common is itself one of the steps, n is at least 1 and the division below has a
    // divisor.
    int64_t sum = 0, n = 0;
    for (int64_t step : steps)
        if (step * 2 >= common && step * 2 <= common * 3) sum += step, ++n;
    const double seconds = static_cast<double>(sum) / static_cast<double>(n) * static_cast<double>(timeBase.num) /
                           static_cast<double>(timeBase.den);
    if (seconds <= 0) return std::nullopt;
    const double fps = 1.0 / seconds;
    std::vector<Rational> candidates;
    if (stated) candidates.push_back(*stated);
    if (average) candidates.push_back(*average);
    for (Rational r : {Rational{24000, 1001}, Rational{24, 1}, Rational{25, 1}, Rational{30000, 1001}, Rational{30, 1},
                       Rational{48, 1}, Rational{50, 1}, Rational{60000, 1001}, Rational{60, 1}, Rational{100, 1},
                       Rational{120000, 1001}, Rational{120, 1}, Rational{240, 1}})
        candidates.push_back(r);
    // The first match wins, so the rates the stream gives come before the standard ones. The order
    // matters for neighbours: 24000/1001 and 24 differ by about 0.1 %, and both can lie within the
    // half percent.
    for (const Rational &r : candidates)
        if (r.valid() && std::fabs(r.value() - fps) <= 0.005 * fps) return r;
    // Anything else to a thousandth of a frame a second.
    return ParseRate([&] {
        // Going through text and ParseRate yields a reduced fraction: 17.5 prints as "17.500" and
        // comes back as 35/2. A rate so low that it prints as "0.000" gives nullopt.
        char b[32];
        std::snprintf(b, sizeof b, "%.3f", fps);
        return std::string(b);
    }());
}

}  // namespace

// Sorts packets into the order their frames are shown and checks whether frame j falls on tick j
// of the rate. If so, or if times are missing, shown stays empty and decoded and output numbers
// are the same. Otherwise variable is set and shown[k] names the decoded frame on screen at output
// frame k. In every case decodedOfPacket is indexed like packets and holds -1 for discarded ones.
FrameTiming TimeFrames(const std::vector<PacketTime> &packets, const Rational &timeBase, const Rational &rate) {
    FrameTiming t;
    t.decodedOfPacket.assign(packets.size(), -1);
    struct Entry {
        int64_t time;
        size_t packet;
    };
    // A packet without a presentation time (MPEG program streams leave
    // them out, raw streams have none) leaves only the decoder's order.
    t.timed = timeBase.valid() && rate.valid();
    for (const PacketTime &p : packets)
        if (!p.discard && !p.pts) t.timed = false;
    if (!t.timed) {
        // Without times the decoder's order is the file's.
        int64_t j = 0;
        for (size_t i = 0; i < packets.size(); ++i)
            if (!packets[i].discard) {
                if (packets[i].key) t.keyFrames.push_back(j);
                t.decodedOfPacket[i] = j++;
            }
        t.frames = j;
        return t;
    }
    // A frame without a duration lasts one tick of the rate.
    const int64_t tick = std::max<int64_t>(
        1, static_cast<int64_t>((static_cast<Wide>(rate.den) * timeBase.den) /
                                (static_cast<Wide>(rate.num) * timeBase.num)));
    // Both limits are in units of the time base. At 1/90000 ten seconds are 900000 units and half
    // a millisecond is 45. In a millisecond time base halfMs truncates to 0, so the test for tiny
    // steps has no effect there.
    const int64_t tenSeconds = static_cast<int64_t>(10 * static_cast<Wide>(timeBase.den) / timeBase.num);
    // Decode times a muxer nudged forward past a join (by a unit or two)
    // step by far less than any frame lasts.
    const int64_t halfMs = static_cast<int64_t>(static_cast<Wide>(timeBase.den) / (2000 * static_cast<Wide>(timeBase.num)));

    std::vector<Entry> order, segment;
    // offset is the summed length of the runs already finished; segMin and segEnd are the earliest
    // start and latest end within the current one.
    int64_t offset = 0, segMin = 0, segEnd = 0;
    std::optional<int64_t> lastKey;
    // Ends a run: its frames are sorted by time and moved so that its earliest one lands where the
    // previous run ended. If the first run spans 9000 to 99000 and the next starts at 500, offset
    // becomes 90000 and the frame at 500 lands there. The shift also makes the first frame of the
    // clip time 0, so TicksAt gets no negative times.
    auto flush = [&] {
        if (segment.empty()) return;
        // Stable, so frames with the same time stay in file order.
        std::stable_sort(segment.begin(), segment.end(), [](const Entry &a, const Entry &b) { return a.time < b.time; });
        for (const Entry &e : segment) order.push_back({offset + (e.time - segMin), e.packet});
        offset += segEnd - segMin;
        segment.clear();
    };
    for (size_t i = 0; i < packets.size(); ++i) {
        const PacketTime &p = packets[i];
        if (p.discard) continue;
        // Runs of timestamps are told apart by decode times, which only
        // ever grow inside one; presentation times jump about with B-frames.
        if (p.dts) {
            // A new run starts when decode time goes back, hardly moves or leaps more than ten
            // seconds. The flush comes before this packet is added, so the packet opens the new
            // run. A leap of that kind is closed up and not filled with repeated frames. A packet
            // without a decode time stays in the current run.
            if (lastKey && (*p.dts < *lastKey || *p.dts - *lastKey < halfMs || *p.dts - *lastKey > tenSeconds))
                flush();
            lastKey = *p.dts;
        }
        // Each packet that gets here has a pts, because one kept packet without it clears t.timed
        // and returns above.
        const int64_t time = *p.pts;
        const int64_t end = time + (p.duration > 0 ? p.duration : tick);
        // The first packet of a run must set both bounds; otherwise the values left from the
        // previous run would leak into the min and max below.
        if (segment.empty()) {
            segMin = time;
            segEnd = end;
        }
        segMin = std::min(segMin, time);
        // The latest end is kept and not the last packet's, since with reordered frames the last
        // packet in the file need not be the last one shown.
        segEnd = std::max(segEnd, end);
        segment.push_back({time, i});
    }
    // The last run has no break after it to end it. From here on offset is the length of the whole
    // clip.
    flush();

    // At 25 fps in milliseconds, times 0, 40, 80 give ticks 0, 1, 2, one frame each. Times 0, 40,
    // 120 give 0, 1, 3, so one frame misses its place and the stream counts as variable.
    std::vector<int64_t> ticks(order.size());
    bool oneToOne = true;
    for (size_t j = 0; j < order.size(); ++j) {
        t.decodedOfPacket[order[j].packet] = static_cast<int64_t>(j);
        if (packets[order[j].packet].key) t.keyFrames.push_back(static_cast<int64_t>(j));
        ticks[j] = TicksAt(order[j].time, timeBase, rate);
        if (ticks[j] != static_cast<int64_t>(j)) oneToOne = false;
    }
    t.frames = static_cast<int64_t>(order.size());
    if (oneToOne || order.empty()) return t;

    t.variable = true;
    // The clip lasts as long as its timestamps say, but at least through the tick of its last
    // frame. For times 0, 40, 120 lasting 40 each, offset is 160, which is tick 4, and the last
    // tick plus one is 4 as well.
    t.frames = std::max(TicksAt(offset, timeBase, rate), ticks.back() + 1);
    t.shown.resize(static_cast<size_t>(t.frames));
    size_t j = 0;
    // Each output frame shows the latest decoded frame whose tick has been reached: ticks 0, 1, 3
    // give shown = 0, 1, 1, 2. Where several frames share a tick the last is shown and the others
    // are dropped. The ticks never go down, so neither does shown, and OutputFrameOf's binary
    // search needs that.
    for (int64_t k = 0; k < t.frames; ++k) {
        while (j + 1 < ticks.size() && ticks[j + 1] <= k) ++j;
        t.shown[static_cast<size_t>(k)] = static_cast<int64_t>(j);
    }
    return t;
}

// Gives the first output frame that shows this decoded frame or, if it was dropped, the next one
// shown. With shown = 0, 1, 1, 2, decoded frame 2 is output frame 3. A frame past the end gives
// the clip's length, which is no valid frame number, so callers compare the result with
// info.frames.
int64_t OutputFrameOf(const VideoInfo &info, int64_t decoded) {
    if (info.shown.empty()) return std::min(decoded, info.frames);
    return std::lower_bound(info.shown.begin(), info.shown.end(), decoded) - info.shown.begin();
}

// The limit counts spans, not frames. Spans 0 to 2 and 5 to 5 read "0-2, 5"; what exceeds the
// limit is summed up as "and N more".
std::string SpanListText(const std::vector<FrameSpan> &spans, size_t limit) {
    std::string s;
    for (size_t k = 0; k < spans.size() && k < limit; ++k) {
        s += (k ? ", " : "") + std::to_string(spans[k].first);
        if (spans[k].last > spans[k].first) s += "-" + std::to_string(spans[k].last);
    }
    if (spans.size() > limit) s += " and " + std::to_string(spans.size() - limit) + " more";
    return s;
}

// The steps build on each other: the header picks the stream, the first decoded frame corrects its
// size, rotation swaps the sides, and the packet scan settles rate and length before damage and
// size changes are turned into output frame numbers. conformRate counts only when the stream
// states no rate or its frames are not one per tick; a constant-rate stream keeps its own.
// Failures are thrown as CliError with the path in front.
VideoInfo ProbeVideo(const std::string &path, const std::optional<Rational> &conformRate) {
    CheckReadable(path);
    // The "--" ends the options, so a path that starts with a dash is still read as a file. The
    // pixel format table is asked for in the same run and read further down for the bit depth.
    RunResult r = Run({"ffprobe", "-v", "error", "-of", "flat", "-show_entries",
                       "stream=index,codec_type,codec_name,width,height,pix_fmt,r_frame_rate,avg_frame_rate,"
                       "nb_frames,color_space,color_range,color_transfer,color_primaries,time_base,"
                       "sample_aspect_ratio:"
                       "stream_disposition=attached_pic:stream_tags=rotate:stream_side_data=rotation:format=format_name",
                       "-show_pixel_formats", "--", path});
    if (r.status != 0)
        throw CliError(path + ": not a video ffprobe can read (" + LastLines(r.err, 2) + ")");
    const auto kv = ParseFlat(r.out);

    VideoInfo info;
    info.format = Get(kv, "format.format_name");
    int video = -1;
    // i is the place in ffprobe's list, and the first missing index key ends the loop. The first
    // video stream that is not an attached picture, such as cover art in a music file, is taken.
    // Audio streams are counted, and the codec of the first is kept.
    for (int i = 0; kv.count("streams.stream." + std::to_string(i) + ".index"); ++i) {
        const std::string s = "streams.stream." + std::to_string(i) + ".";
        const std::string type = Get(kv, s + "codec_type");
        if (type == "audio") {
            if (info.audioStreams++ == 0) info.audioCodec = Get(kv, s + "codec_name");
        } else if (type == "video" && video < 0 && Get(kv, s + "disposition.attached_pic") != "1") {
            video = i;
        }
    }
    if (video < 0) throw CliError(path + ": has no video stream");
    const std::string s = "streams.stream." + std::to_string(video) + ".";
    // The later runs select the stream by its own index, which is read from the output and not
    // assumed to equal its place in the list.
    const std::string streamIndex = Get(kv, s + "index");
    info.codec = Get(kv, s + "codec_name");
    info.width = static_cast<int32_t>(ToInt(Get(kv, s + "width")).value_or(0));
    info.height = static_cast<int32_t>(ToInt(Get(kv, s + "height")).value_or(0));
    info.pixFmt = Get(kv, s + "pix_fmt");
    if (info.width <= 0 || info.height <= 0 || info.pixFmt.empty())
        throw CliError(path + ": the video stream has no picture size or pixel format (damaged file?)");
    CheckPictureSize(path, info.width, info.height);
    info.concealDamage = IsTransportStream(info.format);
    {
        // "0:1" and "N/A": the stream does not say, which players take as square.
        const std::string sar = Get(kv, s + "sample_aspect_ratio");
        // A missing ratio has no colon and "0:1" fails the test for positive numbers; in both
        // cases info.sar keeps its default.
        const size_t colon = sar.find(':');
        if (colon != std::string::npos)
            if (auto n = ToInt(sar.substr(0, colon)), d = ToInt(sar.substr(colon + 1)); n && d && *n > 0 && *d > 0) {
                const int64_t g = Gcd(*n, *d);
                info.sar = Rational{*n / g, *d / g};
            }
    }

    // The header's size is not always what the decoder writes (a Theora
    // picture region with an offset, concatenated captures): the clip is as
    // large as its first decoded frame, and every frame is decoded to that.
    RunResult first = Run({"ffprobe", "-v", "error", "-select_streams", streamIndex, "-read_intervals", "%+#1",
                           "-show_entries", "frame=width,height", "-of", "flat", "--", path});
    if (first.status != 0)
        throw CliError(path + ": cannot decode its first frame (" + LastLines(first.err, 2) + ")");
    const auto firstKv = ParseFlat(first.out);
    const auto decodedWidth = ToInt(Get(firstKv, "frames.frame.0.width"));
    const auto decodedHeight = ToInt(Get(firstKv, "frames.frame.0.height"));
    // An exit status of 0 does not prove that a frame came out, so the size itself is checked.
    if (!decodedWidth || !decodedHeight || *decodedWidth <= 0 || *decodedHeight <= 0)
        throw CliError(path + ": the video stream has no frames");
    // Checked while the values are still 64 bits wide, since the casts below would cut a huge one
    // down to something that looks valid.
    CheckPictureSize(path, *decodedWidth, *decodedHeight);
    info.width = static_cast<int32_t>(*decodedWidth);
    info.height = static_cast<int32_t>(*decodedHeight);

    // Phone footage is stored sideways with a rotation to show it upright;
    // ffmpeg decodes it upright, so the picture's sides swap.
    bool quarterTurn = false;
    std::string rotation = Get(kv, s + "side_data_list.side_data.0.rotation");
    // The side data comes first, and the rotate tag is the fallback for files that carry just
    // that.
    if (rotation.empty()) rotation = Get(kv, s + "tags.rotate");
    if (!rotation.empty()) {
        // The sign and half turns do not matter for the size: -90, 90 and 270 all leave 90 and
        // swap the sides, while 180 leaves 0 and keeps them.
        const long turn = std::labs(std::strtol(rotation.c_str(), nullptr, 10)) % 180;
        if (turn == 90) {
            std::swap(info.width, info.height);
            quarterTurn = true;
        }
    }
    // A pixel turned on its side has its proportions turned too: 4/3 becomes 3/4.
    if (quarterTurn) info.sar = Rational{info.sar.den, info.sar.num};
    info.tags = {Get(kv, s + "color_space"), Get(kv, s + "color_range"), Get(kv, s + "color_transfer"),
                 Get(kv, s + "color_primaries")};

    // r_frame_rate is the exact base rate for constant-rate streams
    // (30000/1001); avg_frame_rate can be a long fraction from rounded
    // durations. Prefer r when both agree to 1 %.
    const auto rr = ParseRate(Get(kv, s + "r_frame_rate"));
    const auto ar = ParseRate(Get(kv, s + "avg_frame_rate"));
    // With r at 30 and an average of 24.8 the difference of 5.2 exceeds the allowed 0.3, so the
    // average is used. The rate given by the user is the last resort here.
    if (rr && (!ar || std::fabs(rr->value() - ar->value()) <= 0.01 * rr->value()))
        info.rate = *rr;
    else if (ar)
        info.rate = *ar;
    else if (!conformRate)
        throw CliError(path + ": the video stream has no frame rate; give one with --fps");
    else
        info.rate = *conformRate;
    // Kept apart because info.rate may be replaced once the packets are timed. VideoNotes compares
    // the two to tell missing frames from a variable rate.
    info.streamRate = info.rate;

    // Bit depth of the stream's pixel format, from ffmpeg's own table.
    int bits = 8;
    bool isFloat = info.pixFmt.find("f32") != std::string::npos || info.pixFmt.find("f16") != std::string::npos;
    for (int i = 0; kv.count("pixel_formats.pixel_format." + std::to_string(i) + ".name"); ++i) {
        const std::string p = "pixel_formats.pixel_format." + std::to_string(i) + ".";
        if (Get(kv, p + "name") != info.pixFmt) continue;
        // The deepest component decides, starting from 8 bits. Integer formats above 8 bits, such
        // as 10-bit video, are handled as U16, and a float format is F32 whatever its component
        // sizes.
        for (int c = 0; c < 4; ++c)
            if (auto b = ToInt(Get(kv, p + "components.component." + std::to_string(c) + ".bit_depth")))
                bits = std::max(bits, static_cast<int>(*b));
        if (Get(kv, p + "flags.float") == "1") isFloat = true;
        break;
    }
    info.depth = isFloat ? host::PixelDepth::F32 : bits > 8 ? host::PixelDepth::U16 : host::PixelDepth::U8;

    // One read of the stream's packets (which decodes nothing) gives when
    // each frame is shown; for codecs that predict frames, the keyframes
    // are decoded too, to see where the picture size changes. A file that
    // ends early says so here. Transport streams list the stream a second
    // time under its program; the packets are listed once.
    const bool sizes = PredictsFrames(info.codec);
    // "level+" puts a tag such as "[error]" into every message, which the reading of c.err below
    // looks for. In the output format, p=1 prints the section name and nk=0 the keys, and
    // ParseCompact needs both.
    std::vector<std::string> scan = {"ffprobe", "-loglevel", "level+warning", "-select_streams", streamIndex};
    if (sizes) scan.insert(scan.end(), {"-skip_frame", "nokey"});
    scan.insert(scan.end(), {"-show_entries",
                             std::string("packet=pts,dts,duration,pos,flags") + (sizes ? ":frame=pkt_pos,width,height" : ""),
                             "-of", "compact=p=1:nk=0", "--", path});
    RunResult c = Run(scan);
    if (c.status != 0) throw CliError(path + ": cannot be read to its end (" + LastLines(c.err, 2) + ")");
    std::vector<PacketTime> packets;
    std::vector<std::pair<int64_t, std::pair<int32_t, int32_t>>> keySizes;  // packet position, size
    for (const auto &entry : ParseCompact(c.out)) {
        // Named, not a structured binding: clang 14 cannot capture those.
        const std::string &section = entry.first;
        const auto &fields = entry.second;
        auto field = [&](const char *k) -> std::string {
            auto it = fields.find(k);
            return it == fields.end() || it->second == "N/A" ? std::string() : it->second;
        };
        if (section == "packet") {
            PacketTime p;
            p.pts = ToSigned(field("pts"));
            p.dts = ToSigned(field("dts"));
            p.duration = ToSigned(field("duration")).value_or(0);
            p.pos = ToSigned(field("pos")).value_or(-1);
            const std::string flags = field("flags");
            // The flags are fixed columns: K in the first marks a keyframe, D in the second a
            // packet whose frame is not to be shown.
            p.key = !flags.empty() && flags[0] == 'K';
            p.discard = flags.size() > 1 && flags[1] == 'D';
            packets.push_back(p);
        } else if (section == "frame") {
            auto w = ToInt(field("width")), h = ToInt(field("height"));
            // The decoded frame carries the byte position of its packet. That is the link used
            // later to find its place among the packets.
            if (w && h) keySizes.push_back({ToSigned(field("pkt_pos")).value_or(-1), {static_cast<int32_t>(*w), static_cast<int32_t>(*h)}});
        }
    }
    // The scan speaks at warning level for the damage it names; a complaint
    // of the container itself at error level is a file that ends early or
    // is broken where no player could go on. Its decoder's complaints are
    // the keyframes' damage, seen again when the frames are decoded.
    int64_t corruptWarnings = 0;
    std::string containerErrors;
    {
        size_t start = 0;
        const std::string &err = c.err;
        while (start < err.size()) {
            size_t end = err.find('\n', start);
            if (end == std::string::npos) end = err.size();
            const std::string line = err.substr(start, end - start);
            start = end + 1;
            // The comma belongs to the search text: without it, stream 1 would also match messages
            // about stream 10.
            if (line.find("Packet corrupt (stream = " + streamIndex + ",") != std::string::npos) ++corruptWarnings;
            // rfind with position 0 tests whether the line starts with the codec's name, as
            // messages from the decoder do.
            const bool fromDecoder = line.rfind("[" + info.codec + " @", 0) == 0;
            if (line.find("[error]") != std::string::npos && !fromDecoder) containerErrors += line + "\n";
        }
    }

    const auto nbFrames = ToInt(Get(kv, s + "nb_frames"));
    // Container errors refuse the file only when the header gives no frame count. With a positive
    // count, the probe goes on.
    if (!(nbFrames && *nbFrames > 0) && !containerErrors.empty()) {
        std::string why = LastLines(containerErrors, 2);
        for (const char *tag : {"[error] "})
            for (size_t at; (at = why.find(tag)) != std::string::npos;) why.erase(at, std::strlen(tag));
        throw CliError(path + ": the file is damaged or incomplete (" + why + ")");
    }

    const Rational timeBase = ParseRate(Get(kv, s + "time_base")).value_or(Rational{0, 0});
    // The first pass tests the frames against the stream's own rate. Only if they do not fit one
    // per tick is another rate chosen.
    FrameTiming timing = TimeFrames(packets, timeBase, info.rate);
    if (timing.variable) {
        // The user's rate wins, then the one measured from the packets, then the one already set.
        // The frames are timed again if that changes the rate, because ticks and output numbers
        // belong to one rate only.
        Rational to = conformRate ? *conformRate : BaseRate(packets, timeBase, rr, ar).value_or(info.rate);
        if (!(to == info.rate)) timing = TimeFrames(packets, timeBase, to);
        info.rate = to;
        info.variableRate = true;
        info.frames = timing.frames;
        info.shown = timing.shown;
        int64_t distinct = 0;
        for (size_t k = 0; k < info.shown.size(); ++k)
            if (k == 0 || info.shown[k] != info.shown[k - 1]) ++distinct;
        info.repeated = info.frames - distinct;
        int64_t decoded = 0;
        for (int64_t d : timing.decodedOfPacket) decoded += d >= 0;
        info.dropped = decoded - distinct;
    } else if (nbFrames && *nbFrames > 0) {
        // For a constant rate the container's own count is preferred, and the number of packets
        // read serves when there is none.
        info.frames = *nbFrames;
    } else {
        info.frames = static_cast<int64_t>(packets.size());
    }
    if (info.frames <= 0) throw CliError(path + ": the video stream has no frames");

    // Gives -1 for a packet whose frame is discarded, so callers must test for it before using the
    // number.
    auto outputOfPacket = [&](size_t p) -> int64_t {
        const int64_t d = timing.decodedOfPacket[p];
        return d < 0 ? -1 : OutputFrameOf(info, d);
    };
    if (corruptWarnings > 0) {
        // The damaged packets are the ones a read that drops them lacks.
        RunResult d = Run({"ffprobe", "-v", "error", "-fflags", "+discardcorrupt", "-select_streams", streamIndex,
                           "-show_entries", "packet=pos", "-of", "compact=p=1:nk=0", "--", path});
        // Packets are recognised by their byte position in the file. The list is sorted because
        // the binary search below needs it.
        std::vector<int64_t> kept;
        for (const auto &[section, f] : ParseCompact(d.out))
            if (auto it = f.find("pos"); section == "packet" && it != f.end())
                if (auto v = ToSigned(it->second)) kept.push_back(*v);
        std::sort(kept.begin(), kept.end());
        for (size_t p = 0; p < packets.size(); ++p) {
            if (std::binary_search(kept.begin(), kept.end(), packets[p].pos)) continue;
            // Counted before the packet is tied to a frame, so a damaged packet that shows nothing
            // still counts. There can thus be damaged packets with no damaged frames, which
            // VideoNotes words as "none shown".
            ++info.damagedPackets;
            const int64_t decoded = timing.decodedOfPacket[p];
            if (decoded < 0) continue;
            const int64_t from = OutputFrameOf(info, decoded);
            if (from >= info.frames) continue;
            info.damagedFrames.push_back(from);
            // Frames after it are predicted from it until the next keyframe.
            auto key = std::upper_bound(timing.keyFrames.begin(), timing.keyFrames.end(), decoded);
            // upper_bound finds the keyframe after this frame, even if the damaged one is a
            // keyframe itself. With keyframes at 0, 12 and 24, damage at 15 reaches to 23; with
            // none after it, it reaches the end of the clip. The max keeps the span from ending
            // before it starts when both land on the same output frame.
            const int64_t to = key == timing.keyFrames.end() ? info.frames - 1
                                                              : std::max(from, OutputFrameOf(info, *key) - 1);
            info.damagedSpans.push_back({from, std::min(to, info.frames - 1)});
        }
        std::sort(info.damagedFrames.begin(), info.damagedFrames.end());
        // Several damaged packets can land on one output frame at a variable rate, so repeats are
        // removed. VideoNotes relies on the sorted order to form runs.
        info.damagedFrames.erase(std::unique(info.damagedFrames.begin(), info.damagedFrames.end()),
                                 info.damagedFrames.end());
        std::sort(info.damagedSpans.begin(), info.damagedSpans.end(),
                  [](const FrameSpan &a, const FrameSpan &b) { return a.first < b.first; });
        // Joins spans that overlap or touch: 15-23 and 20-23 become 15-23, and 24-30 extends that
        // to 15-30. The spans no longer overlap afterwards, so adding up their lengths counts each
        // affected frame once.
        std::vector<FrameSpan> merged;
        for (const FrameSpan &sp : info.damagedSpans)
            if (!merged.empty() && sp.first <= merged.back().last + 1)
                merged.back().last = std::max(merged.back().last, sp.last);
            else
                merged.push_back(sp);
        info.damagedSpans = std::move(merged);
    }

    if (!keySizes.empty()) {
        std::map<int64_t, size_t> packetAt;
        for (size_t p = 0; p < packets.size(); ++p) packetAt[packets[p].pos] = p;
        std::vector<std::pair<int64_t, std::pair<int32_t, int32_t>>> byFrame;
        for (const auto &[pos, size] : keySizes)
            if (auto it = packetAt.find(pos); it != packetAt.end())
                if (const int64_t out = outputOfPacket(it->second); out >= 0) byFrame.push_back({out, size});
        // Keyframes come in decode order, but a change has to be noted where it shows, so they are
        // put in output order first.
        std::stable_sort(byFrame.begin(), byFrame.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        // Compared with the size as decoded, not with info.width and info.height, which may have
        // been swapped for a quarter turn. Each entry is compared with the one before it, so a
        // return to the first size is noted as a change too.
        std::pair<int32_t, int32_t> size = {*decodedWidth, *decodedHeight};
        for (const auto &[frame, at] : byFrame) {
            if (at != size && frame < info.frames) info.sizeChanges.push_back({frame, at.first, at.second});
            size = at;
        }
    }
    return info;
}

// Returns one sentence per finding and an empty list when there is nothing to tell. It only reads
// info, so ProbeVideo must have filled it.
std::vector<std::string> VideoNotes(const std::string &path, const VideoInfo &info) {
    std::vector<std::string> notes;
    if (info.variableRate) {
        // Frames divided by the rate, in the fraction's own terms: 300 frames at 30000/1001 last
        // 300 * 1001 / 30000 = 10.01 seconds.
        const double seconds = static_cast<double>(info.frames) * static_cast<double>(info.rate.den) /
                               static_cast<double>(info.rate.num);
        // A stream that keeps its rate but lacks frames has lost them.
        const std::string what = info.streamRate == info.rate
                                     ? " has frames missing: its frames are not one per tick of "
                                     : " has a variable frame rate: its frames are not one per tick of ";
        notes.push_back(path + what + RateWords(info.streamRate) + "; conformed to " + RateWords(info.rate) +
                        " as editors do, each frame showing the picture on screen at its time (" +
                        std::to_string(info.repeated) + " repeated, " + std::to_string(info.dropped) +
                        " dropped): " + std::to_string(info.frames) + " frames, " + SecondsText(seconds) +
                        " like the input; --fps picks another rate");
    }
    if (info.concealDamage && info.damagedPackets > 0) {
        // damagedFrames is sorted without repeats, so neighbours can be folded into runs: 3, 4, 5,
        // 9 reads "3-5, 9".
        std::vector<FrameSpan> own;
        for (int64_t f : info.damagedFrames) {
            if (!own.empty() && own.back().last + 1 == f)
                own.back().last = f;
            else
                own.push_back({f, f});
        }
        int64_t affected = 0;
        for (const FrameSpan &sp : info.damagedSpans) affected += sp.count();
        notes.push_back(path + ": " + std::to_string(info.damagedPackets) + " damaged packet" +
                        (info.damagedPackets == 1 ? "" : "s") + " in frame" + (info.damagedFrames.size() == 1 ? " " : "s ") +
                        (own.empty() ? "none shown" : SpanListText(own)) + "; decoded with concealment as players show it, " +
                        std::to_string(affected) + " frame" + (affected == 1 ? "" : "s") +
                        " affected up to the next keyframe (" + SpanListText(info.damagedSpans) +
                        "); --strict refuses a damaged input");
    }
    for (const SizeChange &c : info.sizeChanges)
        notes.push_back(path + " changes its picture size at frame " + std::to_string(c.frame) + " (to " +
                        std::to_string(c.width) + "x" + std::to_string(c.height) + "); frames from there are scaled to " +
                        std::to_string(info.width) + "x" + std::to_string(info.height) + ", as players show them");
    return notes;
}

// A known tag decides. An empty or unlisted one falls back on the picture size: 720x576 is taken
// as smpte170m, 960x720 as bt709 because of its height.
std::string DecodeMatrix(const VideoInfo &info) {
    static const char *known[] = {"bt709", "fcc", "bt470bg", "smpte170m", "smpte240m", "bt2020nc", "bt2020c"};
    for (const char *k : known)
        if (info.tags.matrix == k) {
            // The scale filter's names for the same matrices.
            if (info.tags.matrix == "bt470bg") return "bt470";
            if (info.tags.matrix == "bt2020nc" || info.tags.matrix == "bt2020c") return "bt2020";
            return info.tags.matrix;
        }
    return (info.width >= 1280 || info.height > 576) ? "bt709" : "smpte170m";
}

// Only the two tags ffprobe uses for range are translated; without one the choice is left to
// "auto".
std::string DecodeRange(const VideoInfo &info) {
    if (info.tags.range == "pc") return "full";
    if (info.tags.range == "tv") return "limited";
    return "auto";
}

std::string SequencePattern::path(int64_t number) const {
    std::string digits = std::to_string(number);
    // Zeros fill up to the padding, and longer numbers are written whole: with a padding of 4, 12
    // gives "0012" and 12345 stays "12345".
    if (static_cast<int>(digits.size()) < padding) digits.insert(0, static_cast<size_t>(padding) - digits.size(), '0');
    const std::string name = prefix + digits + suffix;
    return dir.empty() ? name : (fs::path(dir) / name).string();
}

std::string SequencePattern::display() const {
    // A padding of 0, as from "%d", still shows one '#', so the place of the number stays visible.
    const std::string hashes(static_cast<size_t>(std::max(padding, 1)), '#');
    const std::string name = prefix + hashes + suffix;
    return dir.empty() ? name : (fs::path(dir) / name).string();
}

// Looks at the file name alone; a pattern in a folder name is not seen. "shot.%04d.exr" and
// "shot.####.exr" both give prefix "shot.", suffix ".exr" and padding 4.
std::optional<SequencePattern> ParseSequencePattern(const std::string &path) {
    const fs::path p(path);
    const std::string name = p.filename().string();
    SequencePattern pat;
    pat.dir = p.parent_path().string();
    // printf style: %d, %4d, %04d
    const size_t pct = name.find('%');
    if (pct != std::string::npos) {
        size_t i = pct + 1;
        std::string width;
        while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) width += name[i++];
        // Two digits of width at most: no frame number needs more.
        if (i < name.size() && name[i] == 'd' && width.size() <= 2 && name.find('%', i + 1) == std::string::npos) {
            pat.prefix = name.substr(0, pct);
            pat.suffix = name.substr(i + 1);
            pat.padding = width.empty() ? 0 : std::stoi(width);
            return pat;
        }
        // A '%' settles the matter: if it does not form a single valid number field, the name is
        // no pattern, even if it also contains '#'.
        return std::nullopt;
    }
    // A run of '#' (or '@'), one digit each.
    const size_t h = name.find_first_of("#@");
    if (h != std::string::npos) {
        size_t e = h;
        while (e < name.size() && name[e] == name[h]) ++e;
        // A second run, or a mix such as "#@", leaves it unclear where the number goes, so the
        // name is not taken as a pattern.
        if (name.find_first_of("#@", e) != std::string::npos) return std::nullopt;
        pat.prefix = name.substr(0, h);
        pat.suffix = name.substr(e);
        pat.padding = static_cast<int>(e - h);
        return pat;
    }
    return std::nullopt;
}

// Returns the frame numbers present on disk, in ascending order. Errors go to ec and end the loop,
// so a missing folder gives an empty list and no exception.
std::vector<int64_t> ListSequenceFrames(const SequencePattern &pattern) {
    std::vector<int64_t> numbers;
    std::error_code ec;
    const fs::path dir = pattern.dir.empty() ? fs::path(".") : fs::path(pattern.dir);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // At least one character must be left between prefix and suffix. This also keeps the two
        // from overlapping in a short name, which would break the length worked out below.
        if (name.size() <= pattern.prefix.size() + pattern.suffix.size()) continue;
        if (name.compare(0, pattern.prefix.size(), pattern.prefix) != 0) continue;
        if (name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0) continue;
        const std::string digits =
            name.substr(pattern.prefix.size(), name.size() - pattern.prefix.size() - pattern.suffix.size());
        auto n = ToInt(digits);
        if (!n) continue;
        // A padded pattern names exactly its width, or more digits without a
        // leading zero once the numbers outgrow it.
        const bool fits = pattern.padding == 0
                              ? (digits.size() == 1 || digits[0] != '0')
                              : (static_cast<int>(digits.size()) == pattern.padding ||
                                 (static_cast<int>(digits.size()) > pattern.padding && digits[0] != '0'));
        // With a padding of 4, "0012" and "12345" count but "00123" does not; with a padding of 0,
        // "7" and "0" count but "07" does not. An accepted number therefore leads back to the same
        // file name through SequencePattern::path.
        if (fits) numbers.push_back(*n);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// Lower case and with its dot, "A.PNG" giving ".png", which is the form IsStillImageExtension
// compares with. A name without an extension gives an empty string.
std::string Extension(const std::string &path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool IsStillImageExtension(const std::string &ext) {
    static const char *exts[] = {".exr", ".png", ".tif", ".tiff", ".dpx", ".jpg", ".jpeg",
                                 ".tga", ".bmp", ".hdr", ".sgi", ".cin", ".webp", ".jp2"};
    return std::any_of(std::begin(exts), std::end(exts), [&](const char *e) { return ext == e; });
}

// Decided by the name alone, without touching the disk. Whatever lacks a known image extension
// counts as video, even a name with a pattern in it such as "take_##.mov".
MediaKind KindOfPath(const std::string &path) {
    if (!IsStillImageExtension(Extension(path))) return MediaKind::Video;
    return ParseSequencePattern(path) ? MediaKind::Sequence : MediaKind::Still;
}

}  // namespace pelko::cli
