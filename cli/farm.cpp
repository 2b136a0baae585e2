/*
 * Splits one render into chunks of consecutive frames, runs them as a Slurm array job and joins
 * the results into a single output. FarmSubmit writes a farm folder with a manifest and a job
 * script, then queues the array and a join job that waits for it. The script renders each chunk
 * into its own folder; FarmJoin then checks them and feeds their frames in order to one sink.
 * FarmStatus and FarmRetry judge a chunk by the files the script leaves and by what squeue
 * reports. Later commands start from the saved manifest.
 */
#include "farm.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "commands.h"
#include "error.h"
#include "process.h"
#include "render_loop.h"
#include "report.h"
#include "sinks.h"
#include "sources.h"

namespace fs = std::filesystem;

namespace pelko::cli {
namespace {

// A folder counts as a farm when it holds this file; OpenFarm and FarmSubmit both test for it.
const char *const kManifestName = "farm.json";
const char *const kScriptName = "job.sh";

// Binary mode hands the bytes over unchanged, so file names stored in the manifest survive as they
// were written.
std::string ReadText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CliError(path.string() + ": cannot be read");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whole or not at all: a reader never sees half a manifest or script.
void WriteText(const fs::path &path, const std::string &text, fs::perms perms = fs::perms::none) {
    // The text goes to a temporary name first and is then renamed over the target. A rename
    // replaces a file in one step only within one file system, so the temporary must live on the
    // target's.
    const fs::path temp = TempPathFor(path.string());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Buffered bytes may fail to reach the disk only here, so the stream is flushed before its
        // state is tested; otherwise a full disk could go unnoticed until the destructor, which
        // reports nothing.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            throw CliError("cannot write " + path.string());
        }
    }
    std::error_code ec;
    // Set on the temporary, before the rename, so that the job script is not visible under its
    // final name without its execute bits.
    if (perms != fs::perms::none) fs::permissions(temp, perms, ec);
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw CliError("cannot write " + path.string() + ": " + ec.message());
    }
}

// Resolves the running binary through Linux's /proc. The path goes into the job script, so the
// chunks and the join run this same program whatever PATH holds on the other machines.
std::string ProgramPath() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw CliError("cannot find this program's own path: " + ec.message());
    return self.string();
}

// Puts the farm folder beside the output. A single file keeps its extension, so "out/shot.mov"
// gives "out/shot.mov.farm"; for a numbered sequence the pattern's prefix is used without its
// trailing separators, so "shot_" gives "shot.farm". OpenFarm calls this again to find the farm
// from the output, so both must compute the same name.
fs::path FarmFolderFor(const std::string &output) {
    const fs::path out = fs::absolute(output);
    std::string name = out.filename().string();
    if (const auto pattern = ParseSequencePattern(output)) {
        name = pattern->prefix;
        while (!name.empty() && (name.back() == '.' || name.back() == '_' || name.back() == '-')) name.pop_back();
        // A sequence named by its number alone, or by separators and a number, leaves no prefix to
        // name the folder after.
        if (name.empty()) name = "frames";
    }
    return out.parent_path() / (name + ".farm");
}

// What the files say about one chunk.
struct ChunkFiles {
    // None means that no trace of the chunk was found, Partial that only the working folder
    // exists, Failed that the script recorded an exit status, and Done that the finished folder is
    // in place.
    enum State { None, Partial, Failed, Done } state = None;
    std::string exitStatus;  // of a failed render
};

// The job script builds the same path in bash, so a change to this layout must be made there too.
fs::path ChunkFolder(const FarmManifest &farm, int chunk) {
    return fs::path(farm.folder) / "chunks" / std::to_string(chunk);
}

// Reads a chunk's state from the names the job script leaves: "3" for a finished folder,
// "3.failed" for a recorded exit status and "3.part" for a render under way or cut short.
ChunkFiles ReadChunkFiles(const FarmManifest &farm, int chunk) {
    ChunkFiles f;
    std::error_code ec;
    const fs::path dir = ChunkFolder(farm, chunk);
    // The order of these tests matters. A redo leaves the finished folder in place while it works
    // beside it, so that folder wins over the other two; a failed render leaves its ".part" folder
    // next to the ".failed" file, so Failed must be tested before Partial.
    if (fs::is_directory(dir, ec)) {
        f.state = ChunkFiles::Done;
    } else if (fs::exists(dir.string() + ".failed", ec)) {
        f.state = ChunkFiles::Failed;
        std::ifstream in(dir.string() + ".failed");
        // The script writes the status with one echo, so the first line is the whole of it.
        std::getline(in, f.exitStatus);
    } else if (fs::exists(dir.string() + ".part", ec)) {
        f.state = ChunkFiles::Partial;
    }
    return f;
}

// Both ends are inclusive: 5 to 5 gives "5" and 5 to 9 gives "5-9".
std::string SpanText(const FrameSpan &s) {
    return s.first == s.last ? std::to_string(s.first) : std::to_string(s.first) + "-" + std::to_string(s.last);
}

std::string ChunkName(const FarmManifest &farm, int chunk) {
    return "chunk " + std::to_string(chunk) + " (frames " + SpanText(farm.chunks[static_cast<size_t>(chunk)]) + ")";
}

// ---- the scheduler ----------------------------------------------------------------

struct JobState {
    std::string state;  // squeue's: PENDING, RUNNING, COMPLETED, FAILED, ...
    std::string reason;
    std::string node;
};

// States in which the job may still run or is not quite over. Anything else, such as COMPLETED,
// FAILED or a state not listed here, counts as ended, which lets PickChunks choose the chunk again
// and keeps the join from waiting for it.
bool Active(const std::string &state) {
    return state == "PENDING" || state == "RUNNING" || state == "CONFIGURING" || state == "COMPLETING" ||
           state == "SUSPENDED" || state == "REQUEUED" || state == "REQUEUE_HOLD" || state == "RESIZING" ||
           state == "SIGNALING" || state == "STAGE_OUT";
}

// Every job the controller still knows ("12_3" for an array task, "13" for
// a job), or nullopt with the reason when squeue cannot tell.
struct SchedulerView {
    std::map<std::string, JobState> jobs;
    std::string unavailable;  // why there is no answer
};

// Asks squeue once for everything and keeps the rows that belong to this farm. A failure is not
// thrown but noted in the view, so that callers can go on with the files alone.
SchedulerView QueryScheduler(const FarmManifest &farm) {
    SchedulerView view;
    std::set<std::string> ours;
    for (const auto &s : farm.submissions) {
        if (!s.arrayJob.empty()) ours.insert(s.arrayJob);
        if (!s.joinJob.empty()) ours.insert(s.joinJob);
    }
    // With nothing submitted there is nothing to look up, so a new farm gets an empty view without
    // squeue being run.
    if (ours.empty()) return view;
    RunResult r;
    try {
        // All jobs rather than --jobs: an id the controller has forgotten
        // would fail the whole query.
        r = Run({"squeue", "--noheader", "--array", "--states=all", "--format=%F|%K|%T|%r|%N"});
    } catch (const CliError &e) {
        view.unavailable = e.what();
        return view;
    }
    if (r.status != 0) {
        view.unavailable = "squeue: " + LastLines(r.err, 1);
        return view;
    }
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, '|');) f.push_back(part);
        // A row needs at least the id, the array index, the state and the reason. The node may be
        // absent: getline yields no field after the final '|', so "12|3|PENDING|Resources|" splits
        // into four parts.
        if (f.size() < 4 || !ours.count(f[0])) continue;
        // The second field is a number for an array task and "N/A" for a plain job. So
        // "12|3|RUNNING|None|node7" is stored under "12_3", while a join job 13 is stored under
        // "13", the keys that LatestJob and the join look-ups use.
        const bool task = !f[1].empty() && std::isdigit(static_cast<unsigned char>(f[1][0]));
        view.jobs[task ? f[0] + "_" + f[1] : f[0]] = JobState{f[2], f[3], f.size() > 4 ? f[4] : ""};
    }
    return view;
}

