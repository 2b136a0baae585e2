#pragma once

namespace pelko {

// Name of the render stage this thread is in (or last reached), for the
// failure line. Empty on a thread that never rendered.
extern thread_local const char *RenderStage;

}  // namespace pelko
