// pelko-crt farm submit | status | retry | join: one shot rendered on many
// machines through Slurm (see farm.h). Submit hands render's options to
// every chunk as typed, and checks them as render would.
#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>

#include "command_line.h"
#include "error.h"
#include "farm.h"

namespace pelko::cli {
namespace {

// Printed through farm->help() by the check SetupFarm stores in run.before, never by CLI11's own
// help flag, which is removed. The command list is typed by hand, so a command added in SetupFarm
// has to be added here too.
const char *const kFarmHelp = R"(pelko-crt farm: render one shot on many machines through Slurm, then join
the chunks into the one file a whole render would have written.

Usage:
  pelko-crt farm submit INPUT -o OUTPUT --chunks N [options]   split and submit
  pelko-crt farm status FARM                                    done, running, failed
  pelko-crt farm retry FARM [--chunk LIST]                      resubmit what failed
  pelko-crt farm join FARM                                      check and encode OUTPUT

FARM is the farm folder submit made (by default beside OUTPUT, named after it:
renders/shot.mp4 -> renders/shot.mp4.farm), or OUTPUT itself.
Every frame renders on its own, bit-identically on any machine, so chunks can
go anywhere that sees the same paths and the same pelko-crt.
`pelko-crt farm COMMAND --help` explains each command.
)";

// Being a raw string, it prints the backslash in the example as typed. A closing parenthesis
// directly followed by a double quote would end the literal early; the "all") in the --redo entry
// has them the other way round and is fine.
const char *const kSubmitHelp = R"(pelko-crt farm submit INPUT -o OUTPUT --chunks N [render options] [farm options]

Splits the shot (or --frames A-B of it) into N chunks of frames, writes a job
script into the farm folder and submits it with sbatch: a job array with one
task per chunk, each a plain `pelko-crt render INPUT --frames A-B` with your
render options unchanged, so every chunk renders the same look; and a join
job that runs when all of them succeeded (--dependency=afterok). Chunks are
rendered losslessly at the render depth (FFV1 for a video OUTPUT, PNG or
float EXR for images) and only the join writes OUTPUT, with the input's frame
rate, colour tags and audio, as a whole render would.

Submitting again with the same arguments keeps the finished chunks and
submits only the others (and a new join).

Farm options:
      --chunks N          how many chunks (tasks) to split the frames into
      --farm-dir DIR      the farm folder (default: OUTPUT's name + .farm,
                          beside it); machines must see it at the same path
      --dry-run           write the farm folder and print its job script,
                          but submit nothing; the script runs without Slurm
                          too: bash job.sh chunk I on any machines, for
                          every chunk I, then bash job.sh join
      --redo LIST         render these finished chunks again ("1,3", "0-2",
                          "all"); without it a finished chunk is never
                          rendered twice
      --sbatch ARG        pass ARG to every sbatch call (repeatable), e.g.
                          --sbatch --partition=render --sbatch --time=2:00:00
  -y, --overwrite         the join may replace an existing OUTPUT
      --contact-sheet F   the join also writes a PNG contact sheet
Render options: as for pelko-crt render (see pelko-crt --help).

Example:
  pelko-crt farm submit plates/shot.%04d.exr -o renders/shot.mov --chunks 20 \
      --preset Tape --sbatch --partition=render
)";

const char *const kStatusHelp = R"(pelko-crt farm status FARM

Lists every chunk as done, running, pending, failed or not started, from the
scheduler (squeue, for the jobs this farm submitted) and from the files in the
farm folder (a finished chunk's folder, a failed chunk's exit status and log),
then the join. FARM is the farm folder or OUTPUT.
)";

const char *const kRetryHelp = R"(pelko-crt farm retry FARM [--chunk LIST] [--redo] [--sbatch ARG]... [--dry-run]

Resubmits chunks alone, with a new join job: by default every chunk that is
neither finished nor queued or running (failed, cancelled, never submitted).
      --chunk LIST        just these chunks ("2", "1,4", "0-3")
      --redo              render listed chunks again even when finished
      --sbatch ARG        one more argument for sbatch (repeatable)
      --dry-run           print the sbatch commands, submit nothing
)";

const char *const kJoinHelp = R"(pelko-crt farm join FARM [-y] [-q]

Checks that every frame of the shot is present exactly once across the
finished chunks, then encodes OUTPUT from them with the input's frame rate,
colour tags and audio, exactly as one whole render would have written it.
A missing, failed or incomplete chunk is named and nothing is written.
The join job the farm submitted runs this; run it by hand after a retry or
on another scheduler.
  -y, --overwrite         replace an existing OUTPUT
  -q, --quiet             no progress
)";

