// Frame numbers from host times, and the shell's band pool.
#include <atomic>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "frei0r/band_pool.h"
#include "frei0r/frame_clock.h"

namespace pelko::test {
namespace {

using frei0r::BandPool;
using frei0r::FrameClock;

TEST(Frei0rFrameClock, FramesFromTheHostsTimes) {
    // This is -2 to the power 63, which a double holds exactly.
    const double none = -9223372036854775808.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        double rate;  // frames per unit, 0 = from the spacing
        std::vector<double> times;
        std::vector<int32_t> frames;
    };
    // With no rate given, a first time is read at 25 per unit (0.8 gives 20) and the spacing seen
    // next replaces that guess: 1.0 gives 25, then steps of 1/30 give 31 and 32. A time that can't
    // be used counts one on from the previous frame, so 1e300 after frame 0 gives 1, and 0.04 at
    // rate 25 is then 1 again.
    const Case cases[] = {
        {"seconds at 25", 0, {0, 0.04, 0.08, 0.12}, {0, 1, 2, 3}},
        {"milliseconds", 0, {0, 40, 80, 120}, {0, 1, 2, 3}},
        {"a jump ahead keeps the spacing", 0, {0, 0.04, 0.4, 0.44}, {0, 1, 10, 11}},
        {"back and the same again", 0, {0, 0.04, 0.08, 0.04, 0.04}, {0, 1, 2, 1, 1}},
        {"starting part-way", 0, {0.8, 0.84, 0.88}, {20, 21, 22}},
        {"part-way at 30: the first is a guess", 0, {1.0, 1.0 + 1 / 30.0, 1.0 + 2 / 30.0}, {25, 31, 32}},
        {"rate given", 24, {0, 1 / 24.0, 10 / 24.0, 5 / 24.0}, {0, 1, 10, 5}},
        {"rounded to the nearest", 25, {0.019, 0.021, 0.059}, {0, 1, 1}},
        {"no times are counted", 0, {none, none, none}, {0, 1, 2}},
        {"not finite or negative", 0, {nan, -1.0, std::numeric_limits<double>::infinity()}, {0, 1, 2}},
        {"beyond any frame number", 25, {0, 1e300, 0.04}, {0, 1, 1}},
    };
    for (const Case &c : cases) {
        // Each case needs a new clock, because an answer depends on the times given in earlier
        // calls.
        FrameClock clock;
        for (size_t i = 0; i < c.times.size(); ++i)
            EXPECT_EQ(clock.frameAt(c.times[i], c.rate), c.frames[i]) << c.name << ", call " << i;
    }
}

TEST(Frei0rBandPoolThreads, EveryBandRunsOnceAndTheFirstFailureComesBack) {
    // With no helpers the calling thread has to do all the work itself.
    for (unsigned helpers : {0u, 1u, 3u}) {
        BandPool pool(helpers);
        for (int32_t n : {1, 7, 256}) {
            // Atomics can't be moved, so the vector gets its full size at construction.
            std::vector<std::atomic<int>> runs(static_cast<size_t>(n));
            pool.run(n, [&](int32_t b) { ++runs[static_cast<size_t>(b)]; });
            // The counts are read straight after run, which must not return before the last band
            // is done.
            for (int32_t b = 0; b < n; ++b) EXPECT_EQ(runs[static_cast<size_t>(b)].load(), 1) << helpers << " " << b;
        }
        std::atomic<int> ran{0};
        EXPECT_THROW(pool.run(40,
                              [&](int32_t b) {
                                  ++ran;
                                  // Bands 4, 13, 22 and 31 throw. The other bands must still run,
                                  // so the count reaches 40, and the caller gets a single
                                  // exception.
                                  if (b % 9 == 4) throw std::runtime_error("band");
                              }),
                     std::runtime_error);
        EXPECT_EQ(ran.load(), 40) << helpers;
        // Still usable afterwards.
        std::atomic<int> after{0};
        pool.runner()(5, [&](int32_t) { ++after; });
        EXPECT_EQ(after.load(), 5);
    }
}

}  // namespace
}  // namespace pelko::test
