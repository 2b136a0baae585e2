// pelko-crt render INPUT -o OUTPUT [options]: footage through the effect into a video, an image
// sequence or one image.
#include "command_line.h"
#include "commands.h"

namespace pelko::cli {

void SetupRender(CLI::App &app, CommandLineRun &run) {
    SetupWithRenderOptions(app, run, "render", OptionsFor::Render, [](RenderOptions &o) { return RenderCommand(o); });
}

}  // namespace pelko::cli
