// pelko-crt demo: the built-in clip through the effect (out/demo.mp4 and its contact
// sheet by default).
#include "command_line.h"
#include "commands.h"

namespace pelko::cli {

void SetupDemo(CLI::App &app, CommandLineRun &run) {
    SetupWithRenderOptions(app, run, "demo", OptionsFor::Demo, [](RenderOptions &o) { return DemoCommand(o); });
}

}  // namespace pelko::cli
