// pelko-crt timeline INPUT: where the effect's glitches, cuts and morph fall, frame by
// frame, without rendering a pixel (a PNG plot or JSON).
#include "command_line.h"
#include "commands.h"

namespace pelko::cli {

void SetupTimeline(CLI::App &app, CommandLineRun &run) {
    SetupWithRenderOptions(app, run, "timeline", OptionsFor::Timeline, [](RenderOptions &o) { return TimelineCommand(o); });
}

}  // namespace pelko::cli
