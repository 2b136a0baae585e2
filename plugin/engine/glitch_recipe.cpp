// The recipe of a new glitch: per-occurrence shape parameters and one or two
// weighted breakdowns. Every value comes from frameRng in a fixed order; one
// draw more or less changes every later decision of the frame.
#include <algorithm>
#include <cmath>

#include "base/fmath.h"
#include "engine/crt_engine.h"

namespace pelko {

GlitchEffect CrtEngine::rollGlitchEffect() {
    GlitchEffect e = GlitchEffect::Base();

    const double r1 = frameRng.next();
    const double sign = frameRng.next() < 0.5 ? -1.0 : 1.0;
    e.rollStep = sign * (0.03 + 0.2 * r1);
    e.agcBias = frameRng.next() - 0.5;
    const double r4 = frameRng.next();
    e.flashWidth = (0.6 + 4 * CubeOfDraw(r4)) * 0.014;
    e.chromaPhase = (frameRng.next() - 0.5) * 6.283;
    e.chromaDrift = (frameRng.next() - 0.5) * 0.1;
    e.waveCycles = 1 + 4 * frameRng.next();
    e.copyCount = 2 + std::floor(2 * frameRng.next());
    // Two draws no pass reads any more; they stay so that every recipe
    // consumes 18 draws before its first pick.
    frameRng.next();
    frameRng.next();
    e.barsBlank = frameRng.next() < 0.45 ? 1.0 : 0.0;
    e.barCount = 1 + std::floor(3 * frameRng.next());
    e.barHeight = 0.015 + 0.03 * frameRng.next();
    e.barPhase = frameRng.next();
    e.barSpeed = -(0.002 + 0.006 * frameRng.next());
    e.bendCount = 1 + std::floor(2 * frameRng.next());
    e.bendSign = frameRng.next() < 0.5 ? -1.0 : 1.0;
    e.bendPos = 0.2 + 0.6 * frameRng.next();

    const int first = pickBreakdown(e, 1.0, breakdown::none);
    if (frameRng.next() < 0.5) pickBreakdown(e, 0.5, first);
    return e;
}

int CrtEngine::pickBreakdown(GlitchEffect &e, double x, int excluded) {
    double total = 0;
    for (int b = 0; b < breakdown::count; ++b) total += control(Breakdowns[b].weightRow);

    double u = frameRng.next() * total;
    int chosen = breakdown::none;
    for (int b = 0; b < breakdown::count; ++b) {
        u -= control(Breakdowns[b].weightRow);
        if (u < 0) {
            chosen = b;
            break;
        }
    }
    if (chosen == breakdown::none || chosen == excluded) return chosen;

    const double weight = control(Breakdowns[chosen].weightRow);
    const double c = x * weight * (0.5 + 0.5 * frameRng.next());
    switch (chosen) {
    case breakdown::sync: {
        const double sign = frameRng.next() < 0.5 ? -1.0 : 1.0;
        e.syncLoss = c;
        e.syncDrift = sign * (0.6 * c);
        e.syncJitter = 0.5 * c;
        e.syncWander = 0.6 * c;
        break;
    }
    case breakdown::roll:
        e.roll = c;
        e.syncWander = 0.6 * c;
        break;
    case breakdown::outline:
        e.outlineCollapse = (0.7 + 0.9 * frameRng.next()) * c;
        break;
    case breakdown::chroma:
        e.chromaUnlock = c;
        break;
    case breakdown::agc: {
        const double invert = frameRng.next();
        e.agcPump = c;
        e.agcInvert = invert < 0.15 ? c : 0.0;
        break;
    }
    case breakdown::tear:
        e.lineTear = c;
        break;
    case breakdown::multi:
        // Scaled by the tear weight itself, not by a drawn tear amount.
        e.stackedCopies = c;
        e.lineTear = std::max(e.lineTear, 0.4 * c * control(row::fTear));
        break;
    case breakdown::drop:
        e.rewindBars = c;
        break;
    case breakdown::comb:
        e.fieldComb = c;
        break;
    case breakdown::warp:
        e.lumaWobble = c;
        break;
    case breakdown::colour:
        e.colorizer = c;
        break;
    case breakdown::bend:
        e.bend = c;
        break;
    default:
        break;
    }
    return chosen;
}

}  // namespace pelko