// The latest submission of a chunk and what the scheduler says of it.
struct ChunkJob {
    std::string id;  // "12_3", "" when never submitted
    std::optional<JobState> state;
};

// Submissions are kept in the order they were made, so the last one that lists the chunk wins. The
// array index is the chunk number itself: chunk 3 in array job 12 is task "12_3".
ChunkJob LatestJob(const FarmManifest &farm, const SchedulerView &view, int chunk) {
    ChunkJob j;
    for (const auto &s : farm.submissions)
        if (!s.arrayJob.empty() && std::count(s.chunks.begin(), s.chunks.end(), chunk))
            j.id = s.arrayJob + "_" + std::to_string(chunk);
    // The state stays unset both when the chunk was never submitted and when the scheduler no
    // longer lists the task; callers tell the two apart by whether the id is empty.
    if (auto it = view.jobs.find(j.id); !j.id.empty() && it != view.jobs.end()) j.state = it->second;
    return j;
}

// Runs one sbatch command and returns the bare job id. It throws when sbatch cannot be run, when
// it refuses the job and when its answer is not an id, so what goes into the manifest is always a
// string of digits.
std::string SubmitJob(std::vector<std::string> argv) {
    RunResult r;
    try {
        r = Run(argv);
    } catch (const CliError &e) {
        throw CliError(std::string(e.what()) + "; is Slurm installed here? (--dry-run prints the job script for another scheduler)");
    }
    if (r.status != 0) throw CliError("sbatch refused the job: " + LastLines(r.err, 2));
    // With --parsable sbatch prints the id alone or followed by ';' and a cluster name, so
    // "4711;north" is cut to "4711".
    std::string id = r.out.substr(0, r.out.find_first_of(";\r\n"));
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); }))
        throw CliError("sbatch gave no job id (it said: " + LastLines(r.out + r.err, 1) + ")");
    return id;
}

// The folder's stem without ".farm", with anything but letters, digits, '-', '_' and '.' turned
// into '_': a farm folder "my shot.farm" gives "pelko-my_shot".
std::string JobName(const FarmManifest &farm) {
    std::string name = "pelko-" + fs::path(farm.folder).stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    return name;
}

// The sbatch commands of one submission, without the dependency's job id.
std::vector<std::string> ChunkSubmission(const FarmManifest &farm, const std::vector<int> &chunks, bool redo) {
    // The --chdir folder is what the relative log path starts from; the script changes to the
    // submitter's folder by itself. In the log name %a is the array index and %A the array's job
    // id, and FarmStatus rebuilds this name to point at the log, so the two must agree.
    std::vector<std::string> a = {"sbatch", "--parsable", "--job-name=" + JobName(farm),
                                  "--array=" + ChunkListText(chunks), "--chdir=" + farm.folder,
                                  "--output=logs/chunk-%a-job%A.out"};
    // The user's own arguments come after the ones above and before the script, because sbatch
    // hands whatever follows the script name to the script.
    a.insert(a.end(), farm.sbatchArgs.begin(), farm.sbatchArgs.end());
    a.insert(a.end(), {(fs::path(farm.folder) / kScriptName).string(), redo ? "redo" : "chunk"});
    return a;
}

// Builds the join's command. The ids may be whole arrays or single tasks: {"41", "38_2"} gives
// "--dependency=afterok:41:38_2", which holds the join back until every task of 41 and task 2 of
// 38 have succeeded. With no ids the join may start at once.
std::vector<std::string> JoinSubmission(const FarmManifest &farm, const std::vector<std::string> &after) {
    std::vector<std::string> a = {"sbatch", "--parsable", "--job-name=" + JobName(farm) + "-join"};
    if (!after.empty()) {
        std::string dep = "--dependency=afterok";
        for (const std::string &id : after) dep += ":" + id;
        // A chunk that fails cancels the join instead of leaving it queued
        // for ever; farm retry submits a new one.
        a.insert(a.end(), {dep, "--kill-on-invalid-dep=yes"});
    }
    a.insert(a.end(), {"--chdir=" + farm.folder, "--output=logs/join-job%j.out"});
    a.insert(a.end(), farm.sbatchArgs.begin(), farm.sbatchArgs.end());
    a.insert(a.end(), {(fs::path(farm.folder) / kScriptName).string(), "join"});
    return a;
}

// One line that a shell would split back into the same arguments; used for printing commands, not
// for running them.
std::string CommandText(const std::vector<std::string> &argv) {
    std::string s;
    for (const std::string &a : argv) s += (s.empty() ? "" : " ") + ShellQuote(a);
    return s;
}

// ---- the farm folder ----------------------------------------------------------------

void SaveManifest(const FarmManifest &farm) { WriteText(fs::path(farm.folder) / kManifestName, ManifestText(farm)); }

// FARM or OUTPUT to its manifest; the process then works from the
// submitter's folder, so relative paths mean what they meant there.
FarmManifest OpenFarm(const std::string &where) {
    std::error_code ec;
    // Made absolute before the working folder changes below, or a relative argument would point
    // somewhere else afterwards.
    fs::path folder = fs::absolute(where);
    if (!fs::exists(folder / kManifestName, ec)) {
        // No manifest there, so the argument is taken as the render's output and the folder is
        // derived from it as FarmSubmit does by default. A farm made with its own --farm-dir
        // therefore has to be named by its folder.
        const fs::path guess = FarmFolderFor(where);
        if (!fs::exists(guess / kManifestName, ec))
            throw CliError(where + ": not a farm folder (no " + kManifestName + "), nor an output with one beside it (" +
                           guess.string() + ")");
        folder = guess;
    }
    FarmManifest farm = ParseManifest(ReadText(folder / kManifestName), (folder / kManifestName).string());
    // The manifest text does not hold the folder, so it is filled in from where the manifest was
    // found. Trailing slashes are dropped next, since JobName takes the stem of this path and a
    // path that ends in '/' has an empty one.
    farm.folder = folder.lexically_normal().string();
    while (farm.folder.size() > 1 && farm.folder.back() == '/') farm.folder.pop_back();
    fs::current_path(farm.workdir, ec);
    if (ec) throw CliError("cannot work in " + farm.workdir + " (where the farm was submitted): " + ec.message());
    return farm;
}

// The whole render's options: what every chunk runs, for the whole shot.
RenderOptions ShotOptions(const FarmManifest &farm) {
    // The same render arguments the chunks get, but with the final output and the full frame
    // range, so that the join settles size, depth and rate as one undivided render would.
    std::vector<std::string> a = farm.renderArgs;
    a.insert(a.end(), {"-o", farm.output, "--frames", std::to_string(farm.frames.first) + "-" + std::to_string(farm.frames.last)});
    if (farm.overwrite) a.push_back("--overwrite");
    if (!farm.contactSheet.empty()) a.insert(a.end(), {"--contact-sheet", farm.contactSheet});
    return ParseRenderArgs(a);
}

