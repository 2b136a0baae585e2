#include "media.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>
#include <system_error>

#include "error.h"
#include "process.h"

namespace fs = std::filesystem;

namespace pelko::cli {
namespace {

bool AllDigits(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::optional<int64_t> ToInt(const std::string &s) {
    if (!AllDigits(s) || s.size() > 15) return std::nullopt;
    return std::stoll(s);
}

// ffprobe's flat output: section.sub.N.key="value" lines.
std::map<std::string, std::string> ParseFlat(const std::string &text) {
    std::map<std::string, std::string> kv;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        kv[line.substr(0, eq)] = value;
    }
    return kv;
}

std::string Get(const std::map<std::string, std::string> &kv, const std::string &key) {
    auto it = kv.find(key);
    if (it == kv.end() || it->second == "N/A" || it->second == "unknown") return {};
    return it->second;
}

// Checks what the operating system can tell before any tool runs.
void CheckReadable(const std::string &path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) throw CliError(path + ": no such file");
    if (fs::is_directory(st)) throw CliError(path + ": is a directory, not a video or image");
    if (::access(path.c_str(), R_OK) != 0) throw CliError(path + ": cannot be read (permission denied)");
}

int64_t Gcd(int64_t a, int64_t b) { return std::gcd(a, b); }

}  // namespace

void CheckPictureSize(const std::string &path, int64_t width, int64_t height) {
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        throw CliError(path + ": is " + std::to_string(width) + "x" + std::to_string(height) +
                       "; pictures larger than " + std::to_string(kMaxPictureSide) + " pixels a side are refused");
}

std::string Rational::text() const {
    if (den == 1) return std::to_string(num);
    return std::to_string(num) + "/" + std::to_string(den);
}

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
    for (const auto &[name, rate] : ntsc)
        if (text == name) return rate;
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

