#include "signal/field_signal.h"

#include <algorithm>
#include <cmath>

#include "base/fmath.h"

namespace pelko {

namespace {

// fmod keeps the dividend's sign; these fold into [0, 1) and [0, 1.08).
double Wrap1(double x) { return std::fmod(std::fmod(x, 1.0) + 1.0, 1.0); }
double Wrap108(double x) {
    // Most lines start in [0, 1.08): there the inner fmod is x itself and the
    // outer one subtracts 1.08 once, exactly (Sterbenz), so two library
    // calls per line give way to two additions with the same result.
    if (x >= 0 && x < 1.08) {
        const double a = x + 1.08;
        if (a < 2.16) return a - 1.08;
    }
    return std::fmod(std::fmod(x, 1.08) + 1.08, 1.08);
}

double Square(double x) { return x * x; }

}  // namespace

void stepFieldSignal(CrtEngine &engine, double A, double S, bool records) {
    SignalState &st = engine.signalState;
    const GlitchEffect &fx = engine.frameEffect;
    Mulberry32 &rng = engine.frameRng;
    const int32_t L = engine.lineCount;
    const double seed = engine.control(row::seed);
    const double frame = static_cast<double>(engine.frameIndex);

    // Per field. Every draw below is part of the stream the next field and
    // the next frame's replay continue; the order is fixed.
    st.fieldParity ^= 1;
    const bool odd = st.fieldParity == 1;

    // Where sync breaks while the picture rolls; moves only on odd fields.
    if (odd) {
        if (A == 0 || fx.roll == 0) {
            st.breakActive = false;
        } else {
            const double base = st.breakActive ? st.breakPos : 0.3 + 0.4 * rng.next();
            st.breakPos = Wrap1(base + 0.08 * fx.rollStep);
            st.breakActive = true;
        }
    }
    const double flashLine = st.breakActive ? std::fmod(st.breakPos + (odd ? 0.0 : 0.09), 1.0) : -9.0;
    const double kick = 0.8 * A * fx.syncWander;

    // Vertical hold.
    if (rng.next() < S * fx.roll) {
        st.rollOffset += fx.rollStep;
    } else if (A != 0) {
        if (rng.next() < 0.08) st.rollOffset = 0;
    } else {
        st.rollOffset = 0;
    }

    const bool strong = S > 0.3 * A;
    double copies;
    if (strong) {
        copies = fx.stackedCopies > 0.5 * rng.next() ? fx.copyCount : 1.0;
    } else {
        copies = A * fx.stackedCopies > 0.55 ? fx.copyCount : 1.0;
    }

    const double waveAmp = 0.12 * engine.cutFlash * engine.control(row::fTear) +
                           engine.drift * engine.control(row::tear) + A * fx.lineTear;
    const bool barsOn = fx.rewindBars > 0 && A > 0;

    // A draw no pass reads any more; the stream keeps its place.
    rng.next();

    const double barRepeat = fx.barCount != 0 ? fx.barCount : 1.0;
    const double barSpeed = fx.barSpeed != 0 ? fx.barSpeed : -0.004;
    const double barOrigin = frame * barSpeed + fx.barPhase;
    const double barHalf = fx.barHeight != 0 ? fx.barHeight : 0.03;
    double blankHalf;
    if (engine.barsKick) {
        blankHalf = 0;
    } else if (fx.barsIntermittent != 0) {
        blankHalf = SinD(0.09 * frame + seed) > 0.93 ? barHalf : 0.0;
    } else {
        blankHalf = (strong || SinD(0.26 * frame + seed) > 0.2) ? barHalf : 0.0;
    }

    // Per-frame private stream for the line jitter; the same in both fields.
    Mulberry32 lineRng;
    lineRng.reseed(engine.lineSeed);
    const double phaseA = 6.283 * lineRng.next();
    const double phaseB = 6.283 * rng.next();
    const double waveCentre = 0.5 + 0.45 * SinD(0.13 * frame + seed);

    if (copies > 1 && odd) st.stackScroll += fx.rollStep;
    st.jitterHold = 0;
    st.jitterLowpass = 0;

    const double comb = (odd ? 1.0 : -1.0) * 0.02 * A * fx.fieldComb;
    const double vOff = (rng.next() - 0.5) * 0.06 * S * fx.roll;
    const double chromaTarget = A > 0.05 ? fx.chromaPhase * fx.chromaUnlock : 0.0;
    const double waveCycles = fx.waveCycles != 0 ? fx.waveCycles : 2.0;
    const double flashWidth = fx.flashWidth != 0 ? fx.flashWidth : 0.014;

    const double jit = engine.control(row::jit);
    const double hum = engine.control(row::hum);
    const double noise = engine.control(row::noise);
    const double jitterWeight = std::min(1.0, 2 * engine.cutFlash + 0.1 + A);
    const double breakWindow = 0.6 / L;
    const double breakEcho = std::fmod(st.breakPos + 0.09, 1.0);
    const double bendCounterPos = std::fmod(fx.bendPos + 0.3, 1.0);
    const double gainTarget = (A != 0 && fx.agcInvert != 0) ? -1.0 : 1 + 2.5 * A * fx.agcPump;
    const double offsetTarget = (A != 0 && fx.agcInvert != 0) ? 1.0 : 0.3 * A * fx.agcPump * fx.agcBias;
    const double outlineTarget = std::min(A * fx.outlineCollapse + engine.collapseLevel, 2.0);
    const double pullEdge = st.breakActive ? st.breakPos : -9.0;
    const bool blankLines = barsOn && strong && fx.barsBlank != 0;
    const double lineNoise = 0.12 * S + noise;

    LineRecord *out = engine.lineRecords.data();
    for (int32_t i = 0; i < L; ++i) {
        const double B = static_cast<double>(i) / L;

        // Which source line this scan line shows.
        const double sourcePos =
            Wrap108((i + 0.5) / L * copies + st.rollOffset + vOff + (copies > 1 ? st.stackScroll : 0.0));

        // Held, low-passed jitter from the private stream.
        st.jitterHold -= 1;
        if (st.jitterHold <= 0) {
            const double d1 = lineRng.next();
            const double d2 = lineRng.next();
            const double d3 = lineRng.next();
            const double d4 = lineRng.next();
            st.jitterHold = 2 + static_cast<int32_t>(std::trunc(14 * d1 * d2));
            st.jitterLowpass = (d4 < 0.1 ? 3.0 : 1.0) * (d3 - 0.5) + 0.55 * st.jitterLowpass;
        }

        // Horizontal wave, strongest around the wave centre. Its jitter draw
        // is part of the stream whether or not the wave is wanted.
        const double waveDraw = rng.next();
        double wave = 0;
        if (records) {
            const double envelope = 1.6 * ExpD(-Square((B - waveCentre) / 0.22)) + 0.3;
            wave = (0.012 * SinD(6.283 * B * waveCycles + phaseA) + 0.012 * st.jitterLowpass +
                    0.005 * SinD(3 * 6.283 * B + phaseB)) *
                       envelope * waveAmp +
                   (waveDraw - 0.5) * 0.006 * jit * jitterWeight + comb;

            // Bend: a bump at bendPos, with a counter-bump for two-fold bends.
            if (fx.bend != 0) {
                const double counter =
                    fx.bendCount > 1 ? 0.7 * ExpD(-Square((B - bendCounterPos) / 0.09)) : 0.0;
                wave += (ExpD(-Square((B - fx.bendPos) / 0.12)) - counter) * 0.09 * fx.bend * A * fx.bendSign;
            }
        }

        // Rewind bars and the pull they leave below them.
        double level;
        if (!barsOn) {
            level = 0;
            st.barPull = ScaleExact(0.93, st.barPull);
        } else if (engine.barsKick) {
            if (B < 0.3) {
                level = 0.95;
                st.barPull = 0.05;
            } else {
                level = 0.004;
                st.barPull = ScaleExact(0.93, st.barPull);
            }
        } else {
            const double dist =
                std::fabs(std::fmod(std::fmod((B - barOrigin) * barRepeat, 1.0) + 1.5, 1.0) - 0.5) / barRepeat;
            const double core = blankHalf > dist ? 0.9 : 0.55 * ExpD(-Square((dist - blankHalf) / 0.005));
            level = (core + 0.004) * fx.rewindBars;
            st.barPull = level > 0.5 ? 0.05 : ScaleExact(0.93, st.barPull);
        }

        // Sync lock. A locked line always makes its unlock test draw; an
        // undriven unlocked line relocks without one.
        if (st.syncLocked) {
            if (rng.next() < 0.03 * S * fx.syncLoss) {
                st.syncLocked = false;
                if (rng.next() < 0.25) st.hPhase += rng.next();
            }
        } else if (S == 0) {
            st.syncLocked = true;
        } else if (rng.next() < 0.06 * (1 - 0.9 * S * fx.syncLoss)) {
            st.syncLocked = true;
        }

        // Kicks at the break line and in the vertical blanking.
        if (st.breakActive && (std::fabs(B - st.breakPos) < breakWindow || std::fabs(B - breakEcho) < breakWindow)) {
            st.hPhase += 0.45 * kick;
        }
        if (sourcePos > 1) st.hPhase += (rng.next() - 0.3) * 0.04 * S * fx.syncWander;

        // Horizontal loop: locked, it pulls the phase back to whole lines;
        // free, it drifts.
        const double err = st.hPhase - std::floor(st.hPhase + 0.5);
        const double x = rng.next();
        if (st.syncLocked) {
            st.hVelocity +=
                0.15 * (-0.25 * ((x - 0.5) * (0.15 * S * fx.syncJitter + 0.01 * jit) + err) - st.hVelocity);
        } else {
            const double x2 = rng.next();
            st.hVelocity += (x2 - 0.5) * 0.004 * S * fx.syncJitter + 0.05 * (0.012 * S * fx.syncDrift - st.hVelocity);
        }
        st.hPhase += st.hVelocity;
        if (std::fabs(st.hPhase) > 8) st.hPhase -= std::floor(st.hPhase + 0.5);

        // Colour subcarrier: on a well-timed locked line it usually settles
        // toward the target; otherwise it wanders.
        bool settled = false;
        if (st.syncLocked && std::fabs(st.hPhase - std::floor(st.hPhase + 0.5)) < 0.03) {
            if (rng.next() > 0.7 * S * fx.chromaUnlock) {
                st.subcarrierPhase += ScaleExact(0.12, chromaTarget - st.subcarrierPhase);
                settled = true;
            }
        }
        if (!settled) st.subcarrierPhase += ((rng.next() - 0.5) * 0.2 + fx.chromaDrift) * S * fx.chromaUnlock;

        // Per-line smoothing: a change of drive shows as a gradient.
        st.lumaGain += 0.05 * (gainTarget - st.lumaGain);
        st.lumaOffset += ScaleExact(0.05, offsetTarget - st.lumaOffset);
        st.outlineLevel += ScaleExact(0.08, outlineTarget - st.outlineLevel);

        if (!records) continue;

        // The lines just above the break are pulled sideways.
        const double q = (B - pullEdge) / 0.014;
        const double pull = q < 0 ? 0.6 * kick * ExpD(0.2 * q) : 0.0;

        LineRecord &rec = out[i];
        rec.hShift = static_cast<float>(pull + st.hPhase + wave + (barsOn ? st.barPull : 0.0));
        rec.subcarrierPhase = static_cast<float>(st.subcarrierPhase);
        rec.gain = static_cast<float>(blankLines ? 0.0 : st.lumaGain);
        rec.offset = static_cast<float>(0.25 * hum * ExpD(-Square((B - engine.humPos) / 0.1)) + st.lumaOffset +
                                        0.8 * A * ExpD(-Square((B - flashLine) / flashWidth)));
        rec.sourcePos = static_cast<float>(sourcePos);
        rec.outline = static_cast<float>(st.outlineLevel);
        rec.chromaGain = static_cast<float>(1 + 0.15 * A * fx.chromaUnlock + 0.2 * std::min(st.outlineLevel, 1.5));
        rec.noise = static_cast<float>(barsOn ? level + 2 : lineNoise);
    }
}

}  // namespace pelko