// The depth in the form the manifest keeps it, as a number of bits.
int BitsOf(host::PixelDepth d) { return host::Traits(d).bits; }

// Submits chunks (and a join after them and after any chunk still queued
// from before); records the jobs. Returns the exit status.
int SubmitChunks(FarmManifest &farm, const std::vector<int> &chunks, bool redo, bool dryRun, bool quiet) {
    // Asked afresh, so that jobs which ended since the caller looked are not waited for.
    const SchedulerView view = QueryScheduler(farm);
    std::vector<std::string> waitFor;  // earlier tasks still to finish
    for (int c = 0; c < static_cast<int>(farm.chunks.size()); ++c) {
        // The chunks about to be submitted are covered by the new array's id, so an older task of
        // theirs must not be added to the dependency.
        if (std::count(chunks.begin(), chunks.end(), c)) continue;
        const ChunkJob j = LatestJob(farm, view, c);
        if (j.state && Active(j.state->state)) waitFor.push_back(j.id);
    }
    // Two joins would write the same output, so an earlier one still queued or running is
    // cancelled before the new one is submitted.
    std::vector<std::string> staleJoins;  // earlier joins that would race the new one
    for (const auto &s : farm.submissions)
        if (auto it = view.jobs.find(s.joinJob); !s.joinJob.empty() && it != view.jobs.end() && Active(it->second.state))
            staleJoins.push_back(s.joinJob);

    std::vector<std::string> arrayCmd;
    if (!chunks.empty()) arrayCmd = ChunkSubmission(farm, chunks, redo);
    if (dryRun) {
        if (!chunks.empty()) std::cout << CommandText(arrayCmd) << "\n";
        std::vector<std::string> after = waitFor;
        // Nothing has been queued, so there is no id yet; the word stands where the array's job id
        // would go.
        if (!chunks.empty()) after.insert(after.begin(), "ARRAY_JOB");
        for (const std::string &id : staleJoins) std::cout << "scancel " << id << "\n";
        std::cout << CommandText(JoinSubmission(farm, after)) << "\n";
        return kExitOk;
    }
    // When no chunk needs rendering, the submission keeps an empty array id and carries only a
    // join. QueryScheduler, LatestJob and FarmStatus test for empty ids for this reason.
    FarmManifest::Submission sub;
    sub.chunks = chunks;
    if (!chunks.empty()) {
        sub.arrayJob = SubmitJob(arrayCmd);
        // The new array joins the older tasks in the dependency. If chunks 1 and 4 go out as job
        // 52 while chunk 6 still runs as 40_6, the join waits for 52 and 40_6.
        waitFor.insert(waitFor.begin(), sub.arrayJob);
    }
    // Recorded before the join is submitted: a failure there must not
    // lose track of the chunks already queued.
    farm.submissions.push_back(sub);
    // Saved twice on purpose: here with the array's id and an empty join id, and again once the
    // join is queued.
    SaveManifest(farm);
    for (const std::string &id : staleJoins) {
        // A refusal by scancel is reported and does not stop the submission.
        const RunResult r = Run({"scancel", id});
        if (r.status != 0) std::cerr << "note: could not cancel the earlier join job " << id << ": " << LastLines(r.err, 1) << "\n";
    }
    farm.submissions.back().joinJob = SubmitJob(JoinSubmission(farm, waitFor));
    SaveManifest(farm);
    if (!quiet) {
        if (!chunks.empty())
            std::cerr << "submitted job " << sub.arrayJob << ": " << (chunks.size() == 1 ? "chunk " : "chunks ")
                      << ChunkListText(chunks) << (redo ? " (rendered again)" : "") << "\n";
        std::cerr << "submitted job " << farm.submissions.back().joinJob << ": the join into " << farm.output << "\n"
                  << "follow it with: pelko-crt farm status " << ShellQuote(farm.folder) << "\n";
    }
    return kExitOk;
}

// The chunks to submit again: those listed (never one still queued or
// running, nor a finished one unless redo), else every chunk neither
// finished nor queued.
std::vector<int> PickChunks(const FarmManifest &farm, const SchedulerView &view, const std::optional<std::string> &list,
                            bool redo) {
    std::vector<int> chunks;
    const int count = static_cast<int>(farm.chunks.size());
    if (list) {
        // The list comes back sorted and without duplicates, which ChunkListText needs to form its
        // ranges.
        chunks = ParseChunkList(*list, count);
        // A listed chunk that cannot be taken stops the whole command instead of being skipped,
        // and since nothing has been submitted yet, the farm is left as it was. An active job is
        // refused even with redo, because both would render into the same ".part" folder.
        for (int c : chunks) {
            const ChunkJob j = LatestJob(farm, view, c);
            if (j.state && Active(j.state->state))
                throw CliError(ChunkName(farm, c) + " is " + j.state->state + " as job " + j.id +
                               "; cancel it first (scancel " + j.id + ")");
            if (!redo && ReadChunkFiles(farm, c).state == ChunkFiles::Done)
                throw CliError(ChunkName(farm, c) + " is finished; add --redo to render it again");
        }
        return chunks;
    }
    for (int c = 0; c < count; ++c) {
        const ChunkJob j = LatestJob(farm, view, c);
        // Failed, partial and untouched chunks are all taken here. The redo flag plays no part
        // without a list: finished chunks stay out either way.
        if (ReadChunkFiles(farm, c).state != ChunkFiles::Done && !(j.state && Active(j.state->state)))
            chunks.push_back(c);
    }
    return chunks;
}

// ---- submit ----------------------------------------------------------------------

// The render options that decide the pixels: progress and thread counts
// may change between submissions of one farm.
std::vector<std::string> PixelArgs(const std::vector<std::string> &args) {
    std::vector<std::string> kept;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "-q" || a == "--quiet") continue;
        if (a == "--jobs" || a == "-j" || a == "--workers") {
            // Steps over the option's value too, which would otherwise be kept as if it were an
            // argument of its own.
            ++i;
            continue;
        }
        kept.push_back(a);
        // The value is copied along with its option and not looked at, so a value that happens to
        // read like "-q" is not dropped.
        if (RenderOptionTakesValue(a) && i + 1 < args.size()) kept.push_back(args[++i]);
    }
    return kept;
}


}  // namespace

