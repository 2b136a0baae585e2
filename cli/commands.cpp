/*
 * Turns parsed options into a finished output, from an input on disk or from the built-in demo
 * drawing. A file render probes the input, settles the frame numbers, looks for gaps and for a
 * clash with the output, then fills a Pipeline; the demo fills the same struct from constants.
 * RunPipeline drives either one through renderer, sink, progress and contact sheet. Frames are
 * counted two ways: numbers as the user writes them, and indices that start at 0 on the clip's
 * first frame, with numberOffset as the difference. The range, gap and clash checks come before
 * the sink is opened, so a job they refuse leaves its output unopened.
 */
#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>

#include "controls/catalogue.h"
#include "demo_clip.h"
#include "error.h"
#include "host/renderer.h"
#include "render_loop.h"
#include "report.h"
#include "sinks.h"

namespace fs = std::filesystem;

namespace pelko::cli {
namespace {

// A half-float picture is read and rendered as float.
std::string DepthText(host::PixelDepth d) {
    return host::DepthName(d == host::PixelDepth::F16 ? host::PixelDepth::F32 : d);
}

// A whole rate prints bare, as in "25 fps". A fractional one gets three decimals and its exact
// form after it, so 30000/1001 shows as 29.970 and can still be told from a rounded rate.
std::string RateText(const Rational &r) {
    std::ostringstream s;
    if (r.den == 1)
        s << r.num << " fps";
    else
        s << std::fixed << std::setprecision(3) << r.value() << " fps (" << r.text() << ")";
    return s.str();
}

// The fallback counts only when --fps was not given; an --fps value that does not parse ends the
// command with a usage error and never falls back.
Rational RateOption(const RenderOptions &o, const Rational &fallback) {
    if (!o.fps) return fallback;
    auto r = ParseRate(*o.fps);
    if (!r) throw UsageError("--fps: '" + *o.fps + "' is not a frame rate (25, 23.976, 30000/1001)");
    return *r;
}

// hardware_concurrency may return 0 when the count is unknown, which gives one job here.
int DefaultJobs() { return std::thread::hardware_concurrency() >= 2 ? 2 : 1; }

// Shown even with --quiet, which only silences progress.
void Note(const std::string &text) { std::cerr << "note: " << text << "\n"; }

// Everything from an open source to a finished output, shared by render
// and demo.
struct Pipeline {
    // These three are borrowed: the caller keeps the session, source and options alive until
    // RunPipeline returns.
    Session *session = nullptr;
    CachedSource *source = nullptr;
    const RenderOptions *options = nullptr;
    OutputSpec target;
    // Both ends are inclusive indices; adding numberOffset gives the number the user sees.
    int64_t firstIndex = 0, lastIndex = 0, numberOffset = 0;
    float workingGamma = 2.2f;
    std::vector<int64_t> need;  // computed when empty
    std::string inputName;
    std::string sheetTitle;
};

// Runs the filled Pipeline to the end and returns kExitOk; failures leave as exceptions, in which
// case finish, the sheet and the summary line are skipped.
int RunPipeline(Pipeline &p) {
    const RenderOptions &o = *p.options;
    host::RenderSettings settings;
    settings.depth = p.target.depth;
    settings.downsampleX = settings.downsampleY = o.downsample;
    settings.workingSpaceGamma = p.workingGamma;
    host::Renderer renderer(p.session->host(), *p.source, settings, o.workers);

    // For a sequence that starts at 1001, indices 9 to 18 with an offset of 1001 are shown as
    // frames 1010-1019, and count is 10.
    const int64_t firstNumber = p.firstIndex + p.numberOffset, lastNumber = p.lastIndex + p.numberOffset;
    const int64_t count = p.lastIndex - p.firstIndex + 1;
    std::unique_ptr<ContactSheet> sheet;
    // The sheet picks its frames by number, not by index. Without --contact-sheet the pointer
    // stays null, and the run is handed that null.
    if (!o.contactSheet.empty())
        sheet = std::make_unique<ContactSheet>(PickSheetFrames(firstNumber, lastNumber), p.target.width, p.target.height);
    const int jobs = o.jobs > 0 ? o.jobs : DefaultJobs();
    if (!o.quiet)
        std::cerr << p.inputName << " -> " << p.target.path << ": frames " << firstNumber << "-" << lastNumber << ", "
                  << p.target.width << "x" << p.target.height << ", " << DepthText(p.target.depth) << ", "
                  << RateText(p.target.rate) << "\n";

    auto sink = OpenSink(p.target);
    Progress progress(count, !o.quiet, isatty(STDERR_FILENO) != 0, std::cerr);
    // The run holds plain pointers to the objects above, so they must be declared in this function
    // and outlive the RunRender call.
    RenderRun run;
    run.session = p.session;
    run.renderer = &renderer;
    run.source = p.source;
    run.sink = sink.get();
    run.sheet = sheet.get();
    run.progress = &progress;
    run.firstIndex = p.firstIndex;
    run.lastIndex = p.lastIndex;
    run.numberOffset = p.numberOffset;
    run.jobs = jobs;
    // RenderCommand has already worked out this list for its gap check and passes it on; the demo
    // leaves it empty and has it computed here.
    run.need = p.need.empty() ? NeededFrom(*p.session, p.firstIndex, p.lastIndex) : p.need;
    const RenderStats stats = RunRender(run);
    // The output is finished before its notes are read, so notes added while finishing are shown
    // too.
    sink->finish();
    for (const std::string &n : sink->notes) Note(n);
    if (sheet) {
        sheet->write(o.contactSheet, p.sheetTitle);
        if (!o.quiet) std::cerr << "contact sheet: " << o.contactSheet << "\n";
    }
    if (!o.quiet) {
        char line[256];
        // The rate is given as 0.00 when no time was measured, which avoids a division by zero.
        // Memory is in units of 1048576 bytes.
        std::snprintf(line, sizeof line, "wrote %s: %lld frames in %.1f s (%.2f fps), peak memory %.0f MB\n",
                      p.target.path.c_str(), static_cast<long long>(stats.frames), stats.seconds,
                      stats.seconds > 0 ? static_cast<double>(stats.frames) / stats.seconds : 0.0,
                      static_cast<double>(PeakMemoryBytes()) / 1048576.0);
        std::cerr << line;
    }
    return kExitOk;
}

}  // namespace

// Presets are numbered from 1 and the table from 0, so with no preset given, 2 picks entry 1. A
// preset value must lie between 1 and the table's length.
std::string LookTitle(const LookOptions &look) {
    std::string t = "PRESET " + std::string(PresetNames[look.preset.value_or(2) - 1]);
    for (const ControlSetting &s : look.settings) t += "  " + s.text;
    return t;
}

// ---- inputs -------------------------------------------------------------------

InputClip ProbeInput(const RenderOptions &o) {
    InputClip clip;
    clip.path = o.input;
    clip.kind = KindOfPath(o.input);
    std::ostringstream d;
    switch (clip.kind) {
    case MediaKind::Video: {
        // The rate is passed to the probe only when --fps was given, so the empty Rational is
        // never used as a fallback.
        std::optional<Rational> conform;
        if (o.fps) conform = RateOption(o, Rational{});
        VideoInfo info = ProbeVideo(o.input, conform);
        // Whether --fps is allowed depends on the file: only the probe tells if its rate varies,
        // so this check has to follow it.
        if (o.fps && !info.variableRate)
            throw UsageError("--fps applies to image sequences, stills and videos of variable frame rate; a video "
                             "keeps its own rate");
        if (o.strict) info.concealDamage = false;
        for (const std::string &n : VideoNotes(o.input, info)) Note(n);
        clip.width = info.width;
        clip.height = info.height;
        clip.depth = info.depth;
        clip.rate = info.rate;
        clip.firstNumber = 0;
        // Video frames are numbered from 0, so 240 frames end at 239.
        clip.lastNumber = info.frames - 1;
        clip.linear = info.tags.transfer == "linear";
        d << info.width << "x" << info.height << " " << DepthText(info.depth) << " " << info.codec << " video, "
          << RateText(clip.rate) << ", " << info.frames << " frames";
        // The move comes last because the notes, the fields and the description above still read
        // info.
        clip.video = std::move(info);
        break;
    }
    case MediaKind::Sequence: {
        clip.pattern = ParseSequencePattern(o.input);
        // A pattern without a folder part refers to the current directory.
        const std::string dir = clip.pattern->dir.empty() ? "." : clip.pattern->dir;
        // With an error code, is_directory returns false on a failed lookup instead of throwing,
        // so the user gets the CliError message.
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) throw CliError(o.input + ": the folder " + dir + " does not exist");
        clip.present = ListSequenceFrames(*clip.pattern);
        if (clip.present.empty()) throw CliError(o.input + ": no files match " + clip.pattern->display());
        // Taking front and back as the clip's ends relies on the list being in ascending order, as
        // does the binary search in MissingFrames.
        clip.firstNumber = clip.present.front();
        clip.lastNumber = clip.present.back();
        // Only the first file is probed; its size, depth and rate stand for the whole sequence.
        const ImageFileInfo info = ProbeImageFile(clip.pattern->path(clip.firstNumber));
        clip.width = info.width;
        clip.height = info.height;
        clip.depth = info.depth;
        // An explicit --fps wins, then the rate stored in the image, then 25 fps.
        clip.rate = RateOption(o, info.rate.value_or(Rational{25, 1}));
        clip.linear = info.depth == host::PixelDepth::F32;
        d << clip.pattern->display() << ": " << info.width << "x" << info.height << " " << DepthText(info.depth)
          << " images " << clip.firstNumber << "-" << clip.lastNumber << ", " << RateText(clip.rate);
        break;
    }
    case MediaKind::Still: {
        std::error_code ec;
        if (!fs::exists(o.input, ec)) throw CliError(o.input + ": no such file");
        const ImageFileInfo info = ProbeImageFile(o.input);
        clip.width = info.width;
        clip.height = info.height;
        clip.depth = info.depth;
        clip.rate = RateOption(o, info.rate.value_or(Rational{25, 1}));
        clip.firstNumber = 0;
        // Stands for "no end". RenderRange never compares a still's range with it.
        clip.lastNumber = INT32_MAX;
        clip.linear = info.depth == host::PixelDepth::F32;
        d << info.width << "x" << info.height << " " << DepthText(info.depth) << " still";
        break;
    }
    }
    clip.description = d.str();
    return clip;
}