// A help text as the command's CLI11 formatter.
void Help(CLI::App *c, const char *text) {
    // Replaces the help CLI11 would generate, so c->help() returns exactly this text. Only the
    // pointer is captured, so text must outlive the app, as the string literals passed here do.
    c->formatter_fn([text](const CLI::App *, const std::string &, CLI::AppFormatMode) { return std::string(text); });
}

// The setup the four farm commands share. Because extras are allowed, CLI11 keeps unknown words in
// remaining() instead of refusing the line, and each command's callback has to deal with them.
CLI::App *Command(CLI::App *farm, const std::string &name, const char *help) {
    CLI::App *c = farm->add_subcommand(name);
    c->set_help_flag();  // answered before the line is read (SetupFarm)
    Help(c, help);
    c->allow_extras();  // the farm folder, and what the command does not know
    return c;
}

// Values are taken as they come, so that the first wrong one is named.
void Value(CLI::App *c, const std::string &name, std::function<void(const std::string &)> take) {
    // trigger_on_parse runs take at each occurrence, in the order typed, not once after the whole
    // line. So --sbatch A --sbatch B calls it twice and can collect both, while for a plain
    // assignment the last value wins.
    c->add_option_function<std::string>(name, std::move(take))->trigger_on_parse();
}
void Flag(CLI::App *c, const std::string &name, std::function<void()> take) {
    // CLI11 calls take only when the flag comes out true, so the callbacks can simply set their
    // field.
    c->add_flag_callback(name, std::move(take))->trigger_on_parse();
}

// The one farm folder among the words a command did not know.
std::optional<std::string> FarmFolder(const std::vector<std::string> &rest, const std::string &command) {
    std::optional<std::string> where;
    for (const std::string &a : rest) {
        // A word starting with a dash is an unknown option here, a lone "-" included, because
        // known options and their values were already taken out by CLI11.
        if (!a.empty() && a[0] == '-')
            throw UsageError("unknown option " + a + " (see pelko-crt farm " + command + " --help)");
        // Tests whether a folder was seen, not whether it is non-empty: an empty word counts as
        // one, and a second word is refused after it.
        if (where) throw UsageError("farm " + command + " takes one farm folder");
        where = a;
    }
    // Empty when no folder was given; that case is passed on to FarmRetry or FarmJoin in their
    // where field.
    return where;
}

// Sorts submit's line into two parts: options the farm handles itself, stored in o, and render
// words gathered by RenderOptionWords. The callbacks run after this function has returned, so they
// share ownership of both objects.
void SetupSubmit(CLI::App *farm, CommandLineRun &run) {
    CLI::App *c = Command(farm, "submit", kSubmitHelp);
    auto o = std::make_shared<FarmSubmitOptions>();
    Value(c, "--chunks", [o](const std::string &v) {
        int n = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // The whole text must be the number. "12x" parses as 12 but stops at the x, so p is not
        // the end; an empty or overflowing value sets ec; "-3" parses and fails the range test.
        if (ec != std::errc() || p != v.data() + v.size() || n < 1 || n > 100000)
            throw UsageError("--chunks must be a whole number from 1 to 100000; got '" + v + "'");
        o->chunks = n;
    });
    Value(c, "--farm-dir", [o](const std::string &v) { o->farmDir = v; });
    Flag(c, "--dry-run", [o] { o->dryRun = true; });
    Value(c, "--redo", [o](const std::string &v) { o->redo = v; });
    Value(c, "--sbatch", [o](const std::string &v) { o->sbatch.push_back(v); });
    // Render's options that the join applies to the whole shot.
    for (const char *name : {"-o", "--output"}) Value(c, name, [o](const std::string &v) { o->output = v; });
    // Each spelling is an option of its own writing the same field, so -f 1-10 --frames 5-8 leaves
    // 5-8.
    for (const char *name : {"-f", "--frames"}) Value(c, name, [o](const std::string &v) { o->frames = v; });
    for (const char *name : {"-y", "--overwrite"}) Flag(c, name, [o] { o->overwrite = true; });
    Value(c, "--contact-sheet", [o](const std::string &v) { o->contactSheet = v; });
    // Everything else reaches every chunk as given.
    auto render = std::make_shared<RenderOptionWords>(*c);
    // The callbacks keep this pointer, so run must live until the line has been parsed;
    // CommandLine holds both it and the app as members.
    CommandLineRun *r = &run;
    c->callback([o, render, r] {
        // Read only here, once parsing is complete; at setup time no words have been seen yet.
        o->render = render->words();
        r->status = FarmSubmit(*o);
    });
}