// Nothing is written until the options, the input, the frame range, the redo list and the output
// have been gone through. Only then is the farm folder created or reused, and the jobs are queued
// last.
int FarmSubmit(const FarmSubmitOptions &options) {
    const int chunkCount = options.chunks;
    const std::string &farmDir = options.farmDir, &redoList = options.redo, &output = options.output,
                      &contactSheet = options.contactSheet;
    const std::optional<std::string> &frames = options.frames;
    const bool dryRun = options.dryRun, overwrite = options.overwrite;
    const std::vector<std::string> &sbatchArgs = options.sbatch, &renderArgs = options.render;
    // Zero stands for an option that was not given.
    if (chunkCount == 0) throw UsageError("farm submit needs --chunks N: how many pieces to split the frames into");

    FarmManifest farm;
    // The program and the working folder are fixed here because the jobs run elsewhere: the script
    // calls this program by its full path and changes to this folder first, so relative paths in
    // the render arguments still work.
    farm.program = ProgramPath();
    farm.workdir = fs::current_path().string();
    farm.renderArgs = renderArgs;
    farm.output = output;
    farm.overwrite = overwrite;
    farm.contactSheet = contactSheet;
    farm.sbatchArgs = sbatchArgs;

    // The whole render's command line, checked as render would check it,
    // so that a mistake shows now and not on every machine of the farm.
    std::vector<std::string> whole = renderArgs;
    // The frame range, overwrite and contact sheet are kept out of renderArgs, since those go to
    // every chunk as they stand; here they are added just to parse the command as a whole.
    if (!output.empty()) whole.insert(whole.end(), {"-o", output});
    if (frames) whole.insert(whole.end(), {"--frames", *frames});
    if (overwrite) whole.push_back("--overwrite");
    if (!contactSheet.empty()) whole.insert(whole.end(), {"--contact-sheet", contactSheet});
    const RenderOptions o = ParseRenderArgs(whole);
    const InputClip clip = ProbeInput(o);
    // Both ends are inclusive, as in the spans made from them below.
    const auto [first, last] = RenderRange(clip, o);
    farm.input = o.input;
    farm.frames = {first, last};
    // SplitFrames returns no spans when there are more chunks than frames, so this is refused
    // first with a message.
    if (chunkCount > farm.frames.count())
        throw UsageError("--chunks " + std::to_string(chunkCount) + ": there are only " +
                         std::to_string(farm.frames.count()) + " frames to render");
    farm.chunks = SplitFrames(first, last, chunkCount);
    if (!redoList.empty()) ParseChunkList(redoList, chunkCount);  // checked before anything is written
    // An explicit depth wins over the clip's own. The chunks are stored at this depth, and
    // FarmJoin compares it with a fresh probe.
    const host::PixelDepth depth = o.depth.value_or(clip.depth);
    farm.depth = BitsOf(depth);
    // Lossless at the render depth: FFV1 keeps 8 and 16 bits exactly, float
    // needs EXR.
    farm.intermediate = KindOfPath(output) == MediaKind::Video && depth != host::PixelDepth::F32 ? "chunk.mkv"
                        : depth == host::PixelDepth::F32                                        ? "f.%08d.exr"
                                                                                                : "f.%08d.png";
    // Without --farm-dir the folder gets the name that OpenFarm will derive from the output.
    // Trailing slashes go for the same reason as there.
    farm.folder = (farmDir.empty() ? FarmFolderFor(output) : fs::absolute(farmDir)).lexically_normal().string();
    while (farm.folder.size() > 1 && farm.folder.back() == '/') farm.folder.pop_back();

    // A new farm submits all its chunks; this list is replaced below when a farm is already in the
    // folder.
    std::vector<int> chunks(farm.chunks.size());
    for (size_t c = 0; c < chunks.size(); ++c) chunks[c] = static_cast<int>(c);

    OutputSpec target = RenderTarget(clip, o, first, last);
    // Called before any folder is made, so a throw here leaves nothing behind.
    CheckOutput(target, first, last);

    std::error_code ec;
    const fs::path folder(farm.folder);
    bool redo = false;
    if (fs::exists(folder / kManifestName, ec)) {
        // The same shot again: keep what is finished. Anything else would
        // mix two looks (or two builds) in one output.
        FarmManifest before = ParseManifest(ReadText(folder / kManifestName), (folder / kManifestName).string());
        std::string differs;
        // The first difference found is the one reported. The overwrite flag, the contact sheet
        // and the sbatch arguments are not compared, so they may change, and the manifest saved
        // below takes the new values.
        if (before.program != farm.program) differs = "another pelko-crt (" + before.program + ")";
        else if (before.workdir != farm.workdir) differs = "another working folder (" + before.workdir + ")";
        else if (PixelArgs(before.renderArgs) != PixelArgs(farm.renderArgs)) differs = "other render options or input (" + CommandText(before.renderArgs) + ")";
        else if (before.frames != farm.frames || before.chunks != farm.chunks) differs = "other frames or chunks";
        else if (before.output != farm.output || before.intermediate != farm.intermediate) differs = "another output";
        if (!differs.empty())
            throw CliError(farm.folder + " holds a farm with " + differs +
                           "; remove it, or give another --farm-dir, to start afresh");
        // Must come before PickChunks, which finds the jobs still queued through these
        // submissions.
        farm.submissions = before.submissions;
        redo = !redoList.empty();
        // Without a redo list every chunk that is neither finished nor queued is picked. That may
        // be none, in which case only a new join is submitted.
        chunks = PickChunks(farm, QueryScheduler(farm), redo ? std::optional<std::string>(redoList) : std::nullopt, redo);
        std::vector<int> kept;
        for (int c = 0; c < static_cast<int>(farm.chunks.size()); ++c)
            if (!std::count(chunks.begin(), chunks.end(), c)) kept.push_back(c);
        if (!kept.empty())
            std::cerr << "note: " << (kept.size() == 1 ? "chunk " : "chunks ") << ChunkListText(kept)
                      << (kept.size() == 1 ? " is" : " are") << " finished or queued and kept (--redo renders again)\n";
    }
    // Slurm does not create the folder of a job's log file, so "logs" has to exist before the
    // first task starts.
    fs::create_directories(folder / "logs", ec);
    if (!ec) fs::create_directories(folder / "chunks", ec);
    if (ec) throw CliError("cannot create the farm folder " + farm.folder + ": " + ec.message());
    // Written before the manifest, so that once a new folder is recognised as a farm its script is
    // there as well.
    WriteText(folder / kScriptName, JobScript(farm),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    SaveManifest(farm);
    if (dryRun) {
        // For another scheduler: the folder is ready, nothing is queued.
        std::cout << JobScript(farm);
        return kExitOk;
    }
    if (!o.quiet)
        std::cerr << farm.input << " -> " << farm.output << ": frames " << SpanText(farm.frames) << " in "
                  << farm.chunks.size() << " chunks; farm folder " << farm.folder << "\n";
    return SubmitChunks(farm, chunks, redo, false, o.quiet);
}

// ---- retry -----------------------------------------------------------------------

int FarmRetry(const FarmRetryOptions &options) {
    const std::optional<std::string> &where = options.where, &list = options.chunks;
    const bool redo = options.redo, dryRun = options.dryRun;
    const std::vector<std::string> &extra = options.sbatch;
    if (!where) throw UsageError("farm retry needs the farm folder (or OUTPUT)");
    // This also moves the process to the submitter's folder, which the relative paths in the
    // manifest depend on.
    FarmManifest farm = OpenFarm(*where);
    // SubmitChunks saves this manifest, so arguments given to one retry also apply to later ones;
    // a dry run returns before saving and leaves them out.
    farm.sbatchArgs.insert(farm.sbatchArgs.end(), extra.begin(), extra.end());
    const SchedulerView view = QueryScheduler(farm);
    const std::vector<int> chunks = PickChunks(farm, view, list, redo);
    if (chunks.empty()) {
        std::cerr << "every chunk is finished or queued; nothing to resubmit (pelko-crt farm status "
                  << ShellQuote(farm.folder) << ")\n";
        return kExitOk;
    }
    // Without an answer the choice above rested on the files alone, so the user is told before
    // more is queued.
    if (!view.unavailable.empty() && !dryRun)
        std::cerr << "note: the scheduler did not answer (" << view.unavailable << ")\n";
    return SubmitChunks(farm, chunks, redo, dryRun, false);
}

// ---- status ----------------------------------------------------------------------

int FarmStatus(const std::vector<std::string> &args) {
    // A leading '-' is turned down because this command has no options, and the word would
    // otherwise be looked up as a folder.
    if (args.size() != 1 || (!args[0].empty() && args[0][0] == '-'))
        throw UsageError("farm status takes one farm folder (or OUTPUT)");
    const FarmManifest farm = OpenFarm(args[0]);
    const SchedulerView view = QueryScheduler(farm);
    std::cout << farm.folder << ": " << farm.input << " -> " << farm.output << ", frames " << SpanText(farm.frames)
              << " in " << farm.chunks.size() << " chunks\n";
    if (!view.unavailable.empty()) std::cout << "scheduler: no answer (" << view.unavailable << "); from the files only\n";
    std::cout << std::left << std::setw(7) << "chunk" << std::setw(16) << "frames" << std::setw(13) << "state"
              << "detail\n";
    // Counts chunks by the state words set below; the summary at the end looks them up by the same
    // spelling.
    std::map<std::string, int> tally;
    std::vector<int> toRetry;
    for (int c = 0; c < static_cast<int>(farm.chunks.size()); ++c) {
        const ChunkFiles files = ReadChunkFiles(farm, c);
        const ChunkJob job = LatestJob(farm, view, c);
        const std::string sched = job.state ? job.state->state : "";
        std::string state, detail;
        // The tests run from the strongest evidence to the weakest. A live job comes first,
        // because files beside it may stem from an earlier attempt; a finished folder comes next
        // and outweighs whatever the scheduler says of a job that has ended.
        if (job.state && Active(sched)) {
            // Active states other than PENDING, such as COMPLETING or SUSPENDED, are all shown as
            // running.
            state = sched == "PENDING" ? "pending" : "running";
            detail = "job " + job.id + (sched == "PENDING" ? " (" + job.state->reason + ")" : " on " + job.state->node);
            if (files.state == ChunkFiles::Done) detail += "; a finished render is kept until it ends";
        } else if (files.state == ChunkFiles::Done) {
            state = "done";
            detail = ChunkFolder(farm, c).string();
        } else if (files.state == ChunkFiles::Failed || (job.state && sched != "COMPLETED")) {
            state = "failed";
            // The exit status the script recorded says more than the scheduler's state, so it is
            // preferred. A job killed before the script could write one, for instance by a time
            // limit, is described by that state and its reason.
            if (files.state == ChunkFiles::Failed) detail = "render exit status " + files.exitStatus;
            else detail = sched + (job.state->reason != "None" ? " (" + job.state->reason + ")" : "");
            if (!job.id.empty()) {
                // Task "12_3" belongs to array job "12", the number %A put into the log's name.
                const std::string arrayJob = job.id.substr(0, job.id.find('_'));
                detail += "; log " + (fs::path(farm.folder) / "logs" /
                                      ("chunk-" + std::to_string(c) + "-job" + arrayJob + ".out")).string();
            }
        } else if (files.state == ChunkFiles::Partial) {
            // Reached when a ".part" folder is left without an exit status and the scheduler has
            // no failed state to show for it.
            state = "failed";
            detail = "stopped part-way" + std::string(job.id.empty() ? "" : " (job " + job.id + ")");
        } else if (!job.id.empty() && !job.state && view.unavailable.empty()) {
            // Slurm forgets an array task cancelled while it waited.
            state = "failed";
            detail = "job " + job.id + " never ran and is no longer queued (cancelled?)";
        } else {
            // What remains is a chunk without files: never submitted, completed without leaving a
            // folder, or submitted while squeue gives no answer.
            state = "not started";
            detail = job.id.empty() ? "never submitted"
                     : job.state    ? "job " + job.id + " " + sched + " but left no chunk folder"
                                    : "job " + job.id + ": no files yet";
        }
        // These two states cover the chunks that farm retry would pick by default.
        if (state == "failed" || state == "not started") toRetry.push_back(c);
        ++tally[state];
        std::cout << std::left << std::setw(7) << c << std::setw(16) << SpanText(farm.chunks[static_cast<size_t>(c)])
                  << std::setw(13) << state << detail << "\n";
    }
    std::string joinLine = "not submitted";
    // The last submission alone counts, since SubmitChunks cancels older joins that are still
    // active.
    if (!farm.submissions.empty() && !farm.submissions.back().joinJob.empty()) {
        const std::string &id = farm.submissions.back().joinJob;
        auto it = view.jobs.find(id);
        joinLine = "job " + id + ": " + (it == view.jobs.end() ? "no longer known to the scheduler" : it->second.state);
        if (it != view.jobs.end() && it->second.state != "COMPLETED" && it->second.reason != "None")
            joinLine += " (" + it->second.reason + ")";
        joinLine += "; log " + (fs::path(farm.folder) / "logs" / ("join-job" + id + ".out")).string();
    }
    std::error_code ec;
    const auto pattern = ParseSequencePattern(farm.output);
    // For a sequence the file of the last frame stands for the whole, the join writing its frames
    // in ascending order.
    const bool written = pattern ? fs::exists(pattern->path(farm.frames.last), ec) : fs::exists(farm.output, ec);
    std::cout << "join   " << joinLine << "\n"
              << "output " << farm.output << (written ? " exists" : " not written yet") << "\n";
    // Reading a missing key of the map creates it with zero, so this prints 0 when nothing is
    // done.
    std::cout << tally["done"] << " of " << farm.chunks.size() << " chunks done";
    for (const char *s : {"running", "pending", "failed", "not started"})
        if (tally[s]) std::cout << ", " << tally[s] << " " << s;
    std::cout << "\n";
    if (!toRetry.empty())
        std::cout << "resubmit " << (toRetry.size() == 1 ? "it" : "them") << " with: pelko-crt farm retry "
                  << ShellQuote(farm.folder) << "\n";
    return kExitOk;
}

namespace {

// ---- join ------------------------------------------------------------------------

// A chunk's frames as a source, after checking they are all there.
std::unique_ptr<CachedSource> OpenChunk(const FarmManifest &farm, int c, int32_t width, int32_t height,
                                        host::PixelDepth depth, const Rational &rate, std::string &problem) {
    // Returns the source, or null with the reason in problem. Errors are handed back and not
    // thrown, so that FarmJoin can list the faults of all chunks in one message.
    const FrameSpan span = farm.chunks[static_cast<size_t>(c)];
    const fs::path dir = ChunkFolder(farm, c);
    const std::string name = ChunkName(farm, c);
    auto sizeCheck = [&](int32_t w, int32_t h) {
        if (w == width && h == height) return true;
        problem = name + " is " + std::to_string(w) + "x" + std::to_string(h) + ", not " + std::to_string(width) +
                  "x" + std::to_string(height);
        return false;
    };
    try {
        if (farm.intermediate == "chunk.mkv") {
            const std::string path = (dir / farm.intermediate).string();
            const VideoInfo info = ProbeVideo(path);
            // The count is compared because a video file does not say which frames of the shot it
            // holds; a short one would shift all that follows.
            if (info.frames != span.count()) {
                problem = name + " holds " + std::to_string(info.frames) + " frames, not " + std::to_string(span.count());
                return nullptr;
            }
            if (!sizeCheck(info.width, info.height)) return nullptr;
            return std::make_unique<VideoSource>(path, info, depth);
        }
        const SequencePattern pattern = *ParseSequencePattern((dir / farm.intermediate).string());
        const std::vector<int64_t> present = ListSequenceFrames(pattern);
        std::vector<int64_t> missing, stray;
        // binary_search needs the list in ascending order.
        for (int64_t n = span.first; n <= span.last; ++n)
            if (!std::binary_search(present.begin(), present.end(), n)) missing.push_back(n);
        for (int64_t n : present)
            if (n < span.first || n > span.last) stray.push_back(n);
        if (!missing.empty()) {
            // If a chunk of frames 10-19 lacks 12 and 15, the message reads "lacks frame 12 and 1
            // more".
            problem = name + " lacks frame " + std::to_string(missing.front()) +
                      (missing.size() > 1 ? " and " + std::to_string(missing.size() - 1) + " more" : "");
            return nullptr;
        }
        // A frame outside the span means that the folder holds something other than this chunk's
        // own render.
        if (!stray.empty()) {
            problem = name + " also holds frame " + std::to_string(stray.front()) + ", which is not its own";
            return nullptr;
        }
        ImageFileInfo info = ProbeImageFile(pattern.path(span.first));
        if (!sizeCheck(info.width, info.height)) return nullptr;
        // Image files are given the shot's rate, which the caller takes from the render target.
        info.rate = rate;
        return std::make_unique<SequenceSource>(pattern, span.first, span.last, info, depth, false);
    } catch (const CliError &e) {
        problem = name + ": " + e.what();
        return nullptr;
    }
}

}  // namespace

int FarmJoin(const FarmJoinOptions &options) {
    const std::optional<std::string> &where = options.where;
    const bool overwrite = options.overwrite;
    bool quiet = options.quiet;
    if (!where) throw UsageError("farm join needs the farm folder (or OUTPUT)");
    FarmManifest farm = OpenFarm(*where);
    // Set before ShotOptions, which turns it into the --overwrite argument; either the submission
    // or this command may ask for it.
    farm.overwrite = farm.overwrite || overwrite;
    RenderOptions o = ShotOptions(farm);
    quiet = quiet || o.quiet;

    // The input is probed again: the output carries its rate, tags and
    // audio exactly as a whole render's would.
    const InputClip clip = ProbeInput(o);
    const auto [first, last] = RenderRange(clip, o);
    // The manifest's frames decided the chunks. If the input now gives another range, the finished
    // frames belong to a different clip and are not joined.
    if (first != farm.frames.first || last != farm.frames.last)
        throw CliError(farm.input + " has changed since the farm was submitted (frames " + std::to_string(first) + "-" +
                       std::to_string(last) + ", not " + SpanText(farm.frames) + ")");
    OutputSpec target = RenderTarget(clip, o, first, last);
    if (BitsOf(target.depth) != farm.depth)
        throw CliError(farm.input + " has changed since the farm was submitted (its depth)");

    // Everything is checked before anything is written.
    std::vector<std::string> problems;
    std::vector<int> unfinished;
    for (int c = 0; c < static_cast<int>(farm.chunks.size()); ++c) {
        const ChunkFiles f = ReadChunkFiles(farm, c);
        if (f.state == ChunkFiles::Done) continue;
        unfinished.push_back(c);
        problems.push_back(ChunkName(farm, c) + (f.state == ChunkFiles::Failed    ? " failed (render exit status " + f.exitStatus + ")"
                                                 : f.state == ChunkFiles::Partial ? " did not finish"
                                                                                  : " has not been rendered"));
    }
    std::vector<std::unique_ptr<CachedSource>> sources;
    // Sources are opened once every chunk is finished; until then the list of unfinished ones is
    // message enough.
    if (problems.empty())
        for (int c = 0; c < static_cast<int>(farm.chunks.size()); ++c) {
            std::string problem;
            sources.push_back(OpenChunk(farm, c, target.width, target.height, target.depth, target.rate, problem));
            if (!sources.back()) problems.push_back(problem);
        }
    if (!problems.empty()) {
        std::string text;
        for (const std::string &p : problems) text += (text.empty() ? "" : "; ") + p;
        // The retry hint appears when chunks are unfinished. For a finished chunk with wrong
        // content it would not help, since a plain retry keeps finished chunks.
        throw CliError("cannot join " + farm.output + ": " + text + "; nothing was written" +
                       (unfinished.empty() ? "" : " (resubmit with: pelko-crt farm retry " + ShellQuote(farm.folder) + ")"));
    }
    CheckOutput(target, first, last);

    std::unique_ptr<ContactSheet> sheet;
    if (!o.contactSheet.empty())
        sheet = std::make_unique<ContactSheet>(PickSheetFrames(first, last), target.width, target.height);
    if (!quiet)
        std::cerr << farm.folder << " -> " << target.path << ": frames " << SpanText(farm.frames) << " from "
                  << farm.chunks.size() << " chunks\n";
    // One sink takes the frames of all chunks, so the output is written as a single continuous
    // stream.
    auto sink = OpenSink(target);
    Progress progress(farm.frames.count(), !quiet, isatty(STDERR_FILENO) != 0, std::cerr);
    int64_t done = 0;
    try {
        for (size_t c = 0; c < farm.chunks.size(); ++c) {
            const FrameSpan span = farm.chunks[c];
            // Sources count from 0 within their chunk, while the sink and the contact sheet use
            // the shot's numbers: with a span of 101-150, i = 4 is written as frame 105.
            for (int64_t i = 0; i < span.count(); ++i) {
                // Checked once per frame, so an interrupt takes effect between two writes and
                // leaves through the catch below like any other failure.
                if (Interrupted.load()) throw CliError("interrupted; nothing was written", kExitInterrupted);
                host::Image frame;
                // A false return covers both a read error and an early end; an empty failure text
                // marks the second.
                if (!sources[c]->frame(i, frame)) {
                    const std::string why = sources[c]->failure();
                    throw CliError("reading " + ChunkName(farm, static_cast<int>(c)) + " failed" +
                                   (why.empty() ? ": it ends early" : ": " + why));
                }
                // Reading only moves forward, so frame i is not asked for again after this.
                sources[c]->keepFrom(i + 1);
                sink->write(span.first + i, frame);
                if (sheet) sheet->offer(span.first + i, frame);
                progress.update(++done);
            }
            // Releases the chunk's reader as soon as its last frame is out, so the sources opened
            // at the start do not all stay alive to the end.
            sources[c].reset();
        }
        sink->finish();
    } catch (...) {
        // The progress display is cleared first so that the error message gets a clean line, then
        // the sink is told to give up the output, and the error goes on to the caller unchanged.
        progress.clear();
        sink->abort();
        throw;
    }
    progress.finish();
    for (const std::string &n : sink->notes) std::cerr << "note: " << n << "\n";
    // Written after the sink has finished, so a failed join leaves no new contact sheet.
    if (sheet) sheet->write(o.contactSheet, "PELKO CRT  " + fs::path(o.output).filename().string() + "  " + LookTitle(o.look));
    if (!quiet) std::cerr << "wrote " << target.path << ": " << done << " frames\n";
    return kExitOk;
}

// ---- pieces ------------------------------------------------------------------------

std::string ShellQuote(const std::string &text) {
    // A word made only of these characters needs no quoting and stays readable. The empty string
    // is excluded: unquoted it would vanish from the command, so it becomes ''.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == ',' || c == ':' || c == '@' ||
               c == '%' || c == '+' || c == '=';
    });
    // A leading '=' is quoted although the character is harmless elsewhere, since zsh expands such
    // a word to a command's path.
    if (plain && text[0] != '=' ) return text;
    // Inside single quotes bash takes every byte literally; a quote itself
    // ends the quoting, is escaped, and quoting starts again.
    std::string q = "'";
    // So it's becomes 'it'\''s', which the shell reads back as one word.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Cuts first..last, both inclusive, into spans that touch without gaps and differ in length by at