VideoInfo ProbeVideo(const std::string &path) {
    CheckReadable(path);
    RunResult r = Run({"ffprobe", "-v", "error", "-of", "flat", "-show_entries",
                       "stream=index,codec_type,codec_name,width,height,pix_fmt,r_frame_rate,avg_frame_rate,"
                       "nb_frames,color_space,color_range,color_transfer,color_primaries:"
                       "stream_disposition=attached_pic:stream_tags=rotate:stream_side_data=rotation:format=format_name",
                       "-show_pixel_formats", "--", path});
    if (r.status != 0)
        throw CliError(path + ": not a video ffprobe can read (" + LastLines(r.err, 2) + ")");
    const auto kv = ParseFlat(r.out);

    VideoInfo info;
    int video = -1;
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
    const std::string streamIndex = Get(kv, s + "index");
    info.codec = Get(kv, s + "codec_name");
    info.width = static_cast<int32_t>(ToInt(Get(kv, s + "width")).value_or(0));
    info.height = static_cast<int32_t>(ToInt(Get(kv, s + "height")).value_or(0));
    info.pixFmt = Get(kv, s + "pix_fmt");
    if (info.width <= 0 || info.height <= 0 || info.pixFmt.empty())
        throw CliError(path + ": the video stream has no picture size or pixel format (damaged file?)");
    CheckPictureSize(path, info.width, info.height);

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
    if (!decodedWidth || !decodedHeight || *decodedWidth <= 0 || *decodedHeight <= 0)
        throw CliError(path + ": the video stream has no frames");
    CheckPictureSize(path, *decodedWidth, *decodedHeight);
    info.width = static_cast<int32_t>(*decodedWidth);
    info.height = static_cast<int32_t>(*decodedHeight);

    // Phone footage is stored sideways with a rotation to show it upright;
    // ffmpeg decodes it upright, so the picture's sides swap.
    std::string rotation = Get(kv, s + "side_data_list.side_data.0.rotation");
    if (rotation.empty()) rotation = Get(kv, s + "tags.rotate");
    if (!rotation.empty()) {
        const long turn = std::labs(std::strtol(rotation.c_str(), nullptr, 10)) % 180;
        if (turn == 90) std::swap(info.width, info.height);
    }
    info.tags = {Get(kv, s + "color_space"), Get(kv, s + "color_range"), Get(kv, s + "color_transfer"),
                 Get(kv, s + "color_primaries")};

    // r_frame_rate is the exact base rate for constant-rate streams
    // (30000/1001); avg_frame_rate can be a long fraction from rounded
    // durations. Prefer r when both agree to 1 %.
    const auto rr = ParseRate(Get(kv, s + "r_frame_rate"));
    const auto ar = ParseRate(Get(kv, s + "avg_frame_rate"));
    if (rr && (!ar || std::fabs(rr->value() - ar->value()) <= 0.01 * rr->value()))
        info.rate = *rr;
    else if (ar)
        info.rate = *ar;
    else
        throw CliError(path + ": the video stream has no frame rate; give one with --fps");

    // Bit depth of the stream's pixel format, from ffmpeg's own table.
    int bits = 8;
    bool isFloat = info.pixFmt.find("f32") != std::string::npos || info.pixFmt.find("f16") != std::string::npos;
    for (int i = 0; kv.count("pixel_formats.pixel_format." + std::to_string(i) + ".name"); ++i) {
        const std::string p = "pixel_formats.pixel_format." + std::to_string(i) + ".";
        if (Get(kv, p + "name") != info.pixFmt) continue;
        for (int c = 0; c < 4; ++c)
            if (auto b = ToInt(Get(kv, p + "components.component." + std::to_string(c) + ".bit_depth")))
                bits = std::max(bits, static_cast<int>(*b));
        if (Get(kv, p + "flags.float") == "1") isFloat = true;
        break;
    }
    info.depth = isFloat ? host::PixelDepth::F32 : bits > 8 ? host::PixelDepth::U16 : host::PixelDepth::U8;

    if (auto n = ToInt(Get(kv, s + "nb_frames")); n && *n > 0) {
        info.frames = *n;
    } else {
        // Containers without a frame count in their header (Matroska, MPEG
        // TS): count the packets, which reads the file but decodes nothing.
        // A file that ends early says so here.
        // Transport streams list the stream a second time under its program,
        // so the count is read by its key.
        RunResult c = Run({"ffprobe", "-v", "error", "-select_streams", streamIndex, "-count_packets",
                           "-show_entries", "stream=nb_read_packets", "-of", "flat", "--", path});
        if (c.status != 0) throw CliError(path + ": cannot be read to its end (" + LastLines(c.err, 2) + ")");
        if (!LastLines(c.err).empty())
            throw CliError(path + ": the file is damaged or incomplete (" + LastLines(c.err, 2) + ")");
        info.frames = ToInt(Get(ParseFlat(c.out), "streams.stream.0.nb_read_packets")).value_or(0);
    }
    if (info.frames <= 0) throw CliError(path + ": the video stream has no frames");
    return info;
}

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

std::string DecodeRange(const VideoInfo &info) {
    if (info.tags.range == "pc") return "full";
    if (info.tags.range == "tv") return "limited";
    return "auto";
}

std::string SequencePattern::path(int64_t number) const {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < padding) digits.insert(0, static_cast<size_t>(padding) - digits.size(), '0');
    const std::string name = prefix + digits + suffix;
    return dir.empty() ? name : (fs::path(dir) / name).string();
}

std::string SequencePattern::display() const {
    const std::string hashes(static_cast<size_t>(std::max(padding, 1)), '#');
    const std::string name = prefix + hashes + suffix;
    return dir.empty() ? name : (fs::path(dir) / name).string();
}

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
        return std::nullopt;
    }
    // A run of '#' (or '@'), one digit each.
    const size_t h = name.find_first_of("#@");
    if (h != std::string::npos) {
        size_t e = h;
        while (e < name.size() && name[e] == name[h]) ++e;
        if (name.find_first_of("#@", e) != std::string::npos) return std::nullopt;
        pat.prefix = name.substr(0, h);
        pat.suffix = name.substr(e);
        pat.padding = static_cast<int>(e - h);
        return pat;
    }
    return std::nullopt;
}

std::vector<int64_t> ListSequenceFrames(const SequencePattern &pattern) {
    std::vector<int64_t> numbers;
    std::error_code ec;
    const fs::path dir = pattern.dir.empty() ? fs::path(".") : fs::path(pattern.dir);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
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
        if (fits) numbers.push_back(*n);
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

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

MediaKind KindOfPath(const std::string &path) {
    if (!IsStillImageExtension(Extension(path))) return MediaKind::Video;
    return ParseSequencePattern(path) ? MediaKind::Sequence : MediaKind::Still;
}

}  // namespace pelko::cli