std::pair<int64_t, int64_t> RenderRange(const InputClip &clip, const RenderOptions &o) {
    if (!o.frames) {
        // A still without --frames renders as a single frame.
        if (clip.kind == MediaKind::Still) return {0, 0};
        return {clip.firstNumber, clip.lastNumber};
    }
    FrameRange r = *o.frames;
    if (clip.kind == MediaKind::Still) {
        if (r.open) throw UsageError("--frames " + std::to_string(r.first) + "-: a still has no end; give --frames A-B");
        if (r.first < 0) throw UsageError("--frames: a still's frames start at 0");
        return {r.first, r.last};
    }
    // The open end is filled in before the bounds are checked: in a clip of 1001-1100, "1050-"
    // becomes 1050-1100, while 990-1010 is refused.
    if (r.open) r.last = clip.lastNumber;
    if (r.first < clip.firstNumber || r.last > clip.lastNumber)
        throw UsageError("--frames " + std::to_string(r.first) + "-" + std::to_string(r.last) + ": " + clip.path +
                         " has frames " + std::to_string(clip.firstNumber) + "-" + std::to_string(clip.lastNumber));
    return {r.first, r.last};
}

std::unique_ptr<CachedSource> MakeSource(const InputClip &clip, host::PixelDepth renderDepth, int64_t lastIndex,
                                         bool allowMissing) {
    switch (clip.kind) {
    case MediaKind::Video: return std::make_unique<VideoSource>(clip.path, *clip.video, renderDepth);
    case MediaKind::Sequence:
        return std::make_unique<SequenceSource>(*clip.pattern, clip.firstNumber, clip.lastNumber,
                                                ImageFileInfo{clip.width, clip.height, clip.depth, clip.rate},
                                                renderDepth, allowMissing);
    case MediaKind::Still: return std::make_unique<StillSource>(ReadImageFile(clip.path), lastIndex + 6, renderDepth);
    }
    // Reached only by a kind outside the three cases above.
    return nullptr;
}