// most one frame. Frames 1-10 in 4 chunks give base 2 and longer 2, hence 1-3, 4-6, 7-8 and 9-10.
std::vector<FrameSpan> SplitFrames(int64_t first, int64_t last, int chunks) {
    std::vector<FrameSpan> spans;
    const int64_t total = last - first + 1;
    // Every chunk must get at least one frame; when that cannot be, the result is empty.
    if (chunks < 1 || total < chunks) return spans;
    const int64_t base = total / chunks, longer = total % chunks;
    int64_t at = first;
    for (int c = 0; c < chunks; ++c) {
        // The extra frames go to the first chunks, so the first span is the longest; JobScript
        // relies on this when it writes "or fewer".
        const int64_t n = base + (c < longer ? 1 : 0);
        spans.push_back({at, at + n - 1});
        at += n;
    }
    return spans;
}

// Accepts "all", single numbers and inclusive ranges, mixed with commas. The set sorts and removes
// repeats, so "5,0-2,1" with a count of 6 gives 0, 1, 2, 5.
std::vector<int> ParseChunkList(const std::string &text, int count) {
    std::set<int> picked;
    auto number = [&](const std::string &s) {
        int v = -1;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // The whole word must be a number: "3x" stops short of its end and an empty word is an
        // error, which also catches "1-" and "-1", where one side of the dash is empty.
        if (ec != std::errc() || p != s.data() + s.size() || s.empty())
            throw UsageError("'" + text + "' is not a list of chunks (\"2\", \"1,4\", \"0-3\", \"all\")");
        // In "1--2" the part after the first dash is "-2", which parses as a number and is turned
        // down here.
        if (v < 0 || v >= count)
            throw UsageError("there is no chunk " + s + "; the chunks are 0-" + std::to_string(count - 1));
        return v;
    };
    if (text == "all") {
        for (int c = 0; c < count; ++c) picked.insert(c);
    } else {
        std::istringstream in(text);
        for (std::string part; std::getline(in, part, ',');) {
            const size_t dash = part.find('-');
            if (dash == std::string::npos) {
                picked.insert(number(part));
                continue;
            }
            const int a = number(part.substr(0, dash)), b = number(part.substr(dash + 1));
            if (b < a) throw UsageError("chunks " + part + ": the last comes before the first");
            for (int c = a; c <= b; ++c) picked.insert(c);
        }
        // An empty text produces no parts at all, so number is called just to throw its usual
        // message.
        if (picked.empty()) number("");
    }
    return {picked.begin(), picked.end()};
}

