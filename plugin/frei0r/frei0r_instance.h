// One effect instance in a frei0r host. The host hands over one frame at a
// time, in its own order, with no frames ahead; each frame is rendered as
// the effect renders any frame, by replaying its window of earlier frames
// from the same plan. The instance keeps what those replays read of the
// frames it has seen: a thumbnail and the "Trigger glitch" state of every
// frame a window can reach, and the pixels of the last six frames. frei0r
// gives no way to fetch a frame, so a frame it never saw (before the frame a
// jump in time landed on) is taken to be that first frame after the jump:
// held still, nothing changes across the frames it stands for, so the
// estimate shows no cut and no trigger the real frames might lack. Frames
// before time 0 do not exist and read as black.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls/catalogue.h"
#include "engine/thumb.h"
#include "frei0r/band_pool.h"
#include "frei0r/frame_clock.h"
#include "frei0r/sibling_watch.h"

namespace pelko::frei0r {

class Instance {
public:
    // Sizes from 1 to kMaxSide pixels a side; Create gives null for others
    // and when memory or threads run out.
    static constexpr unsigned kMaxSide = 30000;
    static std::unique_ptr<Instance> Create(unsigned width, unsigned height, unsigned helpers);

    Instance(int32_t width, int32_t height, unsigned helpers);

    // frei0r's parameter calls; a bad index, a null pointer or a value that
    // is no number change nothing; numbers are held to 0..1.
    void setParam(int index, const void *value);
    void getParam(int index, void *value);

    // Renders the frame at the host's time into out (width x height RGBA,
    // rows packed). A null in is a frame the host could not give (black);
    // a null out renders nothing. A render that fails writes a plain copy
    // of the input.
    void update(double time, const uint32_t *in, uint32_t *out);

    // The 62 control values the next frame renders with: the preset's or
    // the effect's defaults, the controls given their own values (read in
    // the units "Control units" names when the frame renders, whatever
    // order the host sets them in), the morph, and "Hit before a cut" off.
    ParamBlock controls() const;

private:
    struct Seen {
        Thumb thumb;
        bool trigger = false;
        std::vector<uint32_t> pixels;  // empty once too old to be read
    };

    void remember(int32_t frame, const uint32_t *in);
    void watchSiblings(int32_t frame);
    void render(int32_t frame, uint32_t *out);

    const int32_t width_;
    const int32_t height_;
    std::mutex mutex_;  // a host calling one instance from two threads at once is served in turn
    BandPool pool_;
    FrameClock clock_;
    SiblingWatch siblings_;
    std::map<int32_t, Seen> seen_;
    std::vector<std::vector<uint32_t>> spare_;  // pixel buffers to reuse

    int preset_ = 0;  // 0: never given
    std::string presetText_;
    std::array<double, kControlCount> own_{};  // as given, in either unit
    std::array<bool, kControlCount> ownSet_{};
    bool trigger_ = false;
    double morph_ = 0;  // percent
    int morphTo_ = 3;
    std::string morphToText_;
    double frameRate_ = 0;  // frames per unit of host time; 0 = from the spacing
    bool ownUnits_ = false;
};

}  // namespace pelko::frei0r
