// The per-frame glitch scheduler: when a glitch starts, what kind it is, how
// strongly it drives this frame, plus the per-frame seeds and values the
// field passes read. The order of frameRng draws is part of the behaviour.
#include <algorithm>
#include <cmath>

#include "engine/crt_engine.h"
#include "engine/glitch_scheduler.h"
#include "engine/glitch_trace.h"
#include "engine/noise.h"

namespace pelko {

namespace {

bool IsCutGlitch(const GlitchSlot &g) { return g.active && g.fromCut; }

}  // namespace

void CrtEngine::stepGlitch(int32_t j, const Thumb *thumb, bool afterFirst, bool trigEdge, bool cutSoon) {
    const double seed = control(row::seed);
    const double gAmt = control(row::gAmt);
    const double gSens = control(row::gSens);
    const double gLen = control(row::gLen);
    const double fDrop = control(row::fDrop);
    const bool cutsOn = control(row::gCuts) > 0.5;
    const double jd = static_cast<double>(j);

    // Per-frame seeds. Products are taken in double so no frame index
    // can overflow them.
    frameRng.reseed(seed * 7919 + jd);
    lineSeed = seed * 104729 + jd * 31 + 5;
    frameIndex = j;
    humPos = HumPosAt(j);

    // Window start: the history begins here.
    if (!afterFirst) {
        signalState = SignalState{};
        activeGlitch = GlitchSlot{};
        activeKind = GlitchKind::None;
        // A fresh engine already holds these values; clearing them here as
        // well makes a window replayed into a used engine come out the same.
        cutFlash = 0;
        collapseAmount = 0;
        collapseFrame = 0;
    }

    // Frame difference against the previous frame of this window.
    double d = 0.0;
    double brightness = 1.0;
    if (thumb != nullptr) {
        brightness = thumb->meanGreen;
        if (hasPrevThumb && afterFirst) d = ThumbDistance(*thumb, prevThumb);
        prevThumb = *thumb;
        hasPrevThumb = true;
    }
    const bool cut = d > gSens;

    // A glitch runs through its visible part and its tail; the cut score
    // jumps with the frame difference and decays by 0.86 per frame.
    const bool running = activeGlitch.active &&
                         jd < static_cast<double>(activeGlitch.startFrame) + activeGlitch.length + activeGlitch.tail;
    cutScore = afterFirst ? std::max(std::min(d / gSens, 1.5), 0.86 * cutScore) : 0.0;
    darkFrames = (brightness < 0.05 && afterFirst) ? darkFrames + 1 : 0;

    // Start decision: the first rule that applies, at most one start.
    GlitchKind start = GlitchKind::None;
    double rateChance = -1.0;
    if (trigEdge) {
        start = GlitchKind::Trigger;
    } else if (cutsOn && cut) {
        if (frameRng.next() < 0.1 * control(row::fMulti)) {
            start = GlitchKind::Stacked;
        } else if (!(IsCutGlitch(activeGlitch) &&
                     jd < static_cast<double>(activeGlitch.startFrame) + activeGlitch.length)) {
            start = GlitchKind::Cut;
        }
        // else: the cut glitch in its visible part is running; nothing starts.
    } else if (running) {
        // nothing
    } else if (cutsOn && control(row::gPre) > 0 && cutSoon) {
        start = GlitchKind::PreCut;
    } else {
        rateChance = GlitchRateChance(control(row::gEdge), control(row::gRate), cutScore);
        if (frameRng.next() < rateChance) start = GlitchKind::Rate;
    }

    if (start != GlitchKind::None) {
        GlitchSlot g;
        switch (start) {
        case GlitchKind::Trigger:
            g.length = (0.6 + 0.8 * frameRng.next()) * gLen;
            g.tail = 0;
            g.flicker = 0.1 + 0.2 * frameRng.next();
            g.strength = 1.0;
            g.effect = rollGlitchEffect();
            break;
        case GlitchKind::Stacked:
            g.stacked = true;
            g.length = 10 + 12 * frameRng.next();
            g.tail = 4;
            g.flicker = 0.12;
            g.strength = 1.0;
            g.effect = rollGlitchEffect();
            g.effect.stackedCopies = 1;
            g.effect.copyCount = 3;
            g.effect.lineTear = 0.7 * control(row::fTear);
            // Two draws whose values nothing reads; they keep the scan band's
            // draws where they have always been.
            frameRng.next();
            frameRng.next();
            g.effect.rewindBars = 0;
            g.effect.outlineCollapse = 0;
            g.effect.agcInvert = 0;
            break;
        case GlitchKind::Cut: {
            g.fromCut = true;
            g.length = 2 + 3 * frameRng.next();
            g.tail = 2 + 6 * frameRng.next();
            g.flicker = 0;
            const double s = (0.3 + 0.7 * frameRng.next()) * std::min(0.4 * d / gSens, 1.0);
            g.strength = s * (frameRng.next() < 0.35 ? 0.15 : 1.0);
            g.effect = rollGlitchEffect();
            if (frameRng.next() < 0.6 * fDrop) {
                g.effect.rewindBars = std::max(fDrop, g.effect.rewindBars);
                g.length = 6 + 8 * frameRng.next();
                g.strength = std::max(0.7, g.strength);
            }
            break;
        }
        case GlitchKind::PreCut:
            g.beforeCut = true;
            g.length = 5;
            g.tail = 0;
            g.flicker = 0.5;
            g.strength = control(row::gPre);
            g.effect = rollGlitchEffect();
            g.effect.stackedCopies = 0;
            g.effect.rewindBars = 0;
            break;
        case GlitchKind::Rate:
            g.length = (0.6 + 0.8 * frameRng.next()) * gLen;
            g.tail = (0.4 + frameRng.next()) * gLen;
            g.flicker = 0.1 + 0.2 * frameRng.next();
            g.strength = 0.5 + 0.5 * frameRng.next();
            g.effect = rollGlitchEffect();
            break;
        case GlitchKind::None:
            break;
        }
        g.active = true;
        g.startFrame = j;
        activeGlitch = g;
        activeKind = start;
    }

    // Outline-collapse kick, decided on every cut frame whatever "gCuts"
    // says; a later cut replaces an earlier kick, possibly with 0.
    if (cut) {
        if (start == GlitchKind::Stacked) {
            collapseAmount = 0;
        } else {
            const double fAc = control(row::fAc);
            if (frameRng.next() < (0.6 * fAc + 0.4) * fAc && gAmt > 0) {
                collapseAmount = 0.4 + 0.25 * frameRng.next();
            } else {
                collapseAmount = 0;
            }
        }
        collapseFrame = j;
    }

    // The cut flash starts with a cut glitch and fades by 0.7 per frame.
    cutFlash = start == GlitchKind::Cut ? std::max(gAmt * activeGlitch.strength, cutFlash) : 0.7 * cutFlash;
    drift = DriftAt(seed, j);

    // Drive of the held glitch in its visible part.
    glitchDrive = 0;
    glitchDriveFlick = 0;
    frameEffect = GlitchEffect::Base();
    Mulberry32 flickerHash;  // first draw: flicker; next: dark bars
    flickerHash.reseed(seed * 613 + jd * 29);
    bool fullDrive = false;
    bool heldVisible = false;
    if (activeGlitch.active) {
        const GlitchSlot &g = activeGlitch;
        const double D = (jd - static_cast<double>(g.startFrame)) / std::max(g.length, 1.0);
        heldVisible = D >= 0 && D < 1;
        if (heldVisible && gAmt > 0) {
            const double A = gAmt * g.strength;
            double G;
            if (g.fromCut) {
                G = A * std::min(2 * (1 - D), 1.0);
                fullDrive = j == g.startFrame;
            } else {
                if (g.stacked) {
                    G = A * std::min(6 * (1 - D), 1.0);
                } else if (g.beforeCut) {
                    G = A * (0.3 + 0.7 * D);
                } else {
                    G = A * std::min({1.0, 4 * D, 3 * (1 - D)});
                }
                fullDrive = flickerHash.next() < g.flicker;
            }
            glitchDrive = G;
            glitchDriveFlick = fullDrive ? G : 0.12 * G;
            frameEffect = g.effect;
        }
    }

    // Rewind bars over a run of dark frames: likely at first, rarer once
    // the run is long (a fade to black, not a cut).
    bool darkBars = false;
    if (darkFrames > 0) {
        const double E = darkFrames <= 13 ? 0.85 : 0.15;
        if (flickerHash.next() < E * fDrop && gAmt > 0) {
            darkBars = true;
            glitchDrive = gAmt;
            glitchDriveFlick = gAmt;
            frameEffect = GlitchEffect::Bars();
            frameEffect.rewindBars = 0.7 * fDrop;
        }
    }

    // Noise bars always on; a frame already showing bars keeps its own.
    const double barsOn = control(row::barsOn);
    if (barsOn > 0 && !(glitchDrive * frameEffect.rewindBars > 0)) {
        if (glitchDrive == 0) {
            frameEffect = GlitchEffect::Bars();
            glitchDrive = 0.001;
            frameEffect.barsIntermittent = 0;
        }
        frameEffect.rewindBars = barsOn;
    }

    // Rewind bars of a trigger, rate or pre-cut glitch kick in on its second frame.
    barsKick = activeGlitch.active && !activeGlitch.fromCut && !activeGlitch.stacked &&
               jd == static_cast<double>(activeGlitch.startFrame) + 1 && frameEffect.rewindBars > 0;

    // Scan band: the part of the picture below or above P.
    const double P = std::fmod(jd * 0.413 + 0.12 * frameRng.next(), 1.0) * 0.76 + 0.12;
    if (frameRng.next() < control(row::slice)) {
        if (frameRng.next() < 0.5) {
            bandStart = static_cast<float>(P);
            bandSpan = static_cast<float>(1.001 - P);
        } else {
            bandStart = 0.0f;
            bandSpan = static_cast<float>(P);
        }
    } else {
        bandStart = 0.0f;
        bandSpan = 2.0f;
    }

    grainTime = GrainTimeAt(j);

    // Collapse fade: hold for the first half of the span, smoothstep out
    // over the second half. Renders always have a span of 24 or more; a span
    // of 2 or less (only a tool could pass one) has no second half to fade
    // over and would divide by zero, so the kick holds as without a span.
    const double F = replaySpan;
    if (F > 2) {
        const auto Ff = static_cast<float>(F);
        const float t = static_cast<float>(jd - static_cast<double>(collapseFrame));
        const float H = std::clamp((t - Ff / 2) / ((Ff - 1) - Ff / 2), 0.0f, 1.0f);
        const double h = H;
        collapseLevel = (1 - (3 - 2 * h) * (h * h)) * collapseAmount;
    } else {
        collapseLevel = collapseAmount;
    }

    if (glitchObserver != nullptr) {
        GlitchTrace tr;
        tr.frame = j;
        tr.afterFirst = afterFirst;
        tr.trigEdge = trigEdge;
        tr.cutSoon = cutSoon;
        tr.hadThumb = thumb != nullptr;
        tr.cutDistance = d;
        tr.cut = cut;
        tr.cutScore = cutScore;
        tr.darkFrames = darkFrames;
        tr.rateChance = rateChance;
        tr.started = start;
        tr.held = activeKind;
        tr.glitch = activeGlitch;
        tr.heldVisible = heldVisible;
        tr.glitchDrive = glitchDrive;
        tr.glitchDriveFlick = glitchDriveFlick;
        tr.fullDrive = fullDrive;
        tr.darkBars = darkBars;
        tr.barsKick = barsKick;
        tr.rewindBars = frameEffect.rewindBars;
        tr.cutFlash = cutFlash;
        tr.collapseAmount = collapseAmount;
        tr.collapseLevel = collapseLevel;
        tr.drift = drift;
        tr.bandStart = bandStart;
        tr.bandSpan = bandSpan;
        glitchObserver->onGlitchStep(tr);
    }
}

}  // namespace pelko

namespace pelko {

const char *GlitchKindName(GlitchKind kind) {
    switch (kind) {
    case GlitchKind::None: return "none";
    case GlitchKind::Trigger: return "trigger";
    case GlitchKind::Cut: return "cut";
    case GlitchKind::Stacked: return "stacked";
    case GlitchKind::PreCut: return "pre-cut";
    case GlitchKind::Rate: return "rate";
    }
    return "none";
}

}  // namespace pelko
