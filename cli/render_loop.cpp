/*
 * Renders frames on several threads and writes them in order from the calling thread. Workers take
 * the next index, render it without holding the lock and park the result in a map; the calling
 * thread takes frames out in sequence, writes each, recycles its memory and moves the source's
 * window on. One mutex guards the counters, the map, the spare images and the stop state, and one
 * condition variable wakes both sides. NeededFrom has to run for the same range first, since
 * RunRender refuses a list of another length.
 */
#include "render_loop.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "effect_log.h"
#include "error.h"

namespace pelko::cli {

std::atomic<bool> Interrupted{false};

namespace {
// Stores the flag and nothing else: locking a mutex or notifying a condition variable is not
// allowed in a signal handler, so RunRender polls.
extern "C" void OnSignal(int) { Interrupted.store(true); }
}  // namespace

void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A child that dies makes writes to its pipe fail with EPIPE instead of
    // killing us; a file-size limit makes writes fail with EFBIG.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

size_t PeakMemoryBytes() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Linux gives ru_maxrss in units of 1024 bytes: 2048 becomes 2097152. If getrusage fails, the
    // zeroed struct gives 0.
    return static_cast<size_t>(ru.ru_maxrss) * 1024;
}

std::vector<int64_t> NeededFrom(Session &session, int64_t first, int64_t last) {
    const auto count = static_cast<size_t>(last - first + 1);
    std::vector<int64_t> need(count);
    for (size_t i = 0; i < count; ++i) {
        need[i] = OldestFrameRead(session.windowAt(first + static_cast<int64_t>(i)));
    }
    // Runs from the back, so each entry becomes the minimum of itself and all later ones: oldest
    // reads of 5, 7, 3, 9 become 3, 3, 3, 9. Without it the window could move past an input frame
    // that a later render still reads. The range must hold at least one frame, or count - 1 wraps.
    for (size_t i = count - 1; i-- > 0;) need[i] = std::min(need[i], need[i + 1]);
    return need;
}

