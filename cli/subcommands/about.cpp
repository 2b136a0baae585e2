// pelko-crt about: the effect's About text, and which module and build answered.
#include <algorithm>
#include <iostream>

#include "command_line.h"
#include "error.h"
#include "session.h"

namespace pelko::cli {
namespace {

int AboutCommand(const std::vector<std::string> &args) {
    if (!args.empty()) throw UsageError("about takes no arguments");
    Session session;
    std::string text;
    if (PF_Err err = session.host().about(&text)) throw CliError("the effect refused About (error " + std::to_string(err) + ")");
    const host::Registration &reg = session.module().registration();
    std::replace(text.begin(), text.end(), '\r', '\n');  // the host's About box breaks lines at CR
    std::cout << text << "\n\n"
              << "effect:   " << reg.name << " (" << reg.matchName << "), category " << reg.category << "\n"
              << "module:   " << session.modulePath() << "\n"
              << "build:    " << OwnBuildId() << " (module " << ModuleBuildId(session.modulePath()) << ")\n";
    return kExitOk;
}

}  // namespace

void SetupAbout(CLI::App &app, CommandLineRun &run) { SetupWithWords(app, run, "about", AboutCommand); }

}  // namespace pelko::cli
