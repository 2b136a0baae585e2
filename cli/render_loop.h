// Renders a run of frames through the host's renderer, several at once,
// and hands them to the sink in order. Moves the source's cache window
// forward as frames are written, stops cleanly on Ctrl-C, and turns every
// failure (source, effect, sink) into one CliError.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/renderer.h"
#include "report.h"
#include "session.h"
#include "sinks.h"
#include "sources.h"

namespace pelko::cli {

// Set by the signal handler; the loop polls it.
extern std::atomic<bool> Interrupted;
void InstallSignalHandlers();

struct RenderRun {
    Session *session = nullptr;
    host::Renderer *renderer = nullptr;
    CachedSource *source = nullptr;
    FrameSink *sink = nullptr;
    ContactSheet *sheet = nullptr;  // optional
    Progress *progress = nullptr;   // optional
    int64_t firstIndex = 0;         // source indices, inclusive
    int64_t lastIndex = 0;
    int64_t numberOffset = 0;  // frame number = index + numberOffset
    int jobs = 1;
    std::vector<int64_t> need;  // from NeededFrom(firstIndex, lastIndex)
};

// For each frame i of first..last, the oldest input frame any render from i
// on reads: the window's first frame (thumbnails) when glitches are on, else
// its first pixel frame; a suffix minimum, since a keyed "Length (frames)"
// can make a later window reach further back.
std::vector<int64_t> NeededFrom(Session &session, int64_t first, int64_t last);

struct RenderStats {
    int64_t frames = 0;
    double seconds = 0;
    size_t peakCachedFrames = 0;
    int64_t framesProduced = 0;
};

// Throws CliError (exit status 130 when interrupted); the sink is aborted
// first, so nothing incomplete is left.
RenderStats RunRender(const RenderRun &run);

// Peak resident memory of this process so far, in bytes.
size_t PeakMemoryBytes();

}  // namespace pelko::cli
