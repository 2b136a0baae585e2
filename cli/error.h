// The one exception the command throws: a message for a person and the
// exit status to leave with.
#pragma once

#include <stdexcept>
#include <string>

namespace pelko::cli {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,      // the work could not be done (input, output, render)
    kExitUsage = 2,        // the command line is wrong
    kExitInterrupted = 130,  // Ctrl-C, as shells report SIGINT
};

struct CliError : std::runtime_error {
    explicit CliError(const std::string &message, int status = kExitFailure)
        : std::runtime_error(message), exitStatus(status) {}
    int exitStatus;
};

struct UsageError : CliError {
    explicit UsageError(const std::string &message) : CliError(message, kExitUsage) {}
};

}  // namespace pelko::cli