std::vector<int64_t> MissingFrames(const InputClip &clip, int64_t fromNumber, int64_t toNumber) {
    std::vector<int64_t> missing;
    if (clip.kind != MediaKind::Sequence) return missing;
    // The request is clamped to the clip first, because a render may ask for frames before its
    // start or after its end and those are not gaps. With files 1, 2, 4 and 5 and a request for -1
    // to 10, the loop covers 1 to 5 and reports 3.
    const int64_t a = std::max(fromNumber, clip.firstNumber), b = std::min(toNumber, clip.lastNumber);
    for (int64_t n = a; n <= b; ++n)
        if (!std::binary_search(clip.present.begin(), clip.present.end(), n)) missing.push_back(n);
    return missing;
}

// ---- render ---------------------------------------------------------------------

OutputSpec RenderTarget(const InputClip &clip, const RenderOptions &o, int64_t firstNumber, int64_t lastNumber) {
    OutputSpec target;
    target.path = o.output;
    target.kind = KindOfPath(o.output);
    target.depth = o.depth.value_or(clip.depth);
    // Rounds up so that a partial last column or row still gets a pixel: 1921 wide at a downsample
    // of 2 gives 961. The downsample must be at least 1.
    target.width = (clip.width + o.downsample - 1) / o.downsample;
    target.height = (clip.height + o.downsample - 1) / o.downsample;
    target.rate = clip.rate;
    target.overwrite = o.overwrite;
    // Stills and sequences carry no VideoInfo, so their tags and pixel aspect stay at the
    // OutputSpec defaults and no audio is set.
    if (clip.video) {
        target.tags = clip.video->tags;
        target.sar = clip.video->sar;
        if (clip.video->audioStreams > 0 && target.kind == MediaKind::Video) {
            const int64_t firstIndex = firstNumber - clip.firstNumber, lastIndex = lastNumber - clip.firstNumber;
            // Seconds per frame, the inverse of the rate. At 30000/1001, indices 300 to 599 give
            // audio that starts at 10.01 s and lasts 10.01 s; the + 1 counts the last frame in
            // full.
            const double frame = static_cast<double>(clip.rate.den) / static_cast<double>(clip.rate.num);
            target.audio = AudioSource{clip.path, clip.video->audioCodec, static_cast<double>(firstIndex) * frame,
                                       static_cast<double>(lastIndex - firstIndex + 1) * frame};
        }
    }
    return target;
}