RenderStats RunRender(const RenderRun &run) {
    const int64_t first = run.firstIndex, last = run.lastIndex;
    const auto count = static_cast<size_t>(last - first + 1);
    const auto start = std::chrono::steady_clock::now();

    const std::vector<int64_t> &need = run.need;
    if (need.size() != count) throw CliError("internal: frame needs not computed");
    run.source->keepFrom(need[0]);

    std::mutex m;
    std::condition_variable cv;
    std::map<int64_t, host::Image> ready;
    // Written frames, whose memory the next renders take for their output
    // worlds (Renderer::render).
    std::vector<host::Image> spare;
    int64_t nextToStart = first, nextToWrite = first;
    bool stop = false, interrupted = false;
    std::string error;
    const int jobs = std::max(1, run.jobs);
    // Finished frames wait for the sink in order; this bounds how far ahead
    // of the sink the renders may run.
    const int64_t ahead = 2 * jobs;

    // Call with m held. Once stop is set no further message is recorded, so the first failure is
    // the one reported.
    auto fail = [&](const std::string &message) {
        if (!stop) error = message;
        stop = true;
    };

    auto worker = [&] {
        for (;;) {
            int64_t idx;
            host::Image out;
            {
                std::unique_lock<std::mutex> lock(m);
                // With 4 jobs ahead is 8: while index 10 is next to be written, 17 may start but
                // 18 waits. A stop or the end of the range also ends the wait, or the thread could
                // not be joined.
                cv.wait(lock, [&] { return stop || nextToStart > last || nextToStart - nextToWrite < ahead; });
                if (stop || nextToStart > last) return;
                idx = nextToStart++;
                if (!spare.empty()) {
                    out = std::move(spare.back());
                    spare.pop_back();
                }
            }
            PF_Err err = PF_Err_NONE;
            std::string thrown;
            try {
                // Runs without the lock, so renders overlap. The exception is kept as text because
                // one that leaves a thread function ends the program.
                err = run.renderer->render(idx, out);
            } catch (const std::exception &e) {
                thrown = e.what();
            }
            const std::string sourceFailure = run.source->failure();
            // A render the effect could not do comes back as a plain copy of
            // the input, with a line in its log: never deliver that as a
            // rendered frame. (With several frames in flight the line may be
            // another's; the run stops either way, before either is written.)
            std::string absorbed;
            if (EffectLog *log = EffectLog::Current())
                for (const std::string &line : log->newLines())
                    if (EffectLog::IsFailure(line) && absorbed.empty()) absorbed = line;
            {
                std::lock_guard<std::mutex> lock(m);
                const int64_t number = idx + run.numberOffset;
                // The order of these tests picks the message: a source failure comes before what
                // it may have caused in the effect, and a log line before an exception or error
                // code. A cancelled render counts as an interruption only if the signal flag is
                // set; otherwise it is an ordinary error.
                if (!sourceFailure.empty())
                    fail(sourceFailure);
                else if (idx >= run.source->frameCount())
                    fail("the input ends before frame " + std::to_string(number) + ": it has " +
                         std::to_string(run.source->frameCount()) + " frames although its header declares more" +
                         "; render fewer frames with --frames");
                else if (!absorbed.empty() && !(Interrupted.load() && err == PF_Interrupt_CANCEL))
                    fail("the effect could not render frame " + std::to_string(number) +
                         (jobs > 1 ? " (or one rendering beside it)" : "") + "; its log says: " + absorbed);
                else if (!thrown.empty())
                    fail("rendering frame " + std::to_string(number) + " failed: " + thrown);
                else if (err == PF_Interrupt_CANCEL && Interrupted.load())
                    stop = interrupted = true;
                else if (err)
                    fail("the effect could not render frame " + std::to_string(number) + " (error " +
                         std::to_string(err) + ")");
                else
                    ready.emplace(idx, std::move(out));
            }
            cv.notify_all();
        }
    };

    std::vector<std::thread> threads;
    for (int k = 0; k < jobs; ++k) threads.emplace_back(worker);

    int64_t written = 0;
    for (;;) {
        host::Image frame;
        int64_t idx;
        {
            std::unique_lock<std::mutex> lock(m);
            if (nextToWrite > last) break;
            // The signal handler cannot notify cv, so the timeout is what lets an interrupt be
            // seen within about 100 ms when no frame finishes.
            cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop || ready.count(nextToWrite); });
            if (Interrupted.load()) {
                stop = interrupted = true;
                run.session->host().requestCancel(true);
            }
            if (stop) break;
            auto it = ready.find(nextToWrite);
            if (it == ready.end()) continue;
            frame = std::move(it->second);
            ready.erase(it);
            idx = nextToWrite++;
        }
        cv.notify_all();
        try {
            run.sink->write(idx + run.numberOffset, frame);
        } catch (const CliError &e) {
            std::lock_guard<std::mutex> lock(m);
            fail(e.what());
            break;
        }
        ++written;
        // Must come before the move into spare below, which gives the pixels away.
        if (run.sheet) run.sheet->offer(idx + run.numberOffset, frame);
        {
            // One per render thread is all they can take at once.
            std::lock_guard<std::mutex> lock(m);
            if (spare.size() < static_cast<size_t>(jobs)) spare.push_back(std::move(frame));
        }
        if (run.progress) run.progress->update(written);
        // Frames up to idx are done, so the needs of idx + 1 and later decide: with first 100 and
        // idx 104 that is need[5].
        if (idx < last) run.source->keepFrom(need[static_cast<size_t>(idx + 1 - first)]);
    }
    {
        std::lock_guard<std::mutex> lock(m);
        // Set under the lock, so a worker that has tested its condition but is not yet asleep
        // cannot miss the wake-up.
        stop = true;
    }
    cv.notify_all();
    for (std::thread &t : threads) t.join();
    // Withdrawn after the joins, when no render is left that should still see it.
    run.session->host().requestCancel(false);

    if (interrupted || !error.empty()) {
        if (run.progress) run.progress->clear();
        run.sink->abort();
        if (interrupted) throw CliError("interrupted after " + std::to_string(written) + " of " +
                                            std::to_string(count) + " frames",
                                        kExitInterrupted);
        throw CliError(error);
    }
    if (run.progress) run.progress->finish();

    RenderStats stats;
    stats.frames = written;
    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stats.peakCachedFrames = run.source->peakCachedFrames();
    stats.framesProduced = run.source->framesProduced();
    return stats;
}

}  // namespace pelko::cli
