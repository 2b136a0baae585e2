// A small 8-bit RGB drawing surface for the contact sheet and the timeline
// plot: rectangles, lines, scaled-down frames and a built-in 5x7 pixel font
// (no font files needed on the machine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/image.h"

namespace pelko::cli {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

class Canvas {
public:
    Canvas(int32_t width, int32_t height, Rgb fill = {});
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const std::vector<uint8_t> &pixels() const { return px_; }  // RGB, rows top first

    void set(int32_t x, int32_t y, Rgb c);
    Rgb get(int32_t x, int32_t y) const;
    void blend(int32_t x, int32_t y, Rgb c, float alpha);
    void fillRect(int32_t x, int32_t y, int32_t w, int32_t h, Rgb c);
    void frameRect(int32_t x, int32_t y, int32_t w, int32_t h, Rgb c);
    void line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Rgb c);
    // Text in the 5x7 font, each font pixel drawn scale x scale; returns
    // the width drawn. Lower case is drawn as upper case.
    int32_t text(int32_t x, int32_t y, const std::string &s, Rgb c, int scale = 1);
    static int32_t TextWidth(const std::string &s, int scale = 1);

    // Draws a host frame (any depth, ARGB) box-filtered into the rectangle.
    // Float frames above 1 are clipped.
    void drawImage(const host::Image &img, int32_t x, int32_t y, int32_t w, int32_t h);

    // Writes a PNG; throws CliError on failure (written under a temporary
    // name and renamed).
    void writePng(const std::string &path) const;

private:
    int32_t width_, height_;
    std::vector<uint8_t> px_;
};

// A small copy of a frame (for sheets built while frames stream past).
host::Image Shrink(const host::Image &img, int32_t w, int32_t h);

}  // namespace pelko::cli