// The reverse of ParseChunkList, in a form that sbatch's --array takes as well. The chunks must be
// in ascending order for runs to be found.
std::string ChunkListText(const std::vector<int> &chunks) {
    std::string s;
    for (size_t k = 0; k < chunks.size();) {
        size_t run = k;
        while (run + 1 < chunks.size() && chunks[run + 1] == chunks[run] + 1) ++run;
        s += (s.empty() ? "" : ",") + std::to_string(chunks[k]);
        // Two neighbours are joined by a comma and longer runs by a dash: 0, 1, 2, 4, 5, 7 becomes
        // "0-2,4,5,7".
        if (run > k) s += (run == k + 1 ? "," : "-") + std::to_string(chunks[run]);
        k = run + 1;
    }
    return s;
}

namespace {

// Whether text is UTF-8 as JSON requires it: no stray continuation bytes,
// no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string &text) {
    // Read as unsigned, because a plain char may be negative and the comparisons below would then
    // go wrong.
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        size_t len = 0;
        uint32_t cp = 0, min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            // The lead byte gives the length and the top bits of the code point; min is the
            // smallest code point that needs that many bytes.
            len = 2, cp = c & 0x1f, min = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3, cp = c & 0x0f, min = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xc0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts with 2, grows to 0x82 and ends
            // as 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3f);
        }
        // The value below min is the overlong case: C0 AF decodes to 0x2F, which fits in one byte.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += len;
    }
    return true;
}

