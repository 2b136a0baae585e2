#include "command_line.h"

#include <algorithm>
#include <iostream>

#include "error.h"
#include "session.h"

#ifndef PELKO_VERSION
#define PELKO_VERSION "unknown"
#endif

namespace pelko::cli {

CLI::App *FindSubcommand(CLI::App &app, const std::string &name) {
    const std::vector<CLI::App *> found = app.get_subcommands([&name](CLI::App *sub) { return sub->check_name(name); });
    return found.empty() ? nullptr : found.front();
}

bool IsHelpWord(const std::string &word) { return word == "-h" || word == "--help"; }

void SetupWithRenderOptions(CLI::App &app, CommandLineRun &run, const std::string &name, OptionsFor which,
                            std::function<int(RenderOptions &)> command) {
    CLI::App *sub = app.add_subcommand(name);
    sub->set_help_flag();  // answered by CommandLine, which finds it anywhere
    auto options = std::make_shared<RenderOptions>();
    AddRenderOptions(*sub, *options, which);
    run.before[name] = [sub](const std::vector<std::string> &words) { CheckRenderWords(*sub, words); };
    CommandLineRun *r = &run;
    sub->callback([sub, options, which, command, r] {
        FinishRenderOptions(*options, sub->remaining(), which);
        r->status = command(*options);
    });
}

void SetupWithWords(CLI::App &app, CommandLineRun &run, const std::string &name,
                    std::function<int(const std::vector<std::string> &)> command) {
    CLI::App *sub = app.add_subcommand(name);
    sub->set_help_flag();
    // Every word after the name is the command's, in order, "--" and words
    // that look like options too: taken before CLI11 reads them, which then
    // only has to keep them.
    auto words = std::make_shared<std::vector<std::string>>();
    sub->allow_extras();
    auto read = std::make_shared<std::vector<std::string>>();
    sub->add_option("words", *read);
    run.before[name] = [words](const std::vector<std::string> &all) { *words = all; };
    CommandLineRun *r = &run;
    sub->callback([words, read, command, r] { r->status = command(*words); });
}

CommandLine::CommandLine(std::vector<std::string> args) : args_(std::move(args)), app_("pelko-crt", "pelko-crt") {
    app_.set_help_flag();
    app_.formatter_fn([](const CLI::App *, const std::string &, CLI::AppFormatMode) { return UsageText(); });
    // One command a line; a later word that names one is an argument.
    app_.require_subcommand(0, 1);
    SetupRender(app_, run_);
    SetupDemo(app_, run_);
    SetupTimeline(app_, run_);
    SetupPresets(app_, run_);
    SetupParams(app_, run_);
    SetupAbout(app_, run_);
    SetupBench(app_, run_);
    SetupFarm(app_, run_);
}

std::optional<int> CommandLine::answerAtOnce() {
    if (args_.empty() || IsHelpWord(args_[0]) || args_[0] == "help") {
        std::cout << app_.help();
        return args_.empty() ? kExitUsage : kExitOk;
    }
    if (args_[0] == "--version" || args_[0] == "version") {
        std::cout << "pelko-crt " << PELKO_VERSION << "\n";
        return kExitOk;
    }
    // Any command, anywhere on the line: use an effect module of another
    // build than this program.
    if (auto it = std::find(args_.begin() + 1, args_.end(), "--allow-module-mismatch"); it != args_.end()) {
        AllowModuleMismatch = true;
        args_.erase(it);
    }
    // Help anywhere on the line, even where a value is due, wins over any
    // mistake on it; the farm has a help for each of its commands.
    if (args_[0] != "farm" && std::any_of(args_.begin() + 1, args_.end(), IsHelpWord)) {
        std::cout << app_.help();
        return kExitOk;
    }
    return std::nullopt;
}

int CommandLine::run() {
    const std::string &command = args_[0];
    if (!FindSubcommand(app_, command))
        throw UsageError("unknown command '" + command + "' (render, demo, timeline, presets, params, about, bench, farm)");
    try {
        run_.before.at(command)(std::vector<std::string>(args_.begin() + 1, args_.end()));
        ParseWords(app_, args_);
    } catch (const HelpShown &shown) {
        return shown.status;
    }
    return run_.status;
}

}  // namespace pelko::cli
