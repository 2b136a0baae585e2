// pelko-crt's command line: one CLI11 app with a subcommand per command,
// each set up in its own file (render.cpp, farm.cpp, ...), its options bound
// to its own options struct and run from it once the line is read.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "options.h"

namespace pelko::cli {

// A help text was printed: the run ends with this status.
struct HelpShown {
    int status;
};

// What the subcommands share with the command line.
struct CommandLineRun {
    int status = 0;  // the exit status of the command that ran
    // Per subcommand: what is checked of its words (those after its name)
    // before CLI11 reads them.
    std::map<std::string, std::function<void(const std::vector<std::string> &)>> before;
};

void SetupRender(CLI::App &app, CommandLineRun &run);
void SetupDemo(CLI::App &app, CommandLineRun &run);
void SetupTimeline(CLI::App &app, CommandLineRun &run);
void SetupPresets(CLI::App &app, CommandLineRun &run);
void SetupParams(CLI::App &app, CommandLineRun &run);
void SetupAbout(CLI::App &app, CommandLineRun &run);
void SetupBench(CLI::App &app, CommandLineRun &run);
void SetupFarm(CLI::App &app, CommandLineRun &run);

// For the commands that read render's options: `name` on app, its options
// bound to a RenderOptions that `command` runs from.
void SetupWithRenderOptions(CLI::App &app, CommandLineRun &run, const std::string &name, OptionsFor which,
                            std::function<int(RenderOptions &)> command);
// For the commands that read words of their own, not options: every word
// after the name, in order, whatever it looks like.
void SetupWithWords(CLI::App &app, CommandLineRun &run, const std::string &name,
                    std::function<int(const std::vector<std::string> &)> command);

// The subcommand of app named `name`, or null.
CLI::App *FindSubcommand(CLI::App &app, const std::string &name);
bool IsHelpWord(const std::string &word);  // -h, --help

class CommandLine {
public:
    explicit CommandLine(std::vector<std::string> args);

    // An empty line, the help or the version, answered before anything
    // starts: the exit status then.
    std::optional<int> answerAtOnce();
    // Reads the line and runs its command; throws CliError.
    int run();

private:
    std::vector<std::string> args_;
    CLI::App app_;
    CommandLineRun run_;
};

}  // namespace pelko::cli