// File names and arguments are bytes, JSON strings are UTF-8: one that is
// not UTF-8 (a Latin-1 name from an old disk) is kept as its bytes in hex.
nlohmann::ordered_json TextValue(const std::string &text) {
    // The check has to come first, because the library's dump throws on a string that is not
    // UTF-8.
    if (IsUtf8(text)) return text;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        // High half first, so the Latin-1 bytes of "café" become "636166e9"; TextOf reads them
        // back in the same order.
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return {{"bytes", hex}};
}

nlohmann::ordered_json TextValues(const std::vector<std::string> &texts) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const std::string &t : texts) a.push_back(TextValue(t));
    return a;
}

// Undoes TextValue: a string is taken as it is, an object holds the bytes in hex.
std::string TextOf(const nlohmann::json &j) {
    if (!j.is_object()) return j.get<std::string>();
    const std::string hex = j.at("bytes").get<std::string>();
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        // Thrown as the library's own exception type so that ParseManifest's catch reports it like
        // any other damage to the manifest. Upper-case digits are refused, as TextValue writes
        // lower case.
        throw nlohmann::json::other_error::create(501, "\"bytes\" holds something other than hex digits", nullptr);
    };
    if (hex.size() % 2) throw nlohmann::json::other_error::create(501, "\"bytes\" holds an odd number of digits", nullptr);
    std::string text;
    // For "e9" this is 14 * 16 + 9 = 233, the original byte.
    for (size_t i = 0; i < hex.size(); i += 2) text += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
    return text;
}

std::vector<std::string> TextsOf(const nlohmann::json &j) {
    std::vector<std::string> texts;
    for (const auto &e : j) texts.push_back(TextOf(e));
    return texts;
}

}  // namespace

// Keys appear in the file in the order they are set here. The farm folder itself is not stored;
// OpenFarm takes it from where the file was found.
std::string ManifestText(const FarmManifest &farm) {
    nlohmann::ordered_json j;
    j["program"] = TextValue(farm.program);
    j["workdir"] = TextValue(farm.workdir);
    j["input"] = TextValue(farm.input);
    j["output"] = TextValue(farm.output);
    j["renderArgs"] = TextValues(farm.renderArgs);
    j["frames"] = {farm.frames.first, farm.frames.last};
    j["depth"] = farm.depth;
    j["intermediate"] = TextValue(farm.intermediate);
    j["chunks"] = nlohmann::ordered_json::array();
    for (const FrameSpan &s : farm.chunks) j["chunks"].push_back({s.first, s.last});
    j["overwrite"] = farm.overwrite;
    j["contactSheet"] = TextValue(farm.contactSheet);
    j["sbatch"] = TextValues(farm.sbatchArgs);
    // Job ids are stored as plain strings without TextValue, since SubmitJob lets nothing but
    // digits through and an absent one is empty.
    j["submissions"] = nlohmann::ordered_json::array();
    for (const auto &s : farm.submissions)
        j["submissions"].push_back({{"arrayJob", s.arrayJob}, {"chunks", s.chunks}, {"joinJob", s.joinJob}});
    return j.dump(2) + "\n";
}

