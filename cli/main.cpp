// pelko-crt: parse the command, run it, and turn every failure into one
// clear line on standard error and a non-zero exit status.
#include <OpenImageIO/imageio.h>

#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "effect_log.h"
#include "farm.h"
#include "error.h"
#include "options.h"
#include "render_loop.h"

#ifndef PELKO_VERSION
#define PELKO_VERSION "unknown"
#endif

int main(int argc, char **argv) {
    using namespace pelko::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        std::cout << UsageText();
        return args.empty() ? kExitUsage : kExitOk;
    }
    if (args[0] == "--version" || args[0] == "version") {
        std::cout << "pelko-crt " << PELKO_VERSION << "\n";
        return kExitOk;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    // farm has a help text for each of its commands.
    for (const std::string &a : args)
        if ((a == "-h" || a == "--help") && command != "farm") {
            std::cout << UsageText();
            return kExitOk;
        }

    // Before any thread starts: the effect's log goes to a private folder
    // for the run (see EffectLog).
    EffectLog effectLog;
    InstallSignalHandlers();
    // Image files are read by several render threads at once; OpenImageIO's
    // own pool would only compete with them for the cores.
    OIIO::attribute("threads", 1);
    try {
        if (command == "render") return RenderCommand(args);
        if (command == "demo") return DemoCommand(args);
        if (command == "timeline") return TimelineCommand(args);
        if (command == "presets") return PresetsCommand(args);
        if (command == "params") return ParamsCommand(args);
        if (command == "about") return AboutCommand(args);
        if (command == "bench") return BenchCommand(args);
        if (command == "farm") return FarmCommand(args);
        throw UsageError("unknown command '" + command + "' (render, demo, timeline, presets, params, about, bench, farm)");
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
