// pelko-crt bench: time per frame on this machine, over frames of the demo clip.
#include "command_line.h"
#include "commands.h"

namespace pelko::cli {

void SetupBench(CLI::App &app, CommandLineRun &run) {
    SetupWithRenderOptions(app, run, "bench", OptionsFor::Bench, [](RenderOptions &o) { return BenchCommand(o); });
}

}  // namespace pelko::cli