// The reverse of ManifestText, except that the folder is left for the caller to fill in. The
// parameter what names the file in error messages.
FarmManifest ParseManifest(const std::string &text, const std::string &what) {
    FarmManifest farm;
    try {
        // Each key is fetched with at, so a missing one throws and ends up in the catch below
        // instead of leaving a default behind.
        const nlohmann::json j = nlohmann::json::parse(text);
        farm.program = TextOf(j.at("program"));
        farm.workdir = TextOf(j.at("workdir"));
        farm.input = TextOf(j.at("input"));
        farm.output = TextOf(j.at("output"));
        farm.renderArgs = TextsOf(j.at("renderArgs"));
        farm.frames = {j.at("frames").at(0).get<int64_t>(), j.at("frames").at(1).get<int64_t>()};
        farm.depth = j.at("depth").get<int>();
        farm.intermediate = TextOf(j.at("intermediate"));
        for (const auto &s : j.at("chunks")) farm.chunks.push_back({s.at(0).get<int64_t>(), s.at(1).get<int64_t>()});
        farm.overwrite = j.at("overwrite").get<bool>();
        farm.contactSheet = TextOf(j.at("contactSheet"));
        farm.sbatchArgs = TextsOf(j.at("sbatch"));
        for (const auto &s : j.at("submissions"))
            farm.submissions.push_back({s.at("arrayJob").get<std::string>(), s.at("chunks").get<std::vector<int>>(),
                                        s.at("joinJob").get<std::string>()});
    } catch (const nlohmann::json::exception &e) {
        throw CliError(what + ": not a farm manifest pelko-crt can read (" + e.what() + ")");
    }
    // The chunks must tile the frames, or a join could repeat or skip one.
    int64_t next = farm.frames.first;
    // For frames 1-10 in chunks 1-5 and 6-10, next goes from 1 to 6 to 11, which must be one past
    // the last frame. A gap, an overlap or an empty span breaks the chain.
    for (const FrameSpan &s : farm.chunks) {
        if (s.first != next || s.last < s.first) throw CliError(what + ": its chunks do not cover the frames once each");
        next = s.last + 1;
    }
    if (farm.chunks.empty() || next != farm.frames.last + 1 || (farm.depth != 8 && farm.depth != 16 && farm.depth != 32))
        throw CliError(what + ": its chunks do not cover the frames once each");
    return farm;
}

namespace {
// Text for a comment line: a newline in a file name would end the comment
// and start a command.
std::string CommentText(std::string text) {
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}
}  // namespace

// Produces the bash script that every task runs, from the manifest alone. It needs at least one
// chunk, because the first one is read for the header.
std::string JobScript(const FarmManifest &farm) {
    const fs::path folder(farm.folder);
    const std::string script = (folder / kScriptName).string();
    const std::string last = std::to_string(farm.chunks.size() - 1);
    std::vector<int> all(farm.chunks.size());
    for (size_t c = 0; c < all.size(); ++c) all[c] = static_cast<int>(c);
    std::ostringstream s;
    // The commands in the header are for a person to read or copy, so the array's id appears as a
    // word. Values from the user go into the code below through ShellQuote, and into comment lines
    // through CommentText.
    s << "#!/bin/bash\n"
      << "# Pelko CRT render farm job, written by pelko-crt farm submit.\n"
      << "# " << CommentText(farm.input + " -> " + farm.output) << ": frames " << SpanText(farm.frames) << " in "
      << farm.chunks.size() << " chunks of " << farm.chunks.front().count() << " or fewer.\n"
      << "#\n"
      << "# Slurm: an array of one task per chunk, then the join once all succeeded:\n"
      << "#   " << CommentText(CommandText(ChunkSubmission(farm, all, false))) << "\n"
      << "#   " << CommentText(CommandText(JoinSubmission(farm, {"ARRAY_JOB"}))) << "\n"
      << "# Anything else: run `bash " << CommentText(ShellQuote(script)) << " chunk I` for I = 0.." << last << ", on\n"
      << "# any machines that see these paths, then `bash " << CommentText(ShellQuote(script)) << " join` once.\n"
      << "# A chunk renders into chunks/I.part/ and becomes chunks/I/ when it is\n"
      << "# complete; a finished chunk is kept (`redo I` renders it again), a failed one\n"
      << "# leaves its exit status in chunks/I.failed.\n"
      << "set -u\n"
      << "pelko=" << ShellQuote(farm.program) << "\n"
      << "farm=" << ShellQuote(farm.folder) << "\n"
      << "workdir=" << ShellQuote(farm.workdir) << "\n"
      << "# The render options, unchanged for every chunk.\n"
      << "options=(";
    // Each argument is quoted separately into a bash array, so one that contains spaces stays a
    // single argument when the script expands it.
    for (const std::string &a : farm.renderArgs) s << " " << ShellQuote(a);
    // Under "set -u" an unset variable is an error, hence the empty defaults for mode and i. The
    // chunk number comes from the second argument or, in a Slurm array, from the task's index.
    s << " )\n"
      << "frames_file=" << ShellQuote(farm.intermediate) << "\n"
      << "\n"
      << "mode=${1-}\n"
      << "i=${2-${SLURM_ARRAY_TASK_ID-}}\n"
      << "cd \"$workdir\" || exit 1\n"
      << "case \"$mode\" in\n"
      << "chunk | redo)\n"
      << "    case \"$i\" in\n";
    // Writes the frame table into the script as case branches, so chunk 0 of frames 1-25 becomes
    // "0) frames=1-25 ;;" and a task needs no manifest to find its frames.
    for (size_t c = 0; c < farm.chunks.size(); ++c)
        s << "    " << c << ") frames=" << farm.chunks[c].first << "-" << farm.chunks[c].last << " ;;\n";
    // A leftover ".part" or ".failed" is removed before rendering, so an old status cannot outlive
    // a new attempt. A failed render passes its status on as the task's own, which is what afterok
    // looks at. With redo the old finished folder is deleted only after the new render has
    // succeeded, just before the new one is moved into its place.
    s << "    *) echo \"job.sh: there is no chunk '$i' (chunks 0-" << last << ")\" >&2; exit 2 ;;\n"
      << "    esac\n"
      << "    finished=\"$farm/chunks/$i\" part=\"$farm/chunks/$i.part\" failed=\"$farm/chunks/$i.failed\"\n"
      << "    if [ -d \"$finished\" ] && [ \"$mode\" != redo ]; then\n"
      << "        echo \"chunk $i (frames $frames) is finished; kept\"\n"
      << "        exit 0\n"
      << "    fi\n"
      << "    rm -rf -- \"$part\" \"$failed\"\n"
      << "    mkdir -p -- \"$part\" || exit 1\n"
      << "    \"$pelko\" render \"${options[@]}\" -o \"$part/$frames_file\" --frames \"$frames\"\n"
      << "    status=$?\n"
      << "    if [ \"$status\" -ne 0 ]; then\n"
      << "        echo \"$status\" > \"$failed\"\n"
      << "        exit \"$status\"\n"
      << "    fi\n"
      << "    rm -rf -- \"$finished\" && mv -- \"$part\" \"$finished\"\n"
      << "    ;;\n"
      << "join)\n"
      << "    exec \"$pelko\" farm join \"$farm\"\n"
      << "    ;;\n"
      << "*)\n"
      << "    echo \"usage: job.sh chunk I | redo I | join\" >&2\n"
      << "    exit 2\n"
      << "    ;;\n"
      << "esac\n";
    return s.str();
}

}  // namespace pelko::cli
