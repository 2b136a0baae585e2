/*
 * Shows a command's progress and builds a contact sheet from frames as they go by.
 * Progress::update either redraws one bar in place or prints a line now and then, and finish or
 * clear ends the bar. For the sheet, PickSheetFrames chooses ascending frame numbers, ContactSheet
 * keeps a shrunken copy of each chosen frame it is offered, and write lays the copies out and
 * saves a PNG.
 */
#include "report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pelko::cli {

// A total below 1 becomes 1, since update divides by it.
Progress::Progress(int64_t total, bool enabled, bool tty, std::ostream &out)
    : total_(std::max<int64_t>(total, 1)), enabled_(enabled), tty_(tty), out_(out) {
    start_ = lastLine_ = Clock::now();
}

double Progress::elapsedSeconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

std::string Progress::FormatDuration(double seconds) {
    // Rounding comes before the split, so 59.6 gives 1:00 and not 0:60; 3723 gives 1:02:03.
    // Negative input gives 0:00.
    const auto s = static_cast<int64_t>(std::max(0.0, std::round(seconds)));
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return buf;
}

void Progress::update(int64_t done) {
    done_ = done;
    if (!enabled_) return;
    const double t = elapsedSeconds();
    // The speed is the average since construction: 50 of 200 frames after 10 s is 5 fps, so 150 /
    // 5 leaves 0:30.
    const double fps = t > 0 ? static_cast<double>(done) / t : 0.0;
    const double left = fps > 0 ? static_cast<double>(total_ - done) / fps : 0.0;
    char stats[128];
    std::snprintf(stats, sizeof stats, "%lld/%lld frames  %.2f fps  %s left", static_cast<long long>(done),
                  static_cast<long long>(total_), fps, done > 0 ? FormatDuration(left).c_str() : "-:--");
    if (tty_) {
        int cols = 80;
        winsize ws{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) cols = ws.ws_col;
        // The 4 covers the brackets, the space and one column left free at the edge: 80 columns
        // and 40 characters of stats give a bar of 36.
        const int bar = std::clamp(cols - static_cast<int>(std::string(stats).size()) - 4, 10, 50);
        const int filled = static_cast<int>(static_cast<double>(bar) * static_cast<double>(done) / static_cast<double>(total_));
        out_ << "\r\x1b[K[" << std::string(static_cast<size_t>(filled), '#')
             << std::string(static_cast<size_t>(bar - filled), '.') << "] " << stats << std::flush;
        drawn_ = true;
        return;
    }
    const int percent = static_cast<int>(100 * done / total_);
    // Compares tens, so going from 19 to 20 prints. Since -1 / 10 is 0, a start below 10 % waits
    // for the 10 seconds.
    const bool due = percent / 10 != lastPercent_ / 10 || std::chrono::duration<double>(Clock::now() - lastLine_).count() >= 10.0;
    if (due || done == total_) {
        out_ << stats << "\n" << std::flush;
        lastPercent_ = percent;
        lastLine_ = Clock::now();
    }
}

void Progress::finish() {
    if (enabled_ && tty_ && drawn_) out_ << "\n" << std::flush;
    drawn_ = false;
}

void Progress::clear() {
    if (enabled_ && tty_ && drawn_) out_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
}

std::vector<int64_t> PickSheetFrames(int64_t first, int64_t last, int count) {
    std::vector<int64_t> picks;
    const int64_t n = last - first + 1;
    if (n <= 0 || count <= 0) return picks;
    if (n <= count) {
        for (int64_t f = first; f <= last; ++f) picks.push_back(f);
        return picks;
    }
    // Both ends are included: 100 frames and a count of 12 give steps of 99 / 11 = 9, up to first
    // + 99.
    for (int k = 0; k < count; ++k)
        picks.push_back(first + static_cast<int64_t>(std::llround(static_cast<double>(k) * static_cast<double>(n - 1) / (count - 1))));
    picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
    return picks;
}

ContactSheet::ContactSheet(std::vector<int64_t> numbers, int32_t frameWidth, int32_t frameHeight, int32_t cellWidth)
    : numbers_(std::move(numbers)) {
    cellW_ = std::max(8, std::min(cellWidth, frameWidth));
    // Keeps the frame's proportions: 1920x1080 at a cell width of 256 gives a height of 144.
    cellH_ = std::max(1, static_cast<int32_t>(std::lround(static_cast<double>(cellW_) * frameHeight / std::max(frameWidth, 1))));
}

// Needs numbers_ in ascending order; the constructor keeps the list as it comes.
bool ContactSheet::wants(int64_t number) const {
    return std::binary_search(numbers_.begin(), numbers_.end(), number);
}

void ContactSheet::offer(int64_t number, const host::Image &frame) {
    if (wants(number)) cells_[number] = Shrink(frame, cellW_, cellH_);
}

void ContactSheet::write(const std::string &path, const std::string &title) const {
    const int32_t cols = std::min<int32_t>(4, std::max<int32_t>(1, static_cast<int32_t>(numbers_.size())));
    // Rounds up: 5 frames take 4 columns and 2 rows.
    const int32_t rows = (static_cast<int32_t>(numbers_.size()) + cols - 1) / cols;
    const int32_t gap = 8, label = 14, head = 26;
    Canvas c(gap + cols * (cellW_ + gap), head + rows * (cellH_ + label + gap), {18, 18, 20});
    c.text(gap, 9, title, {230, 230, 230});
    for (size_t k = 0; k < numbers_.size(); ++k) {
        const int32_t x = gap + static_cast<int32_t>(k % static_cast<size_t>(cols)) * (cellW_ + gap);
        const int32_t y = head + static_cast<int32_t>(k / static_cast<size_t>(cols)) * (cellH_ + label + gap);
        // A frame that was not offered keeps its place as an empty outline, with its label.
        auto it = cells_.find(numbers_[k]);
        if (it != cells_.end())
            c.drawImage(it->second, x, y, cellW_, cellH_);
        else
            c.frameRect(x, y, cellW_, cellH_, {90, 90, 90});
        c.text(x, y + cellH_ + 4, "frame " + std::to_string(numbers_[k]), {170, 170, 170});
    }
    c.writePng(path);
}

}  // namespace pelko::cli