int RenderCommand(const RenderOptions &o) {
    const InputClip clip = ProbeInput(o);
    const auto [firstNumber, lastNumber] = RenderRange(clip, o);
    const host::PixelDepth depth = o.depth.value_or(clip.depth);

    Session session;
    session.setTimeBase(clip.rate, clip.firstNumber);
    session.applyLook(o.look);
    const int64_t firstIndex = session.indexOf(firstNumber), lastIndex = session.indexOf(lastNumber);

    std::vector<int64_t> need = NeededFrom(session, firstIndex, lastIndex);
    // The first needed index may lie before the first rendered frame, so the gap check starts
    // there, turned back into a frame number. It runs 5 past the last frame to cover look-ahead;
    // MissingFrames trims what falls outside the clip.
    const std::vector<int64_t> missing = MissingFrames(clip, need.front() + clip.firstNumber, lastNumber + 5);
    {
        if (!missing.empty()) {
            std::string list;
            // Names at most five frames: with seven missing, the text lists five and adds "and 2
            // more".
            for (size_t k = 0; k < missing.size() && k < 5; ++k)
                list += (k ? ", " : "") + std::to_string(missing[k]);
            if (missing.size() > 5) list += " and " + std::to_string(missing.size() - 5) + " more";
            const std::string what = (missing.size() == 1 ? "frame " : "frames ") + list +
                                     (missing.size() == 1 ? " is" : " are") + " missing (" +
                                     clip.pattern->path(missing.front()) + (missing.size() > 1 ? ", ..." : "") + ")";
            if (!o.allowMissing) throw CliError(o.input + ": " + what + "; add --allow-missing to render missing frames as black");
            Note(what + "; rendering them as black");
        }
    }

    auto source = MakeSource(clip, depth, lastIndex, o.allowMissing);

    Pipeline p;
    p.session = &session;
    p.source = source.get();
    p.options = &o;
    p.target = RenderTarget(clip, o, firstNumber, lastNumber);
    // Never read and write the same file.
    std::error_code ec;
    const std::string firstOut = p.target.kind == MediaKind::Sequence ? ParseSequencePattern(o.output)->path(firstNumber) : o.output;
    const std::string firstIn = clip.kind == MediaKind::Sequence ? clip.pattern->path(firstNumber) : clip.path;
    // equivalent compares the files themselves, not the spelling of their paths, so a link to the
    // input is caught as well. The error code keeps a missing input frame from throwing here.
    if (fs::exists(firstOut, ec) && fs::equivalent(firstIn, firstOut, ec))
        throw CliError(o.output + ": the output would replace the input");
    CheckOutput(p.target, firstNumber, lastNumber);

    p.firstIndex = firstIndex;
    p.lastIndex = lastIndex;
    // need is moved from and must not be read after this line.
    p.need = std::move(need);
    p.numberOffset = clip.firstNumber;
    // A gamma set in the look wins; otherwise linear input gets 1.0 and the rest 2.2.
    p.workingGamma = o.look.workingGamma.value_or(clip.linear ? 1.0f : 2.2f);
    p.inputName = o.input + " (" + clip.description + ")";
    p.sheetTitle = "PELKO CRT  " + fs::path(o.output).filename().string() + "  " + LookTitle(o.look);
    return RunPipeline(p);
}

