// The per-render simulation object: clamped controls, raster geometry, glitch
// state, the per-frame random stream, per-line signal records, the phosphor
// pair and the glow images. One exists per render; nothing outlives it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/line_record.h"
#include "controls/catalogue.h"
#include "engine/random.h"
#include "engine/simd.h"
#include "engine/thumb.h"

namespace pelko {

// Breakdown amounts and shape parameters of one glitch.
struct GlitchEffect {
    double syncLoss = 0, syncDrift = 0, syncJitter = 0, syncWander = 0;
    double roll = 0, rollStep = 0;
    double agcPump = 0, agcBias = 0;
    double chromaUnlock = 0, chromaPhase = 0, chromaDrift = 0;
    double outlineCollapse = 0, lineTear = 0, stackedCopies = 0, rewindBars = 0, fieldComb = 0;
    double flashWidth = 0, waveCycles = 0, copyCount = 0;
    double barsBlank = 0, barCount = 0, barHeight = 0, barPhase = 0, barSpeed = 0;
    double agcInvert = 0, lumaWobble = 0, colorizer = 0, barsIntermittent = 0;
    double bend = 0, bendCount = 1.0, bendSign = 1.0, bendPos = 0.5;

    // No breakdown at all.
    static GlitchEffect Base() { return GlitchEffect{}; }
    // Rewind bars shown without a drawn glitch: the bar and wave shapes filled in.
    static GlitchEffect Bars() {
        GlitchEffect e;
        e.flashWidth = 0.02;
        e.waveCycles = 1.0;
        e.copyCount = 1.0;
        e.barCount = 3.0;
        e.barHeight = 0.025;
        e.barSpeed = -0.003;
        e.barsIntermittent = 1.0;
        return e;
    }

    friend bool operator==(const GlitchEffect &, const GlitchEffect &) = default;
};
static_assert(sizeof(GlitchEffect) == 32 * sizeof(double));

// One started glitch. Trigger and rate glitches have no flag set.
struct GlitchSlot {
    bool active = false;
    bool fromCut = false;
    bool stacked = false;
    bool beforeCut = false;
    int32_t startFrame = 0;
    double length = 0;    // frames of its visible part
    double tail = 0;      // further frames in which no rate or pre-cut glitch may start
    double flicker = 0;   // chance per frame of full drive
    double strength = 1.0;
    GlitchEffect effect;

    friend bool operator==(const GlitchSlot &, const GlitchSlot &) = default;
};

// Where a glitch came from. Trigger and rate glitches share a slot layout
// without flags; the engine remembers the source beside the slot.
enum class GlitchKind : int32_t { None, Trigger, Cut, Stacked, PreCut, Rate };

// Breakdowns in the order the recipe walks the "What breaks" weights (not
// the catalogue order: "fAc" comes before "fChroma" and "fAgc").
namespace breakdown {
enum : int { none = -1, sync, roll, outline, chroma, agc, tear, multi, drop, comb, warp, colour, bend, count };
}  // namespace breakdown
// Each breakdown's weight (a catalogue row) and the member of GlitchEffect
// that holds its amount, in walk order: the recipe draws by weight, tools
// name what a glitch shows by amount.
struct BreakdownInfo {
    int weightRow;
    double GlitchEffect::*amount;
};
inline constexpr BreakdownInfo Breakdowns[breakdown::count] = {
    {row::fSync, &GlitchEffect::syncLoss},      {row::fRoll, &GlitchEffect::roll},
    {row::fAc, &GlitchEffect::outlineCollapse}, {row::fChroma, &GlitchEffect::chromaUnlock},
    {row::fAgc, &GlitchEffect::agcPump},        {row::fTear, &GlitchEffect::lineTear},
    {row::fMulti, &GlitchEffect::stackedCopies}, {row::fDrop, &GlitchEffect::rewindBars},
    {row::fComb, &GlitchEffect::fieldComb},     {row::fWarp, &GlitchEffect::lumaWobble},
    {row::fColor, &GlitchEffect::colorizer},    {row::fBend, &GlitchEffect::bend},
};

class GlitchObserver;

// The field signal's continuity across fields and frames.
struct SignalState {
    double hPhase = 0, hVelocity = 0, subcarrierPhase = 0;
    double lumaGain = 1.0, lumaOffset = 0, outlineLevel = 0;
    double rollOffset = 0, breakPos = 0, stackScroll = 0, jitterLowpass = 0, barPull = 0;
    bool syncLocked = true;
    bool breakActive = false;
    int32_t fieldParity = 0;
    int32_t jitterHold = 0;

    friend bool operator==(const SignalState &, const SignalState &) = default;
};

class CrtEngine {
public:
    // Clamps the controls, computes the geometry and allocates the line
    // records and both phosphor buffers. Throws std::bad_alloc only.
    CrtEngine(const ParamBlock &params, int32_t outWidth, int32_t outHeight, float pixelScaleX,
              float pixelScaleY);

    double control(int r) const { return controls[static_cast<size_t>(r)]; }

    // Glitch scheduler: once per simulated frame j, oldest first.
    void stepGlitch(int32_t j, const Thumb *thumb, bool afterFirst, bool trigEdge, bool cutSoon);
    // Glitch recipe: shape parameters and one or two breakdowns, drawn from frameRng.
    GlitchEffect rollGlitchEffect();
    // Weighted choice among the "What breaks" weights; fills the chosen
    // breakdown's members scaled by x and returns it (a breakdown:: value),
    // or breakdown::none when every weight is 0. An excluded choice is
    // returned without changing effect.
    int pickBreakdown(GlitchEffect &effect, double x, int excluded);

    float *phosphorWrite() { return phosphor[phosphorIndex].data(); }
    const float *phosphorLatest() const { return phosphor[phosphorIndex].data(); }

    std::array<double, kControlCount> controls{};
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    int32_t samplesPerLine = 0;  // C
    int32_t lineCount = 0;       // L
    int32_t glowWidth = 0;
    int32_t glowHeight = 0;
    float pixelScaleX = 1.0f;  // full-resolution pixels per rendered pixel
    float pixelScaleY = 1.0f;
    double replaySpan = 0;
    std::vector<LineRecord> lineRecords;
    double glitchDrive = 0;
    double glitchDriveFlick = 0;
    GlitchEffect frameEffect;
    GlitchSlot activeGlitch;
    SignalState signalState;
    float bandStart = 0.0f;
    float bandSpan = 2.0f;  // 2 means no scan band
    Mulberry32 frameRng;
    int32_t frameIndex = 0;
    int32_t collapseFrame = 0;
    double lineSeed = 0;
    double humPos = 0;
    double cutScore = 0;
    double cutFlash = 0;
    double collapseAmount = 0;
    double collapseLevel = 0;
    double drift = 1.0;
    int32_t darkFrames = 0;
    bool barsKick = false;
    bool hasPrevThumb = false;
    Thumb prevThumb;
    float grainTime = 0.0f;
    std::vector<float> phosphor[2];  // L x C x 3 each, row 0 the top line
    std::vector<float> glowScratch;
    std::vector<float> glowImage;  // empty: no glow this render
    int32_t phosphorIndex = 0;
    // The vector extension the raster, glow and tube passes run with; every
    // level gives the same bits (simd.h).
    SimdLevel simd = ActiveSimd();

    // Source of activeGlitch (None until the first start of a window).
    GlitchKind activeKind = GlitchKind::None;
    // Tools only: receives what stepGlitch decided at each frame. Null in
    // renders, where it costs one pointer test per frame.
    GlitchObserver *glitchObserver = nullptr;
};

}  // namespace pelko
