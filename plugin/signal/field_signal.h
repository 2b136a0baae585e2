// The timing half of the signal model: once per field it advances the
// receiver's sync, oscillator, vertical hold, colour lock and AGC state and
// writes one LineRecord per scan line. Touches no pixels.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "engine/crt_engine.h"

namespace pelko {

// A: the frame's glitch drive (engine.glitchDrive, >= 0).
// S: the flickered drive of this field (engine.glitchDriveFlick times the
//    field gain 0.6 + 0.4 r, r drawn from frameRng by the caller).
// records: whether the field is rasterised. Continues engine.frameRng and
// engine.signalState either way; with records, overwrites every entry of
// engine.lineRecords, without, leaves them and skips the maths only they
// need (most of a replay's fields are stepped for their state alone).
// Allocates nothing.
void stepFieldSignal(CrtEngine &engine, double A, double S, bool records = true);

// c * v for a constant 0 < c < 1, rounded exactly as the plain product.
// Values easing toward 0 (x += c * (0 - x), x *= 0.93) never reach it: they
// end on the smallest denormals and stay there, and a multiply with a
// denormal operand takes a microcode assist that made whole fields two to
// three times slower. A denormal v is m * 2^-1074 with an integer m < 2^52, so the
// product rounded to that grid (ties to even) is computed in integers.
inline double ScaleExact(double c, double v) {
    if (!(std::fabs(v) < DBL_MIN) || v == 0) return c * v;
    __extension__ using Wide = unsigned __int128;
    const auto vb = std::bit_cast<uint64_t>(v);
    const auto cb = std::bit_cast<uint64_t>(c);
    const uint64_t fraction = (uint64_t{1} << 52) - 1;
    const uint64_t m = vb & fraction;
    const uint64_t cm = (cb & fraction) | (uint64_t{1} << 52);  // c = cm * 2^(e - 1075)
    const int shift = 1075 - static_cast<int>((cb >> 52) & 0x7ff);  // 53 .. 1075 for c < 1
    if (shift >= 106) return std::bit_cast<double>(vb & (uint64_t{1} << 63));  // rounds to a signed 0
    const Wide product = static_cast<Wide>(m) * cm;  // < 2^105
    auto q = static_cast<uint64_t>(product >> shift);
    const Wide rest = product & ((Wide{1} << shift) - 1);
    const Wide half = Wide{1} << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    return std::bit_cast<double>((vb & (uint64_t{1} << 63)) | q);
}

}  // namespace pelko
