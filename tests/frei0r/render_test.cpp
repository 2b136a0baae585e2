// Frames rendered through the frei0r filter: what it keeps of the frames it
// has seen, what it does with frames it never saw, the host's time in any
// unit, the trigger, and threads.
#include <cmath>
#include <limits>
#include <thread>

#include "controls/catalogue.h"
#include "frei0r/frei0r_instance.h"
#include "frei0r/frei0r_params.h"
#include "frei0r_module.h"

namespace pelko::test {
namespace {

constexpr int kW = 64, kH = 48;
constexpr int kFrames = 16;

class Frei0rRender : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.complete()) << "cannot load " << PELKO_FREI0R_MODULE; }

    struct Instance {
        const Frei0rModule &m;
        f0r_instance_t inst;
        // The fewest lines the effect draws, to keep the renders quick.
        explicit Instance(const Frei0rModule &mod) : m(mod), inst(mod.construct(kW, kH)) {
            if (inst) m.setDouble(inst, "Quality (lines)", 0.0);
        }
        ~Instance() { m.destruct(inst); }
        Picture render(double time, const Picture *in) {
            Picture out(static_cast<size_t>(kW) * kH, 0xdeadbeefu);
            m.update(inst, time, in ? in->data() : nullptr, out.data());
            return out;
        }
        Picture frame(int k, double time) {
            const Picture in = ClipFrame(k, kW, kH);
            return render(time, &in);
        }
    };

    Frei0rModule m;
};

TEST_F(Frei0rRender, EveryPixelIsWrittenOpaqueAndTheFrameIsNotTheInput) {
    Instance a(m);
    ASSERT_NE(a.inst, nullptr);
    const Picture in = ClipFrame(3, kW, kH);
    const Picture out = a.render(0.0, &in);
    size_t opaque = 0;
    for (uint32_t p : out) opaque += reinterpret_cast<const unsigned char *>(&p)[3] == 255;
    EXPECT_EQ(opaque, out.size());
    EXPECT_NE(out, in);
    // No input: a frame the host could not give renders as black input does.
    Instance b(m), c(m);
    const Picture black(static_cast<size_t>(kW) * kH, 0u);
    EXPECT_EQ(b.render(0.0, nullptr), c.render(0.0, &black));
}

TEST_F(Frei0rRender, AFrameRendersTheSameWhenTheHostComesBackToIt) {
    Instance a(m), b(m);
    std::vector<Picture> first;
    for (int k = 0; k < kFrames; ++k) first.push_back(a.frame(k, k / 25.0));
    for (int k = 0; k < kFrames; ++k) EXPECT_EQ(b.frame(k, k / 25.0), first[static_cast<size_t>(k)]) << k;
    // The same frame again (a host refreshing a preview).
    EXPECT_EQ(a.frame(kFrames - 1, (kFrames - 1) / 25.0), first.back());
    EXPECT_EQ(a.frame(kFrames - 1, (kFrames - 1) / 25.0), first.back());
    // Back to frame 8: only the last six frames' pixels were kept, so the
    // first frames after the jump lack some; from the sixth on every frame
    // the replay reads has been given again.
    for (int k = 8; k < kFrames; ++k) {
        const Picture out = a.frame(k, k / 25.0);
        if (k >= 8 + 5) {
            EXPECT_EQ(out, first[static_cast<size_t>(k)]) << k;
        }
    }
}

TEST_F(Frei0rRender, FramesNeverSeenAreTheFirstFrameAfterTheJump) {
    // a jumps from frame 5 to 15; b is given frame 15's picture and
    // trigger from frame 0 on; c sees every frame. The trigger turns on at
    // 3 and again at 15: seen from 15, no edge may show.
    Instance a(m), b(m), c(m);
    const Picture fifteen = ClipFrame(15, kW, kH);
    Picture fromA, fromB, fromC;
    m.setDouble(b.inst, "Trigger glitch", 1.0);
    for (int k = 0; k <= 15; ++k) {
        const bool gap = k > 5 && k < 15;
        for (Instance *i : {&a, &c}) m.setDouble(i->inst, "Trigger glitch", k == 3 || k == 15 ? 1.0 : 0.0);
        if (!gap) fromA = a.frame(k, k / 25.0);
        fromB = b.render(k / 25.0, &fifteen);
        fromC = c.frame(k, k / 25.0);
    }
    EXPECT_EQ(fromA, fromB);
    EXPECT_NE(fromA, fromC);
    // A render that starts late (a seek) counts the frames before it the
    // same way; frames before time 0 stay black, so a render from the
    // start is what it always was.
    Instance late(m);
    m.setDouble(late.inst, "Trigger glitch", 1.0);
    EXPECT_EQ(late.render(15 / 25.0, &fifteen), fromB);
}

TEST_F(Frei0rRender, TheHostsTimeInAnyUnitGivesTheSameFrames) {
    // Seconds, milliseconds (ffmpeg scales its time stamps by 1000), no
    // time at all (ffmpeg 5.1 passes its "no time stamp" value), and an
    // explicit rate.
    struct Clock {
        const char *name;
        double frameRate;  // the parameter, 0..1
        double (*time)(int k);
    };
    const Clock clocks[] = {
        {"seconds", 0.0, [](int k) { return k / 25.0; }},
        {"milliseconds", 0.0, [](int k) { return k * 40.0; }},
        {"no time", 0.0, [](int) { return -9223372036854775808.0; }},
        {"not finite", 0.0, [](int) { return std::numeric_limits<double>::quiet_NaN(); }},
        {"rate given", 0.025, [](int k) { return k / 25.0; }},
        {"NTSC rate given", 0.03 / 1.001, [](int k) { return k * 1.001 / 30.0; }},
    };
    std::vector<Picture> reference;
    for (const Clock &clock : clocks) {
        Instance a(m);
        m.setDouble(a.inst, "Frame rate", clock.frameRate);
        for (int k = 0; k < kFrames; ++k) {
            const Picture out = a.frame(k, clock.time(k));
            if (reference.size() < kFrames)
                reference.push_back(out);
            else
                EXPECT_EQ(out, reference[static_cast<size_t>(k)]) << clock.name << ", frame " << k;
        }
    }
    // And the frame number matters: a frame given one step late differs.
    Instance late(m);
    m.setDouble(late.inst, "Frame rate", 0.025);
    late.frame(0, 0.0);
    EXPECT_NE(late.frame(1, 2 / 25.0), reference[1]);
}

