// How a render fails: the log line, the fallback copy of the input, cancels
// passed straight up, and every checkout given back on every way out.
#include <cctype>
#include <functional>

#include "AE_EffectSuites.h"
#include "render_fixture.h"

namespace pelko::test {
namespace {

// Makes chosen host calls fail while frame 20 renders, then compares what the render leaves
// behind: its log lines, its output pixels, its band job count and its order of checkouts and
// check-ins. A table pairs each fault with the outcome it must give, and one parameterised test
// runs the rows. The tests after it cover renders that carry on with a black frame in place of a
// missing one, and the exact sequence of layer events. Each test sets the controls first, then
// arms the fault, then renders, and ends by asking the plug-in host for a clean state.
constexpr int64_t kFrame = 20;  // "Length (frames)" 22: pixel ids 0..5, thumbnails 1000..1025

// Log lines of the render, without the load line and the working-space line
// every first render writes.
std::vector<std::string> RenderLines(RenderRig &rig) {
    // Both filters are prefix tests: rfind with position 0 can only match at the start, so a line
    // that merely mentions one of these texts further in is kept.
    std::vector<std::string> lines;
    for (const std::string &l : rig.plugin.logLines())
        if (l.rfind("Pelko CRT loaded", 0) != 0 && l.rfind("working space gamma", 0) != 0) lines.push_back(l);
    return lines;
}

// The size, time, step and scale are fixed text, so this fits only a default-sized rig rendering
// kFrame. A test with another size or frame needs its own text.
std::string FailureLine(const char *cause, const char *stage, PF_Err err) {
    // err is the number the log reports, which can differ from what the render answers: a failed
    // param read logs err 7 while the command still answers 0.
    return std::string("render failed (") + cause + ") at stage '" + stage + "', err " + std::to_string(err) +
           ", output 64x48, time 20 step 1 scale 25";
}

// Arms a fault for the render command only, so pre-render goes through.
void DuringRender(RenderRig &rig, const std::string &point, host::Fault fault) {
    // point and fault are captured by value because the hook runs long after this function has
    // returned. rig can be a reference since the hook is stored in the rig's own renderer.
    // Assigning replaces any hook set before.
    rig.renderer.beforeCommand = [&rig, point, fault](PF_Cmd cmd) {
        if (cmd == PF_Cmd_SMART_RENDER) rig.plugin.host().faults().inject(point, fault);
    };
}

using host::Fault;

// One row of the table: how to break the host, and everything the render must then show. The last
// two fields have defaults, so a row names them only when they matter.
struct FallbackCase {
    // Also becomes the test's name once its punctuation is replaced, so two rows must not differ
    // in punctuation alone.
    const char *name;
    // Runs after the controls are set and before the render. It may change controls as well as arm
    // faults, as the row with glitches off does.
    std::function<void(RenderRig &)> arm;
    // What the render command must answer. It is 0 for a failure that the copy made good, even
    // though the log line carries the original error.
    PF_Err result;
    std::vector<std::string> lines;  // the render's log lines, in order
    bool copy;                       // the output is the input, copied
    bool message = false;            // the host was asked to show the missing-suite text
    // The failing call counts too: a fault that lets 10 calls through and hits the next one gives
    // 11. At -1 the test skips the comparison.
    int bandJobs = -1;               // iterate_generic calls, when it matters
};

// For a job in which all n bands throw: each band logs its own line, and the failure line for the
// whole stage follows once.
std::vector<std::string> BandLines(int n, const std::string &then) {
    std::vector<std::string> lines(static_cast<size_t>(n), "exception in a render band");
    lines.push_back(then);
    return lines;
}

// Looked up through the layout rather than written as a number, so the fault keeps hitting the
// same control if the host's parameter order changes.
int TriggerIndex() { return GetControlLayout().hostIndex[kLayoutTrigger]; }

// In a fault's braces the second value is the error or the thrown int, and the third is how many
// matching calls pass first. {Fault::ThrowInt, 9, 10, 1} on iterate_generic therefore lets ten
// jobs run and throws from the eleventh, which is why that row expects 11 band jobs. A point with
// a colon and a number, such as checkout_layer_pixels:1003, matches that id only.
const FallbackCase kFallbacks[] = {
    {"control read fails",
     [](RenderRig &r) { DuringRender(r, "checkout_param", {Fault::Error, 7, 0, 1}); }, 0,
     {FailureLine("error", "params", 7)}, true},
    {"trigger read fails",
     [](RenderRig &r) { r.plugin.host().faults().inject("checkout_param:" + std::to_string(TriggerIndex()), {Fault::Error, 7, 3, 1}); },
     0, {FailureLine("error", "params", 7)}, true},
    {"output pixel format fails",
     [](RenderRig &r) { r.plugin.host().faults().inject("PF_GetPixelFormat", {Fault::Error, 7, 0, 1}); }, 0,
     {FailureLine("error", "suites", 7)}, true},
    {"world suite missing", [](RenderRig &r) { r.plugin.host().suites().remove(kPFWorldSuite); }, 0,
     {FailureLine("crash", "suites", 0)}, true, true},
    {"iteration suite missing", [](RenderRig &r) { r.plugin.host().suites().remove(kPFIterate8Suite); }, 0,
     {FailureLine("crash", "suites", 0)}, true, true},
    {"out of memory in a param read",
     [](RenderRig &r) { DuringRender(r, "checkout_param", {Fault::ThrowBadAlloc, 0, 5, 1}); }, 0,
     {FailureLine("out of memory", "params", 0)}, true},
    {"out of memory asking a pixel format",
     [](RenderRig &r) { r.plugin.host().faults().inject("PF_GetPixelFormat", {Fault::ThrowBadAlloc, 0, 0, 1}); },
     0, {FailureLine("out of memory", "suites", 0)}, true},
    {"out of memory in a thumbnail checkout",
     [](RenderRig &r) { r.plugin.host().faults().inject("checkout_layer_pixels:1003", {Fault::ThrowBadAlloc}); }, 0,
     {FailureLine("out of memory", "thumbs", 0)}, true},
    {"out of memory reading a thumbnail's format",
     [](RenderRig &r) { r.plugin.host().faults().inject("PF_GetPixelFormat", {Fault::ThrowBadAlloc, 0, 1, 1}); },
     0, {FailureLine("out of memory", "thumbs", 0)}, true},
    // The output, 26 thumbnails (the current frame among them), then id 5.
    {"out of memory reading a replay frame's format",
     [](RenderRig &r) { r.plugin.host().faults().inject("PF_GetPixelFormat", {Fault::ThrowBadAlloc, 0, 27, 1}); },
     0, {FailureLine("out of memory", "checkout", 0)}, true},
    {"out of memory in a replay checkout",
     [](RenderRig &r) { r.plugin.host().faults().inject("checkout_layer_pixels:2", {Fault::ThrowBadAlloc}); }, 0,
     {FailureLine("out of memory", "checkout", 0)}, true},
    {"out of memory starting raster bands",
     [](RenderRig &r) { r.plugin.host().faults().inject("iterate_generic", {Fault::ThrowBadAlloc, 0, 0, 1}); }, 0,
     {FailureLine("out of memory", "replay", 0)}, true, false, 1},
    {"an int thrown by the host",
     [](RenderRig &r) { r.plugin.host().faults().inject("iterate_generic", {Fault::ThrowInt, 9, 10, 1}); }, 0,
     {FailureLine("crash", "bloom", 0)}, true, false, 11},
    {"raster bands throw",
     [](RenderRig &r) { r.plugin.host().faults().inject("iterate_generic", {Fault::CallWithNullRefcon, 0, 0, 1}); },
     0, BandLines(64, FailureLine("error", "replay", 4)), true, false, 1},
    {"glow bands throw",
     [](RenderRig &r) { r.plugin.host().faults().inject("iterate_generic", {Fault::CallWithNullRefcon, 0, 10, 1}); },
     0, BandLines(45, FailureLine("error", "bloom", 4)), true, false, 11},
    {"tube bands throw",
     [](RenderRig &r) { r.plugin.host().faults().inject("iterate_generic", {Fault::CallWithNullRefcon, 0, 12, 1}); },
     0, BandLines(48, FailureLine("error", "tube", 4)), true, false, 13},
    {"iteration answers an error",
     [](RenderRig &r) { r.plugin.host().faults().inject("iterate_generic", {Fault::Error, 7, 3, 1}); }, 0,
     {FailureLine("error", "replay", 7)}, true, false, 4},
    {"abort answers an error during thumbnails",
     [](RenderRig &r) { r.plugin.host().faults().inject("abort", {Fault::Error, 7}); }, 0,
     {FailureLine("error", "thumbs", 7)}, true},
    // Without glitches no thumbnails: the frames before the pixel frames
    // replay under the stage reached before them.
    {"abort answers an error, glitches off",
     [](RenderRig &r) {
         // With strength 0 the render makes no thumbnails, so the abort error first shows up at a
         // later stage than in the row above.
         r.set(row::gAmt, 0);
         r.plugin.host().faults().inject("abort", {Fault::Error, 7});
     },
     0, {FailureLine("error", "engine", 7)}, true},
    {"copy fails too",
     [](RenderRig &r) {
         r.plugin.host().faults().inject("PF_GetPixelFormat", {Fault::Error, 7, 0, 1});
         // The copy only runs once the render has failed, so this row needs both faults. The
         // answer is then the copy's 9, while the log line keeps the 7 that started it.
         r.plugin.host().faults().inject("copy", {Fault::Error, 9});
     },
     9, {FailureLine("error", "suites", 7)}, false},
    {"copy throws",
     [](RenderRig &r) {
         r.plugin.host().faults().inject("PF_GetPixelFormat", {Fault::Error, 7, 0, 1});
         // A throwing copy, unlike one that returns an error, leaves the answer at 0. The second
         // log line is then the only sign that the output was not filled.
         r.plugin.host().faults().inject("copy", {Fault::ThrowBadAlloc});
     },
     0, {FailureLine("error", "suites", 7), "pass-through failed too"}, false},
    // Cancels: 517 straight up, no line, no copy.
    {"cancel asked during thumbnails", [](RenderRig &r) { r.plugin.host().requestCancel(); }, PF_Interrupt_CANCEL,
     {}, false},
    {"cancelled param read",
     [](RenderRig &r) { DuringRender(r, "checkout_param", {Fault::Error, PF_Interrupt_CANCEL, 0, 1}); },
     PF_Interrupt_CANCEL, {}, false},
    {"cancelled output pixel format",
     [](RenderRig &r) { r.plugin.host().faults().inject("PF_GetPixelFormat", {Fault::Error, PF_Interrupt_CANCEL, 0, 1}); },
     PF_Interrupt_CANCEL, {}, false},
    {"cancelled input pixel format",
     [](RenderRig &r) { r.plugin.host().faults().inject("PF_GetPixelFormat", {Fault::Error, PF_Interrupt_CANCEL, 1, 1}); },
     PF_Interrupt_CANCEL, {}, false},
    {"cancelled thumbnail checkout",
     [](RenderRig &r) { r.plugin.host().faults().inject("checkout_layer_pixels:1003", {Fault::Error, PF_Interrupt_CANCEL}); },
     PF_Interrupt_CANCEL, {}, false},
    {"cancelled replay checkout",
     [](RenderRig &r) { r.plugin.host().faults().inject("checkout_layer_pixels:2", {Fault::Error, PF_Interrupt_CANCEL}); },
     PF_Interrupt_CANCEL, {}, false},
    {"cancelled band job",
     [](RenderRig &r) { r.plugin.host().faults().inject("iterate_generic", {Fault::Error, PF_Interrupt_CANCEL, 2, 1}); },
     PF_Interrupt_CANCEL, {}, false, false, 3},
    // Before the render proper: the input or the output cannot be had.
    {"no current frame",
     [](RenderRig &r) { r.plugin.host().faults().inject("checkout_layer_pixels:0", {Fault::Error, 7}); }, 7,
     {"render: this frame's layer not available, err 7"}, false},
    {"current frame cancelled",
     [](RenderRig &r) { r.plugin.host().faults().inject("checkout_layer_pixels:0", {Fault::Error, PF_Interrupt_CANCEL}); },
     PF_Interrupt_CANCEL, {}, false},
    {"no output", [](RenderRig &r) { r.plugin.host().faults().inject("checkout_output", {Fault::Error, 7}); }, 7,
     {"render: no output world, err 7"}, false},
    {"output cancelled",
     [](RenderRig &r) { r.plugin.host().faults().inject("checkout_output", {Fault::Error, PF_Interrupt_CANCEL}); },
     PF_Interrupt_CANCEL, {}, false},
    // Escaping the render handler itself: the command entry's barrier.
    {"exception before the render's own handler",
     [](RenderRig &r) { r.plugin.host().faults().inject("checkout_layer_pixels:0", {Fault::ThrowBadAlloc}); }, 0,
     {"exception in command 24"}, false},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failing row would be shown as a dump of the struct's bytes.
void PrintTo(const FallbackCase &c, std::ostream *os) { *os << c.name; }

// Holds no state; it only carries the row. The plain TESTs below share the name but not this
// class: the table's tests are registered as Table/RenderFailure, so the two groups do not clash.
class RenderFailure : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(RenderFailure, LogsOnceAndFallsBackAsSpecified) {
    const FallbackCase &c = GetParam();
    RenderRig rig;
    // The table's ids and call counts all assume this length. With another one, ids such as 1003
    // or 5 and the skip of 27 format queries would mean other frames.
    rig.set(row::gLen, 22);
    c.arm(rig);
    host::RenderRecord rec;
    const host::Image out = rig.render(kFrame, c.result, &rec);
    // Shows that the fault struck the render itself. A failure in pre-render would end things
    // earlier and say nothing about the fallback.
    EXPECT_EQ(rec.preRenderResult, PF_Err_NONE);
    EXPECT_EQ(RenderLines(rig), c.lines);
    const std::shared_ptr<const host::Image> input = rig.renderer.frame(kFrame);
    // Must stop the test here, since the comparison below dereferences the pointer.
    ASSERT_TRUE(input);
    if (c.copy) {
        EXPECT_TRUE(SameBits(out, *input));
    } else {
        // Rows without a copy expect an untouched output, so a half-drawn picture left behind by a
        // cancel would show up here.
        EXPECT_TRUE(AllZero(out)) << "the output was drawn";
    }
    const std::vector<std::string> messages = rig.plugin.host().takeMessages();
    if (c.message) {
        // The list is compared whole, so the text must appear exactly once, however many suites
        // the render asks for.
        EXPECT_EQ(messages, std::vector<std::string>{"Not able to acquire AEFX Suite."});
    } else {
        EXPECT_TRUE(messages.empty());
    }
    if (c.bandJobs >= 0) {
        EXPECT_EQ(static_cast<int>(rec.bandJobs.size()), c.bandJobs);
    }
    // Whatever happened, nothing is left checked out or acquired.
    rig.plugin.expectClean();
}

INSTANTIATE_TEST_SUITE_P(Table, RenderFailure, ::testing::ValuesIn(kFallbacks),
                         [](const ::testing::TestParamInfo<FallbackCase> &i) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so "a thumbnail's format" has to become
                             // "a_thumbnail_s_format".
                             std::string n = i.param.name;
                             // The cast to unsigned char matters because isalnum is undefined for
                             // negative values, which a plain char can hold.
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(RenderFailure, TheCopyFitsAnyWidthAndDepth) {
    // Narrow frames have rows far shorter than the host's row padding.
    for (host::PixelDepth depth : {host::PixelDepth::U8, host::PixelDepth::U16, host::PixelDepth::F32})
        for (int32_t width : {1, 3, 64}) {
            SCOPED_TRACE(host::DepthName(depth) + ", width " + std::to_string(width));
            host::RenderSettings settings;
            settings.depth = depth;
            RenderRig rig(width, 5, 50, SceneClip(), settings);
            // The first format query is the one for the output, so the render fails before it
            // draws anything and the picture compared below comes from the copy alone.
            rig.plugin.host().faults().inject("PF_GetPixelFormat", {Fault::Error, 7, 0, 1});
            const host::Image out = rig.render(kFrame);
            EXPECT_TRUE(SameBits(out, *rig.renderer.frame(kFrame)));
            rig.plugin.expectClean();
        }
}

// A 0x0 frame is a success, not a failure: the render answers no error, starts no band job and
// writes no log line.
TEST(RenderFailure, AnEmptyOutputIsLeftAlone) {
    RenderRig rig(0, 0);
    host::RenderRecord rec;
    const host::Image out = rig.render(kFrame, PF_Err_NONE, &rec);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(rec.bandJobs.empty());
    EXPECT_TRUE(RenderLines(rig).empty());
    rig.plugin.expectClean();
}

TEST(RenderFailure, CurrentFramePixelFormatUnreadableRendersItBlack) {
    // Glitches off: the output's format is asked first, then the replay
    // frames 15..19, then the current frame.
    auto setUp = [](RenderRig &rig) {
        // With glitches on, 26 thumbnail queries would come between the output's and the replay
        // frames', and the skip count below would hit a thumbnail instead.
        rig.set(row::gAmt, 0);
        rig.set(row::gLen, 22);
    };
    // The log goes to the folder of the module loaded last: the one under test.
    RenderRig reference(64, 48, 200, [](int64_t i, host::Image &img) {
        // The generator leaves frame 20 undrawn, which gives the black input that the unreadable
        // frame is expected to turn into.
        if (i != kFrame) SceneClip()(i, img);
    });
    RenderRig rig;
    setUp(rig);
    setUp(reference);
    // Six queries pass, one for the output and five for frames 15 to 19, so the seventh, for frame
    // 20, fails.
    rig.plugin.host().faults().inject("PF_GetPixelFormat", {Fault::Error, 7, 6, 1});
    const host::Image out = rig.render(kFrame);
    // One line and no "render failed": the render treats this as a missing picture and finishes,
    // instead of falling back to the copy.
    EXPECT_EQ(RenderLines(rig), std::vector<std::string>{"render: this frame's pixels not available, err 7"});
    EXPECT_TRUE(SameBits(out, reference.render(kFrame)));
    rig.plugin.expectClean();
}

TEST(RenderFailure, MissingOlderInputRendersBlackForThatFrame) {
    // The frame 3 back (id 3) cannot be checked out: the render goes on,
    // silently, exactly as if that frame were black.
    auto setUp = [](RenderRig &rig) {
        rig.set(row::gAmt, 0);
        rig.set(row::gLen, 22);
    };
    RenderRig reference(64, 48, 200, [](int64_t i, host::Image &img) {
        // Id 3 is three frames back from 20, so frame 17 is the one left black.
        if (i != kFrame - 3) SceneClip()(i, img);
    });
    RenderRig normal;
    RenderRig rig;
    setUp(rig);
    setUp(reference);
    setUp(normal);
    rig.plugin.host().faults().inject("checkout_layer_pixels:3", {Fault::Error, 7});
    host::RenderRecord rec;
    const host::Image out = rig.render(kFrame, PF_Err_NONE, &rec);
    EXPECT_TRUE(RenderLines(rig).empty());
    EXPECT_TRUE(SameBits(out, reference.render(kFrame)));
    // Proves that frame 17 shows in the picture at all. If it did not, the comparison with the
    // reference would hold even if the fault had no effect.
    EXPECT_FALSE(SameBits(out, normal.render(kFrame)));
    rig.plugin.expectClean();
}

// Check-ins: exactly what was checked out, once, after the frame that reads
// it as the previous image; never id 0.
TEST(RenderCheckins, GiveBackExactlyWhatWasCheckedOut) {
    struct Case {
        const char *name;
        const char *failing;  // a checkout that fails, or null
        std::vector<std::string> events;
    };
    std::vector<std::string> thumbs;
    // A thumbnail's id is 1000 plus its frame number, so 1020 is frame 20 itself, which is already
    // held as id 0 and is not checked out again. Each of the other 25 is given back before the
    // next is taken.
    for (int id = 1000; id <= 1025; ++id)
        if (id != 1020) thumbs.insert(thumbs.end(), {"out " + std::to_string(id), "in " + std::to_string(id)});
    // Id 0 is taken before everything else, and no "in 0" is ever added to match it.
    auto with = [&](std::vector<std::string> replay) {
        std::vector<std::string> all{"out 0"};
        all.insert(all.end(), thumbs.begin(), thumbs.end());
        all.insert(all.end(), replay.begin(), replay.end());
        return all;
    };
    // A frame stays out while the next one is drawn, so at most two are held at once: 5 is given
    // back only after 4 has arrived. Id 1 goes back last, after the current frame has read it.
    const std::vector<std::string> replay = {"out 5", "out 4", "in 5", "out 3", "in 4",
                                             "out 2", "in 3",  "out 1", "in 2",  "in 1"};
    std::vector<std::string> thumbFailed = with(replay);
    // Search first, then edit: the entry is found by its original text. The "in 1003" right after
    // it is dropped because a failed checkout leaves nothing to give back.
    const auto at = std::find(thumbFailed.begin(), thumbFailed.end(), "out 1003");
    *at = "out 1003 failed";
    thumbFailed.erase(at + 1);
    // A missing frame removes its own check-in and leaves the others in order. With id 3 gone, 4
    // still goes back after the failed attempt, and nothing is returned between "out 2" and "out
    // 1" because no older frame is held.
    const Case cases[] = {
        {"all there", nullptr, with(replay)},
        {"a thumbnail missing", "checkout_layer_pixels:1003", thumbFailed},
        {"a replay frame missing", "checkout_layer_pixels:3",
         with({"out 5", "out 4", "in 5", "out 3 failed", "in 4", "out 2", "out 1", "in 2", "in 1"})},
        {"the oldest missing", "checkout_layer_pixels:5",
         with({"out 5 failed", "out 4", "out 3", "in 4", "out 2", "in 3", "out 1", "in 2", "in 1"})},
        {"the last held missing", "checkout_layer_pixels:1",
         with({"out 5", "out 4", "in 5", "out 3", "in 4", "out 2", "in 3", "out 1 failed", "in 2"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RenderRig rig;
        rig.set(row::gLen, 22);
        if (c.failing) rig.plugin.host().faults().inject(c.failing, {Fault::Error, 7});
        host::RenderRecord rec;
        rig.render(kFrame, PF_Err_NONE, &rec);
        // Compares the whole sequence, so an early, late, doubled or forgotten check-in fails even
        // when the totals would agree.
        EXPECT_EQ(rec.pixelEvents, c.events);
        EXPECT_TRUE(rec.protocolErrors.empty());
        EXPECT_EQ(std::count(rec.checkins.begin(), rec.checkins.end(), 0), 0);
        rig.plugin.expectClean();
    }
}

TEST(RenderCheckins, TheCurrentFrameIsNeverCheckedIn) {
    // Frame 0 replays itself only: the frame held after the last replayed
    // frame is the host's id 0. Frame 3 holds ids down to 1, then 0.
    for (int64_t frame : {0, 3}) {
        RenderRig rig;
        host::RenderRecord rec;
        rig.render(frame, PF_Err_NONE, &rec);
        // The count is taken over the check-ins rather than the events, so it needs no expected
        // sequence and holds for any length setting.
        EXPECT_EQ(std::count(rec.checkins.begin(), rec.checkins.end(), 0), 0) << "frame " << frame;
        EXPECT_TRUE(rec.protocolErrors.empty());
        rig.plugin.expectClean();
    }
}

}  // namespace
}  // namespace pelko::test
