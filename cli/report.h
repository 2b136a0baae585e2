// What the user sees while a command runs: a progress bar on a terminal
// (frames, frames per second, time left), plain lines otherwise; and the
// contact sheet built from frames as they stream past.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "canvas.h"
#include "host/image.h"

namespace pelko::cli {

class Progress {
public:
    // Draws a bar when tty is true, else prints a line every 10 % or 10 s.
    Progress(int64_t total, bool enabled, bool tty, std::ostream &out);
    void update(int64_t done);
    // Leaves the last state on its own line.
    void finish();
    // Clears a half-drawn bar before another message.
    void clear();
    double elapsedSeconds() const;

    static std::string FormatDuration(double seconds);  // "0:07", "1:02:03"

private:
    using Clock = std::chrono::steady_clock;
    int64_t total_;
    bool enabled_, tty_;
    std::ostream &out_;
    Clock::time_point start_, lastLine_;
    int64_t done_ = 0;
    int lastPercent_ = -1;
    bool drawn_ = false;
};

// Frame numbers spread evenly over first..last, at most count of them.
std::vector<int64_t> PickSheetFrames(int64_t first, int64_t last, int count = 12);

class ContactSheet {
public:
    ContactSheet(std::vector<int64_t> numbers, int32_t frameWidth, int32_t frameHeight, int32_t cellWidth = 256);
    // Keeps a small copy when number is one of the sheet's frames.
    void offer(int64_t number, const host::Image &frame);
    void write(const std::string &path, const std::string &title) const;
    bool wants(int64_t number) const;

private:
    std::vector<int64_t> numbers_;
    int32_t cellW_, cellH_;
    std::map<int64_t, host::Image> cells_;
};

}  // namespace pelko::cli
