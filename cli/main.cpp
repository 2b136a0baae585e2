// pelko-crt: read the command line, run its command, and turn every failure
// into one clear line on standard error and a non-zero exit status.
#include <OpenImageIO/imageio.h>

#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "effect_log.h"
#include "error.h"
#include "render_loop.h"
#include "subcommands/command_line.h"

int main(int argc, char **argv) {
    using namespace pelko::cli;
    CommandLine line(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto status = line.answerAtOnce()) return *status;

    // Before any thread starts: the effect's log goes to a private folder
    // for the run (see EffectLog).
    EffectLog effectLog;
    InstallSignalHandlers();
    // Image files are read by several render threads at once; OpenImageIO's
    // own pool would only compete with them for the cores.
    OIIO::attribute("threads", 1);
    try {
        return line.run();
    } catch (const UsageError &e) {
        std::cerr << "pelko-crt: " << e.what() << "\n";
        return e.exitStatus;
    } catch (const CliError &e) {
        std::cerr << "pelko-crt: " << e.what() << "\n";
        return e.exitStatus;
    } catch (const std::bad_alloc &) {
        std::cerr << "pelko-crt: out of memory\n";
        return kExitFailure;
    } catch (const std::exception &e) {
        std::cerr << "pelko-crt: " << e.what() << "\n";
        return kExitFailure;
    }
}
