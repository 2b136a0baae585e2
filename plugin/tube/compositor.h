// The tube filmed by a camera: each output pixel is placed on the curved,
// scaled tube face, lit from the two nearest scan lines of the phosphor
// through the beam profile, the phosphor stripes and the glow, then turned by
// the camera's scan band, exposure, gamma, black floor and grain into a
// gamma-encoded value in [0, 1], and finally packed into the host's pixels.
//
// Tube coordinates: u from 0 (left edge of the face) to 1 (right), v from 0
// (bottom) to 1 (top). Stripes, moire and grain are laid out in
// full-resolution pixels so they keep their size at reduced resolution.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/band_job.h"
#include "engine/crt_engine.h"

namespace pelko {

// Control values (as float) and the per-channel constants the pixel loop
// needs, taken from the engine once per row.
struct TubeConstants {
    float exposure, zoom, hsize, curve, gain, lift, scan, beam, mask, maskC, pitch, conv, bloom;
    float bleed, cool, black, vig, sliceGlow, moire, teal, lineKeep, grain;
    float bandStart;  // p: top of the camera's scan band, from the top of the face
    float bandSpan;   // w: its height; 1.5 and above means no band
    float grainTime;
    float tint[3];        // cool tint gains
    float blackFloor[3];  // lowest output level, tinted toward teal
    float whiteScale;     // 0.97 - black
    float stripeNorm;     // 1 - 0.5 * mask
    float stripePhase[3];
};

TubeConstants MakeTubeConstants(const CrtEngine &engine);

// S(z) = c^2 (3 - 2c), c = z clamped to [0, 1].
float SoftEdge(float z);

// Where a rendered pixel lies on the tube face.
struct FacePoint {
    float u, v;    // tube coordinates
    float cx, cy;  // curved coordinates, -1..1 across the face
};
FacePoint FacePosition(const CrtEngine &engine, const TubeConstants &k, int32_t x, int32_t y);

// 1 inside the face, falling to 0 over its outer 0.004 on each side.
float FaceEdge(float u, float v);
// The glow's own edge: it reaches 0.025 beyond each side and fades in over 0.035.
float GlowEdge(float u, float v);

// The tube's light along scan line `line` (counted upward from the bottom,
// clamped to the grid) at position u, after convergence, contrast,
// brightness and the power 2.4. Linear light in [0, 1].
void samplePhosphorLine(const CrtEngine &engine, const TubeConstants &k, float u, int32_t line, float rgb[3]);

// The camera's per-channel gains from its scan band; 1 when there is no band.
void ScanBandGains(const TubeConstants &k, float u, float v, float xPix, float yPix, float gains[3]);

// The tube's light at one point: lines k and k + 1 (f the fraction toward
// k + 1) through the beam profile and stripes, times the face edge, plus glow.
// Linear light, not clamped.
void tubePixel(const CrtEngine &engine, const TubeConstants &k, float u, float v, int32_t line, float f, float xPix,
               float edge, const float gains[3], float rgb[3]);

// The camera filming that light: bleed, tint, vignette, exposure, gamma 1/2.2,
// black floor, lines in whites and grain. Gamma-encoded values in [0, 1].
void CameraResponse(const TubeConstants &k, const float tube[3], float cx, float cy, float f, float xPix, float yPix,
                    float out[3]);

// Fills the W R, G, B triplets of output row y (0 = top) with gamma-encoded
// values in [0, 1]. Reads the engine only; does nothing when W < 1.
void composeRow(const CrtEngine &engine, int32_t y, float *rgb);

// What the render driver hands the tube stage. The engine must not change
// while bands run; each band writes only its own output rows.
struct TubeJob {
    const CrtEngine *engine = nullptr;
    int32_t width = 0;   // output world size in rendered pixels
    int32_t height = 0;
    int32_t bands = 0;   // TubeBandCount(height)
    bool linearWorkingSpace = false;  // decode with the power 2.4 before packing
    void *base = nullptr;    // first byte of the output's top row
    int32_t rowBytes = 0;    // bytes from one output row to the next
    int32_t pixelFormat = 0; // as PackPlanes: "ae32" float, "ae16" 16-bit, "rgba" 8-bit red first, else 8-bit
    // The phosphor stripes' factor for each column, made once by MakeTubeJob
    // (three planes of the engine's output width); without it each band
    // makes its own.
    std::shared_ptr<const std::vector<float>> stripes;
};

// min(height, 256).
int32_t TubeBandCount(int32_t height);

// The tube stage writing the engine's whole output size into the pixels at
// base, in TubeBandCount bands. The engine's controls must not change
// between this and the bands running.
TubeJob MakeTubeJob(const CrtEngine &engine, void *base, int32_t rowBytes, int32_t pixelFormat,
                    bool linearWorkingSpace);

// Composes and packs the rows of band b: floor(b * H / n) .. floor((b + 1) * H / n) - 1.
// One row buffer per call; throws std::bad_alloc only.
void RunTubeBand(const TubeJob &job, int32_t band);

// All bands of the tube stage through a runner.
void RunTube(const TubeJob &job, const BandRunner &runner);

}  // namespace pelko
