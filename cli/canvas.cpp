/*
 * Draws shapes, text and scaled pictures into an RGB buffer in memory and saves it as an image
 * file. The buffer holds three bytes per pixel, row after row without padding, and all drawing
 * after the initial fill ends in one bounds-checked pixel write, so shapes may hang over the
 * edges. Pictures of another size or depth are first averaged down to 8 bits. Saving goes through
 * a temporary file that is renamed only once it is complete, and failures are thrown as CliError.
 */
#include "canvas.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "error.h"
#include "process.h"
#include "sinks.h"

namespace pelko::cli {
namespace {

// 5x7 glyphs, one byte per row, bit 4 the leftmost column.
const std::map<char, std::array<uint8_t, 7>> &Font() {
    // Built once, on the first call. Letters exist in upper case only, so look-ups must convert
    // first, and '?' has to stay in the table because text() falls back to it without a second
    // check.
    static const std::map<char, std::array<uint8_t, 7>> font = {
        {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
        {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
        {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
        {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
        {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
        {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
        {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
        {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
        {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
        {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
        {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
        {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
        {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
        {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
        {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
        {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
        {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
        {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
        {' ', {0, 0, 0, 0, 0, 0, 0}},                      {'.', {0, 0, 0, 0, 0, 0x0C, 0x0C}},
        {',', {0, 0, 0, 0, 0x0C, 0x04, 0x08}},             {':', {0, 0x0C, 0x0C, 0, 0x0C, 0x0C, 0}},
        {'-', {0, 0, 0, 0x1F, 0, 0, 0}},                   {'/', {0, 0x01, 0x02, 0x04, 0x08, 0x10, 0}},
        {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
        {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}}, {'+', {0, 0x04, 0x04, 0x1F, 0x04, 0x04, 0}},
        {'_', {0, 0, 0, 0, 0, 0, 0x1F}},                   {'=', {0, 0, 0x1F, 0, 0x1F, 0, 0}},
        {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}}, {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}},
        {'\'', {0x0C, 0x04, 0x08, 0, 0, 0, 0}},            {'"', {0x0A, 0x0A, 0x0A, 0, 0, 0, 0}},
        {'!', {0x04, 0x04, 0x04, 0x04, 0, 0, 0x04}},       {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0, 0x04}},
        {'[', {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}}, {']', {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}},
        {'*', {0, 0x04, 0x15, 0x0E, 0x15, 0x04, 0}},       {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    };
    return font;
}

}  // namespace

Canvas::Canvas(int32_t width, int32_t height, Rgb fill) : width_(width), height_(height) {
    // Widened before multiplying, since 30000 x 30000 x 3 is 2.7 billion and would overflow 32
    // bits. Neither side may be negative: the cast would turn it into a huge size.
    px_.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (size_t i = 0; i < px_.size(); i += 3) {
        px_[i] = fill.r;
        px_[i + 1] = fill.g;
        px_[i + 2] = fill.b;
    }
}

void Canvas::set(int32_t x, int32_t y, Rgb c) {
    // Pixels off the canvas are dropped silently; line(), text() and drawImage() rely on this for
    // clipping.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t *p = &px_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

Rgb Canvas::get(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    const uint8_t *p = &px_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3];
    return {p[0], p[1], p[2]};
}

void Canvas::blend(int32_t x, int32_t y, Rgb c, float a) {
    // Off the canvas, get() returns a default colour and set() then drops the result, so no check
    // is needed here. The weight a must lie in 0 to 1, as mix() does not clamp: from 100 to 200 at
    // 0.25 gives 125.
    const Rgb o = get(x, y);
    auto mix = [a](uint8_t from, uint8_t to) {
        return static_cast<uint8_t>(std::lround(static_cast<float>(from) + (static_cast<float>(to) - from) * a));
    };
    set(x, y, {mix(o.r, c.r), mix(o.g, c.g), mix(o.b, c.b)});
}

void Canvas::fillRect(int32_t x, int32_t y, int32_t w, int32_t h, Rgb c) {
    // The loop bounds are clipped, not just the pixels, so a huge rectangle costs only its visible
    // part. With x = -3 and w = 5, columns 0 and 1 are filled; a zero or negative size draws
    // nothing.
    for (int32_t j = std::max(y, 0); j < std::min(y + h, height_); ++j)
        for (int32_t i = std::max(x, 0); i < std::min(x + w, width_); ++i) set(i, j, c);
}

void Canvas::frameRect(int32_t x, int32_t y, int32_t w, int32_t h, Rgb c) {
    // The border lies inside the rectangle: x = 10 and w = 5 paint columns 10 and 14. Corners are
    // painted twice, which does no harm with an opaque colour.
    fillRect(x, y, w, 1, c);
    fillRect(x, y + h - 1, w, 1, c);
    fillRect(x, y, 1, h, c);
    fillRect(x + w - 1, y, 1, h, c);
}

// Bresenham's algorithm in integers for every direction, with both end points drawn. dy is kept
// negative so that one error term serves both axes. From (0,0) to (3,1), err starts at 2 and the
// pixels are (0,0), (1,0), (2,1), (3,1).
void Canvas::line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Rgb c) {
    const int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int32_t err = dx + dy;
    for (;;) {
        set(x0, y0, c);
        if (x0 == x1 && y0 == y1) break;
        // Taken once, before either update, so both tests judge the same error; when both pass,
        // the step is diagonal.
        const int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Each byte takes five columns and a blank one, the last included, so "AB" at scale 2 is 24 wide.
// This must match the advance in text().
int32_t Canvas::TextWidth(const std::string &s, int scale) { return static_cast<int32_t>(s.size()) * 6 * scale; }

int32_t Canvas::text(int32_t x, int32_t y, const std::string &s, Rgb c, int scale) {
    const auto &font = Font();
    int32_t cx = x;
    for (char ch : s) {
        // The cast to unsigned char matters: toupper() is undefined for negative values, which
        // bytes above 127 can be where char is signed.
        const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        auto it = font.find(up);
        if (it == font.end()) it = font.find('?');
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (it->second[static_cast<size_t>(row)] & (0x10 >> col))
                    fillRect(cx + col * scale, y + row * scale, scale, scale, c);
        cx += 6 * scale;
    }
    return cx - x;
}

// Box average: each output pixel is the mean of the block of source pixels it covers. Source alpha
// is ignored and the result is opaque.
host::Image Shrink(const host::Image &img, int32_t w, int32_t h) {
    host::Image out = host::Image::Make(w, h, host::PixelDepth::U8);
    if (img.empty() || w <= 0 || h <= 0) return out;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(y) * img.height / h);
        // Blocks meet without gap or overlap: 10 rows into 4 gives 0-2, 2-5, 5-7 and 7-10, ends
        // excluded. When enlarging, a block could be empty, so it is widened to one row; that
        // repeats source pixels and keeps n above zero in the division below.
        const int32_t y1 = std::max(y0 + 1, static_cast<int32_t>(static_cast<int64_t>(y + 1) * img.height / h));
        for (int32_t x = 0; x < w; ++x) {
            const int32_t x0 = static_cast<int32_t>(static_cast<int64_t>(x) * img.width / w);
            const int32_t x1 = std::max(x0 + 1, static_cast<int32_t>(static_cast<int64_t>(x + 1) * img.width / w));
            float sum[3] = {0, 0, 0};
            int n = 0;
            // Samples are clamped before they are summed, so one very bright float pixel cannot
            // outweigh its neighbours: 4.0 and 0.0 average to 0.5, not 2.0.
            for (int32_t sy = y0; sy < y1; ++sy)
                for (int32_t sx = x0; sx < x1; ++sx, ++n)
                    for (int c = 0; c < 3; ++c) sum[c] += std::clamp(img.get(sx, sy, c + 1), 0.0f, 1.0f);
            out.set(x, y, 0, 1.0f);
            for (int c = 0; c < 3; ++c) out.set(x, y, c + 1, sum[c] / static_cast<float>(n));
        }
    }
    return out;
}

void Canvas::drawImage(const host::Image &img, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The loop below reads raw bytes, four per pixel with alpha first, so a picture of the right
    // size but another depth must go through Shrink() too.
    const host::Image small = (img.width == w && img.height == h && img.depth == host::PixelDepth::U8) ? img : Shrink(img, w, h);
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            const uint8_t *p = small.row(j) + 4 * static_cast<size_t>(i);
            set(x + i, y + j, {p[1], p[2], p[3]});
        }
}

void Canvas::writePng(const std::string &path) const {
    const std::string temp = TempPathFor(path);
    // The format follows from the extension of the final path, while the data goes to the
    // temporary one, so a failed write leaves an existing file at path untouched.
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw CliError("cannot write " + path + ": " + LastLines(OIIO::geterror(), 1));
    OIIO::ImageSpec imageSpec(width_, height_, 3, OIIO::TypeDesc::UINT8);
    bool ok = out->open(temp, imageSpec) && out->write_image(OIIO::TypeDesc::UINT8, px_.data());
    // close() stands first so that it runs even after a failed write; its own failure counts as
    // well.
    ok = out->close() && ok;
    std::error_code ec;
    if (!ok) {
        // The error code overload does not throw, so a failed clean-up cannot hide the write error
        // reported next.
        std::filesystem::remove(temp, ec);
        throw CliError("writing " + path + " failed: " + LastLines(out->geterror(), 1));
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw CliError("cannot move the finished image to " + path + ": " + ec.message());
    }
}

}  // namespace pelko::cli