// ---- demo ---------------------------------------------------------------------

int DemoCommand(RenderOptions o) {
    // The demo replaces its own default files; a named output follows the
    // usual rule.
    const bool defaultOutput = o.output.empty();
    // defaultOutput was read before the name is filled in, so the sheet and overwrite choices
    // below still know that no output was named.
    if (defaultOutput) o.output = "out/demo.mp4";
    if (o.contactSheet.empty() && defaultOutput) o.contactSheet = "out/demo-sheet.png";
    if (defaultOutput) o.overwrite = true;

    Session session;
    const Rational rate{DemoClip::kRate, 1};
    session.setTimeBase(rate, 0);
    session.applyLook(o.look);
    int64_t first = 0, last = DemoClip::kFrames - 1;
    if (o.frames) {
        first = o.frames->first;
        last = o.frames->open ? DemoClip::kFrames - 1 : o.frames->last;
        if (first < 0 || last >= DemoClip::kFrames)
            throw UsageError("--frames: the demo has frames 0-" + std::to_string(DemoClip::kFrames - 1));
    }
    const host::PixelDepth depth = o.depth.value_or(host::PixelDepth::U8);
    // DrawDemoFrame writes 8-bit ARGB, so the drawn depth stays U8 whatever --depth asks for; the
    // render depth is the separate last argument.
    DrawnSource source(DemoClip::kWidth, DemoClip::kHeight, host::PixelDepth::U8, DemoClip::kFrames, DrawDemoFrame, depth);

    Pipeline p;
    p.session = &session;
    p.source = &source;
    p.options = &o;
    p.target.path = o.output;
    p.target.kind = KindOfPath(o.output);
    p.target.depth = depth;
    p.target.width = (DemoClip::kWidth + o.downsample - 1) / o.downsample;
    p.target.height = (DemoClip::kHeight + o.downsample - 1) / o.downsample;
    p.target.rate = rate;
    p.target.tags = {"bt709", "tv", "bt709", "bt709"};
    p.target.overwrite = o.overwrite;
    CheckOutput(p.target, first, last);
    // Demo frames are numbered from 0, so numberOffset keeps its default and numbers equal
    // indices.
    p.firstIndex = first;
    p.lastIndex = last;
    p.workingGamma = o.look.workingGamma.value_or(2.2f);
    p.inputName = "demo clip (1280x720, 25 fps, 8 s)";
    p.sheetTitle = "PELKO CRT DEMO  " + LookTitle(o.look);
    return RunPipeline(p);
}

}  // namespace pelko::cli