TEST_F(Frei0rRender, TriggerGlitchStartsAGlitchFromItsFrameOn) {
    auto run = [&](int triggerAt) {
        Instance a(m);
        m.setDouble(a.inst, ControlCatalogue[row::gRate].name, 0.0);  // no glitches by chance
        std::vector<Picture> out;
        for (int k = 0; k < 12; ++k) {
            m.setDouble(a.inst, "Trigger glitch", k == triggerAt ? 1.0 : 0.0);
            const Picture still = ClipFrame(0, kW, kH);  // no cuts either
            out.push_back(a.render(k / 25.0, &still));
        }
        return out;
    };
    const auto plain = run(-1), triggered = run(6);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(triggered[static_cast<size_t>(k)], plain[static_cast<size_t>(k)]) << k;
    int differing = 0;
    for (int k = 6; k < 12; ++k) differing += triggered[static_cast<size_t>(k)] != plain[static_cast<size_t>(k)];
    EXPECT_GT(differing, 0);
    EXPECT_NE(triggered[6], plain[6]);
}

// An editor writes every control its panel shows. With "Control units" on
// and each control at the value below its range, the preset alone decides,
// whatever preset comes and whatever the controls held before.
TEST_F(Frei0rRender, APanelAtItsMarkersRendersThePresetItself) {
    for (const char *preset : {"Arcade", "Meltdown", "1"}) {
        Instance alone(m), panel(m);
        m.setText(alone.inst, "Preset", preset);
        m.setDouble(panel.inst, ControlCatalogue[row::gAmt].name, 0.9);
        m.setDouble(panel.inst, ControlCatalogue[row::gRate].name, 0.9);
        for (int k = 0; k < kFrames; ++k) {
            // Set in index order each frame, as MLT does: the controls come
            // before "Control units" is known.
            m.setText(panel.inst, "Preset", preset);
            for (int r = 0; r < kControlCount; ++r)
                if (r != row::lines && m.paramIndex(ControlCatalogue[r].name) >= 0)
                    m.setDouble(panel.inst, ControlCatalogue[r].name, frei0r::PresetMarker(r));
            m.setDouble(panel.inst, ControlCatalogue[row::lines].name, 90);
            m.setDouble(panel.inst, "Control units", 1.0);
            EXPECT_EQ(panel.frame(k, k / 25.0), alone.frame(k, k / 25.0)) << preset << ", frame " << k;
        }
    }
    // A control given a value in its own units renders as that value does
    // through the 0..1 mapping.
    Instance own(m), unit(m);
    m.setDouble(own.inst, "Control units", 1.0);
    m.setDouble(own.inst, ControlCatalogue[row::gAmt].name, 0.5);
    m.setDouble(own.inst, ControlCatalogue[row::lines].name, 90);
    m.setDouble(unit.inst, ControlCatalogue[row::gAmt].name, 0.5);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(own.frame(k, k / 25.0), unit.frame(k, k / 25.0)) << k;
}

TEST_F(Frei0rRender, HitBeforeACutChangesNothing) {
    Instance a(m), b(m);
    m.setDouble(b.inst, ControlCatalogue[row::gPre].name, 1.0);
    for (int k = 0; k < kFrames; ++k) EXPECT_EQ(a.frame(k, k / 25.0), b.frame(k, k / 25.0)) << k;
}

// The row bands run on the instance's own threads; how many must not matter.
TEST(Frei0rThreads, ThePoolSizeDoesNotChangeAFrame) {
    auto run = [](unsigned helpers) {
        auto inst = frei0r::Instance::Create(kW, kH, helpers);
        const auto &params = frei0r::Params();
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i].name == ControlCatalogue[row::lines].name) {
                const double fewest = 0.0;
                inst->setParam(static_cast<int>(i), &fewest);
            }
        std::vector<Picture> out;
        for (int k = 0; k < 10; ++k) {
            const Picture in = ClipFrame(k + 4, kW, kH);
            Picture o(in.size());
            inst->update(k / 25.0, in.data(), o.data());
            out.push_back(std::move(o));
        }
        return out;
    };
    const auto one = run(0);
    EXPECT_EQ(run(3), one);
    EXPECT_EQ(run(1), one);
}

TEST_F(Frei0rRender, ConcurrentInstancesOnTheirOwnThreads) {
    auto run = [&](std::vector<Picture> &out) {
        Instance a(m);
        for (int k = 0; k < 8; ++k) out.push_back(a.frame(k + 5, k / 25.0));
    };
    std::vector<Picture> alone, one, two;
    run(alone);
    std::thread t1([&] { run(one); });
    std::thread t2([&] { run(two); });
    t1.join();
    t2.join();
    EXPECT_EQ(one, alone);
    EXPECT_EQ(two, alone);
}

}  // namespace
}  // namespace pelko::test
