#include "demo_clip.h"

#include <algorithm>
#include <cmath>

#include "canvas.h"

namespace pelko::cli {
namespace {

constexpr float kPi = 3.14159265f;

struct Pixel {
    float r, g, b;
};

inline uint8_t Byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

inline Pixel Mix(Pixel a, Pixel b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Soft-edged disc coverage at offset (dx, dy) in frame heights from the
// centre, radius r in pixels of a 720-line frame. Most pixels lie well
// outside the disc's square, where the distance cannot be under r + 0.5:
// hypot is never below the larger of |dx| and |dy|, so skipping it there
// gives the same 0 a pixel at a time.
inline float Disc(float dx, float dy, float r) {
    if (std::max(std::fabs(dx), std::fabs(dy)) * 720.0f > r + 1.0f) return 0.0f;
    return std::clamp(r - std::hypot(dx, dy) * 720.0f + 0.5f, 0.0f, 1.0f);
}

Pixel Hue(float h) {
    h = h - std::floor(h);
    const float r = std::clamp(std::fabs(h * 6.0f - 3.0f) - 1.0f, 0.0f, 1.0f);
    const float g = std::clamp(2.0f - std::fabs(h * 6.0f - 2.0f), 0.0f, 1.0f);
    const float b = std::clamp(2.0f - std::fabs(h * 6.0f - 4.0f), 0.0f, 1.0f);
    return {r, g, b};
}

// Shot 1: 75 % colour bars, reversed castellations, a grey ramp, and a white
// ball bouncing over them. The ball's place depends on the time only.
struct BarsShot {
    float bx, by;
    explicit BarsShot(float t)
        : bx(0.1f + 0.8f * std::fabs(std::fmod(t * 0.9f, 2.0f) - 1.0f)),
          by(0.55f - 0.4f * std::fabs(std::sin(t * 3.1f))) {}
};

Pixel Bars(float u, float v, const BarsShot &s, float aspect) {
    static const Pixel bars[7] = {{0.75f, 0.75f, 0.75f}, {0.75f, 0.75f, 0}, {0, 0.75f, 0.75f}, {0, 0.75f, 0},
                                  {0.75f, 0, 0.75f},    {0.75f, 0, 0},     {0, 0, 0.75f}};
    const int bar = std::min(6, static_cast<int>(u * 7.0f));
    Pixel p;
    if (v < 0.67f)
        p = bars[bar];
    else if (v < 0.75f)
        p = bar % 2 ? Pixel{0.07f, 0.07f, 0.07f} : bars[6 - bar];
    else
        p = {u, u, u};
    return Mix(p, {1, 1, 1}, Disc((u - s.bx) * aspect, v - s.by, 46.0f));
}

// Shot 2: a dusk sky with a sun and three turning squares drifting across.
// Where the sun and the squares are, and their turn, depend on the time only.
struct SkyShot {
    float sx, sy;
    float cx[3], cy[3], cosA[3], sinA[3];
    explicit SkyShot(float t) : sx(0.75f - 0.1f * t), sy(0.6f - 0.05f * t) {
        for (int k = 0; k < 3; ++k) {
            cx[k] = std::fmod(0.15f + 0.3f * k + 0.12f * t * (k + 1), 1.2f) - 0.1f;
            cy[k] = 0.3f + 0.25f * k * 0.8f + 0.05f * std::sin(t * 2 + k);
            const float a = t * (0.8f + 0.5f * k);
            cosA[k] = std::cos(a);
            sinA[k] = std::sin(a);
        }
    }
};

// skyV: std::pow(v, 1.4f), the same for a whole row.
Pixel Sky(float u, float v, float skyV, const SkyShot &s, float aspect) {
    Pixel p = Mix({0.10f, 0.22f, 0.55f}, {0.95f, 0.55f, 0.25f}, skyV);
    p = Mix(p, {1.0f, 0.92f, 0.6f}, Disc((u - s.sx) * aspect, v - s.sy, 70.0f));
    static const Pixel colours[3] = {{0.9f, 0.15f, 0.2f}, {0.15f, 0.8f, 0.35f}, {0.95f, 0.9f, 0.2f}};
    for (int k = 0; k < 3; ++k) {
        const float dx = (u - s.cx[k]) * aspect, dy = v - s.cy[k];
        const float rx = dx * s.cosA[k] + dy * s.sinA[k], ry = -dx * s.sinA[k] + dy * s.cosA[k];
        const float half = 0.07f + 0.02f * k;
        const float edge = std::max(std::fabs(rx), std::fabs(ry));
        p = Mix(p, colours[k], std::clamp((half - edge) * 720.0f + 0.5f, 0.0f, 1.0f));
    }
    return p;
}

// Shot 3: almost black, a dim shape drifting: the rewind bars of dark frames.
Pixel Dark(float u, float v, float t, float aspect) {
    Pixel p = {0.015f + 0.01f * v, 0.015f + 0.01f * v, 0.02f + 0.012f * v};
    return Mix(p, {0.09f, 0.08f, 0.07f}, Disc((u - 0.3f - 0.15f * t) * aspect, v - 0.5f, 120.0f));
}

// Shot 4: a zone plate zooming in under a hue sweep: fine detail for
// cross-colour, moire and the scan lines.
Pixel Zone(float u, float v, float t, float aspect) {
    const float x = (u - 0.5f) * aspect, y = v - 0.5f;
    const float k = 90.0f + 40.0f * t;
    const float rings = 0.5f + 0.5f * std::cos(k * (x * x + y * y) * kPi);
    const Pixel hue = Hue(u * 0.8f + t * 0.15f);
    return Mix({0.05f, 0.05f, 0.08f}, hue, rings * 0.9f);
}

}  // namespace

void DrawDemoFrame(int64_t index, host::Image &out) {
    const int32_t w = out.width, h = out.height;
    if (w <= 0 || h <= 0) return;
    int shot = 0;
    for (int s = 0; s < 5; ++s)
        if (index >= DemoClip::kShots[s]) shot = s;
    const float t = static_cast<float>(index - DemoClip::kShots[shot]) / DemoClip::kRate;
    const float aspect = static_cast<float>(w) / static_cast<float>(h);

    if (shot == 4) {
        // Title card: large lettering over a slowly panning checkerboard.
        Canvas c(w, h);
        const float pan = t * 40.0f;
        const int32_t sq = std::max(8, h / 12);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t cx = static_cast<int32_t>(std::floor((static_cast<float>(x) + pan) / sq));
                const int32_t cy = y / sq;
                const uint8_t g = ((cx + cy) & 1) ? 70 : 30;
                c.set(x, y, {g, static_cast<uint8_t>(g + 10), static_cast<uint8_t>(g + 30)});
            }
        const int scale = std::max(1, w / 80);
        const std::string title = "PELKO CRT";
        const int32_t tw = Canvas::TextWidth(title, scale);
        const int32_t tx = (w - tw) / 2 + static_cast<int32_t>(std::sin(t * 2.0f) * w * 0.02f);
        c.text(tx + scale, h / 2 - 4 * scale, title, {0, 0, 0}, scale);
        c.text(tx, h / 2 - 5 * scale, title, {245, 240, 225}, scale);
        const int small = std::max(1, scale / 3);
        const std::string sub = "SIGNAL  TUBE  GLITCHES";
        c.text((w - Canvas::TextWidth(sub, small)) / 2, h / 2 + 5 * scale, sub, {120, 220, 255}, small);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t *row = out.row(y);
            for (int32_t x = 0; x < w; ++x) {
                const Rgb p = c.get(x, y);
                row[4 * x] = 255;
                row[4 * x + 1] = p.r;
                row[4 * x + 2] = p.g;
                row[4 * x + 3] = p.b;
            }
        }
        return;
    }

    const BarsShot bars(t);
    const SkyShot sky(t);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *row = out.row(y);
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
        const float skyV = shot == 1 ? std::pow(v, 1.4f) : 0.0f;
        for (int32_t x = 0; x < w; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
            Pixel p;
            switch (shot) {
            case 0: p = Bars(u, v, bars, aspect); break;
            case 1: p = Sky(u, v, skyV, sky, aspect); break;
            case 2: p = Dark(u, v, t, aspect); break;
            default: p = Zone(u, v, t, aspect); break;
            }
            row[4 * x] = 255;
            row[4 * x + 1] = Byte(p.r);
            row[4 * x + 2] = Byte(p.g);
            row[4 * x + 3] = Byte(p.b);
        }
    }
}

}  // namespace pelko::cli