// Unlike retry and join, status does not go through FarmFolder: it hands over all its words, and
// FarmStatus judges them.
void SetupStatus(CLI::App *farm, CommandLineRun &run) {
    CLI::App *c = Command(farm, "status", kStatusHelp);
    auto folder = std::make_shared<std::vector<std::string>>();
    c->add_option("FARM", *folder);
    CommandLineRun *r = &run;
    c->callback([c, folder, r] {
        std::vector<std::string> words = c->remaining();
        // Positional words go first and leftovers after them, so nothing typed is dropped: a
        // folder with an unknown -x arrives as the folder, then -x.
        words.insert(words.begin(), folder->begin(), folder->end());
        r->status = FarmStatus(words);
    });
}

// Here --redo is a plain flag, while submit's --redo takes a list; which chunks are meant comes
// from --chunk, or its second spelling --chunks.
void SetupRetry(CLI::App *farm, CommandLineRun &run) {
    CLI::App *c = Command(farm, "retry", kRetryHelp);
    auto o = std::make_shared<FarmRetryOptions>();
    for (const char *name : {"--chunk", "--chunks"}) Value(c, name, [o](const std::string &v) { o->chunks = v; });
    Flag(c, "--redo", [o] { o->redo = true; });
    Flag(c, "--dry-run", [o] { o->dryRun = true; });
    Value(c, "--sbatch", [o](const std::string &v) { o->sbatch.push_back(v); });
    CommandLineRun *r = &run;
    c->callback([c, o, r] {
        // remaining() is filled by the parse, so the folder can only be picked out inside the
        // callback. A UsageError thrown here keeps FarmRetry from starting.
        o->where = FarmFolder(c->remaining(), "retry");
        r->status = FarmRetry(*o);
    });
}

void SetupJoin(CLI::App *farm, CommandLineRun &run) {
    CLI::App *c = Command(farm, "join", kJoinHelp);
    auto o = std::make_shared<FarmJoinOptions>();
    for (const char *name : {"-y", "--overwrite"}) Flag(c, name, [o] { o->overwrite = true; });
    for (const char *name : {"-q", "--quiet"}) Flag(c, name, [o] { o->quiet = true; });
    CommandLineRun *r = &run;
    c->callback([c, o, r] {
        // Checks the leftover words before FarmJoin runs, so a mistyped option stops the command
        // before any joining.
        o->where = FarmFolder(c->remaining(), "join");
        r->status = FarmJoin(*o);
    });
}

}  // namespace

// Control takes two steps: CommandLine::run first calls the stored check with the words after
// "farm", then parses the line, which runs the chosen command's callback. A throw from the check
// skips the parse.
void SetupFarm(CLI::App &app, CommandLineRun &run) {
    CLI::App *farm = app.add_subcommand("farm");
    farm->set_help_flag();
    Help(farm, kFarmHelp);
    // With at most one command, a later word that names another stays an argument: in farm status
    // join, "join" is the folder. Zero is allowed because the check below answers an empty line
    // itself.
    farm->require_subcommand(0, 1);
    SetupSubmit(farm, run);
    SetupStatus(farm, run);
    SetupRetry(farm, run);
    SetupJoin(farm, run);
    // The farm's help when it is asked for or no command is given; each
    // command's help when asked for anywhere after it, even where a value is
    // due. "--" is the farm command's own word, not an end of options.
    run.before["farm"] = [farm](const std::vector<std::string> &words) {
        // The empty test must come first, since the others read words[0].
        if (words.empty() || IsHelpWord(words[0]) || words[0] == "help") {
            std::cout << farm->help();
            // Both cases print the same text, but a missing command ends with the usage status and
            // a request for help with success. CommandLine::run catches this and returns the
            // status.
            throw HelpShown{words.empty() ? kExitUsage : kExitOk};
        }
        // Looked up before help is searched for, so an unknown command followed by --help is
        // reported as unknown.
        CLI::App *command = FindSubcommand(*farm, words[0]);
        if (!command) throw UsageError("unknown farm command '" + words[0] + "' (submit, status, retry, join)");
        // Starts after the command's name. In farm submit shot.mov --chunks --help this prints
        // submit's help, where the parser could have taken --help as the value of --chunks.
        if (std::any_of(words.begin() + 1, words.end(), IsHelpWord)) {
            std::cout << command->help();
            throw HelpShown{kExitOk};
        }
        // CLI11 would treat "--" as the end of options, so it is refused before the parse, even
        // where it would be an option's value. Help was tested earlier and wins over this error.
        if (std::find(words.begin() + 1, words.end(), "--") != words.end())
            throw UsageError(words[0] == "status" ? "farm status takes one farm folder (or OUTPUT)"
                             : words[0] == "submit"
                                 ? "unknown option -- (see pelko-crt --help)"
                                 : "unknown option -- (see pelko-crt farm " + words[0] + " --help)");
    };
}

}  // namespace pelko::cli
