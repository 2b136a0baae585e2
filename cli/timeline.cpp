/*
 * Replays the effect's glitch schedule over a range of frames and reports it as JSON, a PNG plot
 * or a text list. TimelineCommand checks the input, opens a session and walks the range in rising
 * order, adding one TimelineFrame and one thumbnail per frame to a Timeline. The writers then only
 * read that Timeline, and they share BreakdownAmounts and WholeFrames so that their names and
 * frame counts agree. The rising order matters, because source frames and thumbnails below the
 * next frame's window are dropped along the way. Frame indexes count from 0 at the clip's start;
 * reported numbers add the clip's first number.
 */
#include "timeline.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>

#include "canvas.h"
#include "commands.h"
#include "controls/catalogue.h"
#include "tube/render_window.h"
#include "error.h"
#include "pixels/world_reader.h"
#include "engine/render_plan.h"
#include "render_loop.h"
#include "report.h"
#include "sinks.h"

namespace fs = std::filesystem;

namespace pelko::cli {
namespace {

using Json = nlohmann::ordered_json;

// Numbers in the JSON carry as many decimals as an editor needs (4; the rate
// chance 6), written plainly (0.000001, never 1e-06), -0 as 0, and null when
// not finite.
std::string NumText(double v, int decimals) {
    if (!std::isfinite(v)) return "null";
    // The largest double has 309 digits before the point, so 400 characters also hold the sign,
    // the point and the few decimals asked for here.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // Zeros are trimmed only behind a decimal point: "2.5000" becomes "2.5" and "3.0000" becomes
    // "3", while "100" printed with no decimals keeps its zeros.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    // A tiny negative such as -0.00001 prints as "-0.0000" at four decimals and is trimmed to
    // "-0", which ends here as "0".
    if (s == "-0") s = "0";
    return s;
}

// Rounds by way of the decimal text, so the result is the double nearest to what is printed:
// 0.123456 becomes "0.1235" and then 0.1235. Scalar can then write it back in those few digits.
// Values that are not finite leave early as null, since their text is no number to parse.
Json Num(double v, int decimals = 4) {
    if (!std::isfinite(v)) return nullptr;
    const std::string text = NumText(v, decimals);
    double rounded = 0;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

std::string Scalar(const Json &v) {
    if (v.is_number_float()) {
        // The shortest plain decimal that reads back as the same double: the
        // text Num rounded to, without trailing zeros.
        char buf[400];
        // The fixed format rules out exponents, which dump would use for very small values.
        // to_chars writes no terminating zero, so the string is bounded by r.ptr.
        const auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>(), std::chars_format::fixed);
        return std::string(buf, r.ptr);
    }
    // Strings may hold bytes that are not valid UTF-8, for instance from a file path. The replace
    // handler substitutes them where the default would throw.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One value on one line: {"a": 1, "b": [2, 3]}.
std::string Inline(const Json &v) {
    // Works down through nested objects and arrays until Scalar writes the leaves. Keys go through
    // Scalar too, which turns them into JSON strings with quotes and escapes.
    std::string s;
    if (v.is_object()) {
        s = "{";
        for (auto it = v.begin(); it != v.end(); ++it)
            s += (it == v.begin() ? "" : ", ") + Scalar(it.key()) + ": " + Inline(it.value());
        return s + "}";
    }
    if (v.is_array()) {
        s = "[";
        for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + Inline(v[i]);
        return s + "]";
    }
    return Scalar(v);
}

// The document's keys one per line and each frame on a line of its own:
// easy to read, to diff and to grep.
std::string Layout(const Json &doc) {
    std::string s = "{";
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        s += (it == doc.begin() ? "\n  " : ",\n  ") + Scalar(it.key()) + ": ";
        // Only arrays directly under the document are spread over lines; everything else,
        // including arrays inside a frame, stays on one line through Inline.
        if (!it.value().is_array()) {
            s += Inline(it.value());
            continue;
        }
        s += "[";
        for (size_t i = 0; i < it.value().size(); ++i) s += (i ? ",\n    " : "\n    ") + Inline(it.value()[i]);
        s += "\n  ]";
    }
    return s + "\n}\n";
}

// Any depth other than U8 and U16 falls through to the 128-bit format, so a new depth needs its
// own case here.
int32_t PixelFormatOf(host::PixelDepth d) {
    return d == host::PixelDepth::U8 ? kPixelFormatArgb32 : d == host::PixelDepth::U16 ? kPixelFormatArgb64 : kPixelFormatArgb128;
}

// A span of 2 or more means that there is no band to show. The JSON and the plot both ask here, so
// they agree on which frames have one.
bool ScanBand(const GlitchTrace &t) { return t.bandSpan < 2.0f; }

}  // namespace

// Each table entry carries a pointer to its amount within GlitchEffect and the catalogue row that
// holds its name. Amounts of zero are left out, and the result keeps the table's order.
std::vector<std::pair<std::string, double>> BreakdownAmounts(const GlitchEffect &e) {
    std::vector<std::pair<std::string, double>> out;
    for (const BreakdownInfo &b : Breakdowns)
        if (e.*b.amount > 0) out.emplace_back(ControlCatalogue[b.weightRow].name, e.*b.amount);
    return out;
}

// Turns fractional lengths into counts of whole frames. Length 2.4 with tail 1.3 gives 3 visible
// frames and ceil(3.7) - 3 = 1 tail frame. With tail 0.3 the sum 2.7 rounds up to 3, which leaves
// no tail frame; rounding the tail by itself would wrongly add one.
GlitchFrames WholeFrames(const GlitchTrace &g) {
    // The scheduler compares whole frame offsets with the double lengths: the
    // visible part holds offsets below max(length, 1), the tail those below
    // length + tail.
    const double visible = std::ceil(std::max(g.glitch.length, 1.0)), running = std::ceil(g.glitch.length + g.glitch.tail);
    GlitchFrames f;
    f.visible = static_cast<int32_t>(visible);
    // A glitch with length and tail both 0 still shows for one frame, so running - visible would
    // be -1 without the floor at 0.
    f.tail = static_cast<int32_t>(std::max(0.0, running - visible));
    return f;
}

std::string TimelineJson(const Timeline &t) {
    Json doc;
    doc["input"] = t.input;
    doc["fps"] = t.rate;
    // This is the sensitivity at the first frame of the range. The control can be keyed, so every
    // frame also carries its own value below.
    doc["cutSensitivity"] = Num(t.gSens);
    doc["clipEnd"] = t.clipEnd;
    // The reference stays good only while no further key is added to doc: ordered_json keeps its
    // members in a vector, and growth could move the array. Keep "frames" as the last key.
    Json &frames = doc["frames"] = Json::array();
    for (const TimelineFrame &f : t.frames) {
        const GlitchTrace &g = f.trace;
        Json j;
        j["frame"] = f.number;
        j["cut"] = g.cut;
        j["cutDistance"] = Num(g.cutDistance);
        j["cutSoon"] = g.cutSoon;
        j["trigger"] = f.trigger;
        j["darkFrames"] = g.darkFrames;
        // The key is set to null first and replaced when a glitch starts here, so every frame has
        // the same keys in the same order.
        j["started"] = nullptr;
        if (g.started != GlitchKind::None) {
            Json &started = j["started"];
            started["kind"] = GlitchKindName(g.started);
            started["length"] = Num(g.glitch.length);
            started["tail"] = Num(g.glitch.tail);
            started["strength"] = Num(g.glitch.strength);
            started["flicker"] = Num(g.glitch.flicker);
            started["breakdowns"] = Json::object();
            for (const auto &[name, amount] : BreakdownAmounts(g.glitch.effect)) started["breakdowns"][name] = Num(amount);
            const GlitchFrames whole = WholeFrames(g);
            started["frames"] = whole.visible;
            started["tailFrames"] = whole.tail;
        }
        j["held"] = GlitchKindName(g.held);
        j["visible"] = g.heldVisible;
        j["drive"] = Num(g.glitchDrive);
        j["driveFlicker"] = Num(g.glitchDriveFlick);
        j["fullDrive"] = g.fullDrive;
        j["darkBars"] = g.darkBars;
        j["rewindBars"] = Num(g.rewindBars);
        j["scanBand"] = ScanBand(g) ? Json{{"start", Num(g.bandStart)}, {"span", Num(g.bandSpan)}} : Json(nullptr);
        // startFrame counts from the clip's start, so the first number is added to match "frame":
        // a start of 12 in a clip that begins at 1001 reads 1013.
        j["heldStart"] = g.held == GlitchKind::None ? Json(nullptr) : Json(g.glitch.startFrame + t.firstNumber);
        j["cutScore"] = Num(g.cutScore);
        // A negative chance stands for no value and is written as null. Six decimals keep small
        // chances from rounding to 0.
        j["rateChance"] = g.rateChance < 0 ? Json(nullptr) : Num(g.rateChance, 6);
        j["cutSensitivity"] = Num(f.gSens);
        j["lookAheadPastEnd"] = f.lookAheadPastEnd;
        frames.push_back(std::move(j));
    }
    return Layout(doc);
}

// Only frames with something to tell get a line, but the totals at the end cover the whole range.
// Parts of a line are joined with "; ", which is added only when the line already has text.
std::string TimelineText(const Timeline &t) {
    std::ostringstream s;
    int cuts = 0, started = 0;
    s << "frame  event\n";
    for (const TimelineFrame &f : t.frames) {
        const GlitchTrace &g = f.trace;
        std::string line;
        if (g.cut) {
            ++cuts;
            line += "cut (distance " + NumText(g.cutDistance, 3) + ")";
        }
        if (f.trigger) line += std::string(line.empty() ? "" : "; ") + "trigger on";
        if (g.started != GlitchKind::None) {
            ++started;
            const GlitchFrames whole = WholeFrames(g);
            line += std::string(line.empty() ? "" : "; ") + GlitchKindName(g.started) + " glitch, " +
                    std::to_string(whole.visible) + (whole.visible == 1 ? " frame" : " frames") +
                    (whole.tail ? " + " + std::to_string(whole.tail) + " tail" : "") + ":";
            // Every breakdown ends in a comma and the last one is taken off again. With no
            // breakdowns the line ends in the colon, which stays.
            for (const auto &[name, v] : BreakdownAmounts(g.glitch.effect)) line += " " + name + " " + NumText(v, 2) + ",";
            if (line.back() == ',') line.pop_back();
        }
        if (g.darkBars) line += std::string(line.empty() ? "" : "; ") + "rewind bars (dark)";
        // No separator is needed, because a pre-cut start has already put its text on this line.
        if (g.started == GlitchKind::PreCut && f.lookAheadPastEnd)
            line += " (the clip ends within five frames: frames past its end count as black)";
        if (!line.empty()) {
            char num[32];
            // Five digits and two spaces line the events up under the "frame  event" heading.
            std::snprintf(num, sizeof num, "%5lld  ", static_cast<long long>(f.number));
            s << num << line << "\n";
        }
    }
    auto count = [](size_t n, const char *one, const char *many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
    s << count(t.frames.size(), "frame", "frames") << ", " << count(static_cast<size_t>(cuts), "cut", "cuts") << ", "
      << count(static_cast<size_t>(started), "glitch", "glitches") << " started\n";
    return s.str();
}

// Draws the lanes from top to bottom on one canvas, all sharing x0 as the map from frame position
// to pixels. Later drawing covers earlier drawing, so lane backgrounds come first and the marks
// after them.
void WriteTimelinePng(const Timeline &t, const std::string &path) {
    const int32_t n = static_cast<int32_t>(t.frames.size());
    // When the plot reaches the clip's end, the frames the cut look-ahead
    // reads past it are drawn too: they count as black, as a host gives them.
    const bool showsEnd = n > 0 && t.frames.back().number == t.clipEnd;
    const int32_t extra = showsEnd ? kThumbsAhead : 0;
    // Aims at a plot of about 1600 pixels: 100 frames would get 16 each and are held to 8, 400 get
    // 4, and 2000 get the minimum of 1, so longer ranges widen the image. The inner max avoids
    // dividing by zero when there are no frames.
    const int32_t px = std::clamp(1600 / std::max(n + extra, 1), 1, 8);  // pixels per frame
    const int32_t left = 110, right = 20, plotW = n * px, extraW = extra * px;
    const int32_t W = left + plotW + extraW + right;
    // Glitch rows: a bar (8 px), its label under it (7 px), a gap; the strips
    // of the held glitch and of the dark bars sit below the last row.
    const int32_t glitchRows = 3, rowH = 22;
    const int32_t thumbH = 36, laneCut = 40, laneGlitch = 4 + glitchRows * rowH + 8, laneDrive = 60, laneBand = 50, gap = 12;
    // Each lane starts where the one above ends plus the gap, so changing one height moves
    // everything below it, the axis and the legend included.
    const int32_t yThumb = 30, yCut = yThumb + thumbH + gap, yGlitch = yCut + laneCut + gap;
    const int32_t yDrive = yGlitch + laneGlitch + gap, yBand = yDrive + laneDrive + gap, yAxis = yBand + laneBand + 4;
    auto x0 = [&](int32_t i) { return left + i * px; };

    // Legend entries, wrapped to the width.
    const std::map<GlitchKind, Rgb> kindColour = {{GlitchKind::Trigger, {240, 160, 0}},
                                                  {GlitchKind::Cut, {220, 40, 40}},
                                                  {GlitchKind::Stacked, {160, 60, 200}},
                                                  {GlitchKind::PreCut, {40, 120, 220}},
                                                  {GlitchKind::Rate, {30, 160, 90}}};
    const Rgb darkBarsColour{90, 90, 90}, sensColour{200, 80, 80}, endColour{20, 20, 20};
    struct LegendItem {
        std::string text;
        Rgb colour;
        bool line;  // a thin line rather than a box
    };
    std::vector<LegendItem> legend;
    for (const auto &[kind, col] : kindColour) legend.push_back({GlitchKindName(kind), col, false});
    legend.push_back({"tail", {150, 150, 150}, true});
    legend.push_back({"rewind bars (dark)", darkBarsColour, false});
    legend.push_back({"cut sensitivity", sensColour, true});
    if (showsEnd) legend.push_back({"clip end", endColour, true});
    const int32_t legendTop = yAxis + 26, legendLine = 14;
    // The entries are placed before the canvas exists, because the number of wrapped lines decides
    // the image height.
    std::vector<std::pair<int32_t, int32_t>> legendAt;  // x, y of each entry
    {
        int32_t lx = left, ly = legendTop;
        for (const LegendItem &item : legend) {
            const int32_t w = 14 + Canvas::TextWidth(item.text) + 16;
            // The test lx > left keeps an entry wider than the whole row on the line it starts,
            // where wrapping it would only leave an empty line.
            if (lx > left && lx + w > W - right) {
                lx = left;
                ly += legendLine;
            }
            legendAt.emplace_back(lx, ly);
            lx += w;
        }
    }
    const int32_t H = legendAt.back().second + legendLine + 20;

    Canvas c(W, H, {250, 250, 248});
    const Rgb ink{40, 40, 40}, grid{225, 225, 220}, dim{140, 140, 140};
    c.text(10, 9, "PELKO CRT TIMELINE  " + fs::path(t.input).filename().string() + "  " + t.rate + " FPS", ink);

    // Lanes and labels.
    const std::pair<int32_t, std::pair<int32_t, const char *>> lanes[] = {
        {yThumb, {thumbH, "picture"}}, {yCut, {laneCut, "cuts"}}, {yGlitch, {laneGlitch, "glitches"}},
        {yDrive, {laneDrive, "drive"}}, {yBand, {laneBand, "scan band"}}};
    for (const auto &[y, hl] : lanes) {
        c.fillRect(left, y, plotW, hl.first, {255, 255, 255});
        c.frameRect(left - 1, y - 1, plotW + 2, hl.first + 2, grid);
        c.text(10, y + hl.first / 2 - 3, hl.second, ink);
    }

    // Picture: each frame's thumbnail column (the mean of its 16 cells per
    // row band), so cuts and dark passages show as changes of colour.
    for (int32_t i = 0; i < n && i < static_cast<int32_t>(t.thumbs.size()); ++i) {
        const Thumb &th = t.thumbs[static_cast<size_t>(i)];
        for (int32_t y = 0; y < thumbH; ++y) {
            const int r = std::min(Thumb::kRows - 1, y * Thumb::kRows / thumbH);
            // The sampled column changes with the frame in a cycle of four: with 16 columns it is
            // 4, 8, 12 and then 15, held to the last column.
            const int col = std::min(Thumb::kCols - 1, (i % 4) * 4 + Thumb::kCols / 4);
            float rgb[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                float sum = 0;
                for (int cc = 0; cc < Thumb::kCols; ++cc) sum += th.cells[static_cast<size_t>((r * Thumb::kCols + cc) * 3 + k)];
                // The row mean weighs 0.7 and the single cell 0.3. The weights add up to 1, so an
                // even row keeps its own colour, while detail in the picture gives neighbouring
                // frames some texture.
                rgb[k] = 0.7f * sum / Thumb::kCols + 0.3f * th.cells[static_cast<size_t>((r * Thumb::kCols + col) * 3 + k)];
            }
            // The clamp comes before the cast, because converting a float beyond a byte's range is
            // undefined.
            c.fillRect(x0(i), yThumb + y, px, 1,
                       {static_cast<uint8_t>(std::clamp(rgb[0], 0.0f, 1.0f) * 255), static_cast<uint8_t>(std::clamp(rgb[1], 0.0f, 1.0f) * 255),
                        static_cast<uint8_t>(std::clamp(rgb[2], 0.0f, 1.0f) * 255)});
        }
    }
    if (showsEnd) {
        // Past the end: black frames, the clip's end as a line through every lane.
        c.fillRect(left + plotW, yThumb, extraW, thumbH, {0, 0, 0});
        for (int32_t y = yThumb - 4; y < yAxis; y += 2) c.set(left + plotW, y, endColour);
        const std::string label = "clip end";
        const int32_t lw = Canvas::TextWidth(label);
        // The label ends two pixels before the line, but never starts left of the plot when only a
        // few frames are shown.
        c.text(std::max(left, left + plotW - lw - 2), yThumb - 12, label, endColour);
    }

    // Cuts: the distance to the previous frame as bars, the threshold (as
    // keyed, frame by frame) as a dotted line, detected cuts in red.
    double maxSens = 0;
    for (const TimelineFrame &f : t.frames) maxSens = std::max(maxSens, f.gSens);
    // The top of the lane is twice the highest threshold and at least 0.3. A highest sensitivity
    // of 0.25 gives a scale of 0.5 and a line at half height; 0.1 gives 0.3 and a line at a third.
    // Larger distances are cut off at the top.
    const double scale = std::max(0.3, maxSens * 2.0);
    auto sensY = [&](double s) { return yCut + laneCut - static_cast<int32_t>(std::lround(std::min(1.0, s / scale) * laneCut)); };
    for (int32_t i = 0; i < n; ++i) {
        const TimelineFrame &f = t.frames[static_cast<size_t>(i)];
        const GlitchTrace &g = f.trace;
        const int32_t h = static_cast<int32_t>(std::lround(std::min(1.0, g.cutDistance / scale) * laneCut));
        // One pixel is left free between bars, except at one pixel per frame, where the bar keeps
        // its full width.
        c.fillRect(x0(i), yCut + laneCut - h, std::max(1, px - 1), h, g.cut ? Rgb{220, 40, 40} : Rgb{150, 150, 160});
        if (f.trigger) c.fillRect(x0(i), yCut, std::max(1, px - 1), 6, {240, 160, 0});
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t y = sensY(t.frames[static_cast<size_t>(i)].gSens);
        // The dots are counted from the left edge of the plot rather than from each frame, so the
        // pattern runs on evenly at any frame width.
        for (int32_t x = x0(i); x < x0(i) + px; ++x)
            if ((x - left) % 4 < 2) c.set(x, y, sensColour);
        // Where the keyed threshold changes between two frames, a vertical stroke joins the two
        // levels.
        if (i > 0) {
            const int32_t yPrev = sensY(t.frames[static_cast<size_t>(i - 1)].gSens);
            for (int32_t yy = std::min(y, yPrev); yy <= std::max(y, yPrev); ++yy) c.set(x0(i), yy, sensColour);
        }
    }

    // Glitches: each started glitch as a bar over the whole frames it shows
    // and a thin line over its tail, both ending where the next glitch
    // replaces it; one colour per kind; its breakdowns as a label under the
    // bar, cut short before the next bar of the same row.
    std::vector<int32_t> starts;
    for (int32_t i = 0; i < n; ++i)
        if (t.frames[static_cast<size_t>(i)].trace.started != GlitchKind::None) starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k) {
        const int32_t i = starts[k];
        const GlitchTrace &g = t.frames[static_cast<size_t>(i)].trace;
        // at() throws for a kind without a colour, so a new GlitchKind that can start or be held
        // needs an entry in kindColour.
        const Rgb col = kindColour.at(g.started);
        const GlitchFrames whole = WholeFrames(g);
        // A start at 10 with 6 visible and 4 tail frames, followed by a start at 13, gets a bar
        // over 10 to 12 and no tail. If the next start is at 18, the bar covers 10 to 15 and the
        // tail 16 and 17. The last glitch is bounded by the end of the plot.
        const int32_t replacedAt = k + 1 < starts.size() ? starts[k + 1] : n;
        const int32_t visibleEnd = std::min(i + whole.visible, replacedAt);
        const int32_t tailEnd = std::min(i + whole.visible + whole.tail, replacedAt);
        // Bars never overlap in time; the three rows take turns to give the labels room. A label
        // may run on until the glitch three starts later, the next one in its row.
        const int32_t row = static_cast<int32_t>(k % glitchRows);
        const int32_t y = yGlitch + 4 + row * rowH;
        c.fillRect(x0(i), y, (visibleEnd - i) * px, 8, col);
        if (tailEnd > visibleEnd) c.fillRect(x0(visibleEnd), y + 3, (tailEnd - visibleEnd) * px, 2, {150, 150, 150});
        const int32_t nextInRow = k + glitchRows < starts.size() ? x0(starts[k + glitchRows]) : left + plotW;
        // The label is allowed 6 pixels per character and a gap of 4: a next bar 100 pixels away
        // leaves room for 16 characters. The floor at 0 keeps the cast in substr from turning a
        // negative count into a huge one.
        const int32_t room = std::max(0, (nextInRow - 4 - x0(i)) / 6);
        std::string label;
        for (const auto &[name, v] : BreakdownAmounts(g.glitch.effect)) label += (label.empty() ? "" : "+") + name;
        c.text(x0(i), y + 10, label.substr(0, static_cast<size_t>(room)), col);
    }
    // Frames where the held glitch shows, and the dark bars, as thin strips
    // under the rows.
    for (int32_t i = 0; i < n; ++i) {
        const GlitchTrace &g = t.frames[static_cast<size_t>(i)].trace;
        // A glitch that started before the first plotted frame has no bar above, so this strip is
        // its only trace. The dark bars get the strip three pixels higher, so both can show in one
        // frame.
        if (g.heldVisible && g.held != GlitchKind::None) c.fillRect(x0(i), yGlitch + laneGlitch - 3, px, 3, kindColour.at(g.held));
        if (g.darkBars) c.fillRect(x0(i), yGlitch + laneGlitch - 6, px, 3, darkBarsColour);
    }

    // Drive: what the fields receive, 0..1 (capped), full-drive frames marked.
    int32_t lastY = -1;
    for (int32_t i = 0; i < n; ++i) {
        const GlitchTrace &g = t.frames[static_cast<size_t>(i)].trace;
        const double d = std::clamp(g.glitchDrive, 0.0, 1.0);
        // The range is two pixels short of the lane, so a drive of 0 and a drive of 1 both fall
        // inside it: 59 and 1 pixels below its top.
        const int32_t y = yDrive + laneDrive - 1 - static_cast<int32_t>(std::lround(d * (laneDrive - 2)));
        // A negative lastY means that there is no point yet, so the first frame only sets the
        // start of the curve. Later points are joined from the middle of one frame to the middle
        // of the next.
        if (lastY >= 0) c.line(x0(i - 1) + px / 2, lastY, x0(i) + px / 2, y, {30, 30, 30});
        lastY = y;
        if (g.fullDrive) c.fillRect(x0(i), yDrive, px, 3, {220, 40, 40});
    }

    // Scan band: where on the screen (top to bottom) the camera's band lies.
    for (int32_t i = 0; i < n; ++i) {
        const GlitchTrace &g = t.frames[static_cast<size_t>(i)].trace;
        if (!ScanBand(g)) continue;
        const double a = std::clamp(static_cast<double>(g.bandStart), 0.0, 1.0);
        const double b = std::clamp(static_cast<double>(g.bandStart + g.bandSpan), 0.0, 1.0);
        const int32_t ya = yBand + static_cast<int32_t>(std::lround(a * laneBand));
        const int32_t yb = yBand + static_cast<int32_t>(std::lround(b * laneBand));
        // A band thinner than a pixel would round to nothing, so it is drawn at least one pixel
        // high.
        c.fillRect(x0(i), ya, px, std::max(1, yb - ya), {60, 140, 200});
    }

    // Frame axis: a tick every ten frames, numbered where there is room
    // (a number is left out when it would touch the one before).
    const int32_t every = px >= 6 ? 10 : px >= 3 ? 25 : 50;
    int32_t numberEnd = std::numeric_limits<int32_t>::min();
    for (int32_t i = 0; i < n; ++i) {
        const int64_t num = t.frames[static_cast<size_t>(i)].number;
        // Ticks follow the clip's frame numbers, not positions in the plot: a range that starts at
        // 1001 has its first ten-frame tick at 1010.
        if (num % every != 0) continue;
        c.fillRect(x0(i), yAxis, 1, 5, ink);
        for (int32_t y = yThumb + thumbH; y < yAxis; y += 3) c.set(x0(i), y, grid);
        // With ten-frame ticks only the multiples of 20 are numbered; wider spacings number every
        // tick.
        if (num % (every * 2) == 0 || every >= 25) {
            const std::string text = std::to_string(num);
            const int32_t x = x0(i) - Canvas::TextWidth(text) / 2;
            // numberEnd is the right edge of the last number drawn. It starts at the lowest
            // integer so that the first number is always accepted.
            if (x <= numberEnd + 6) continue;
            numberEnd = x + c.text(x, yAxis + 8, text, dim);
        }
    }
    // Legend.
    for (size_t k = 0; k < legend.size(); ++k) {
        const auto [lx, ly] = legendAt[k];
        if (legend[k].line)
            c.fillRect(lx, ly + 3, 10, 2, legend[k].colour);
        else
            c.fillRect(lx, ly, 10, 8, legend[k].colour);
        c.text(lx + 14, ly, legend[k].text, ink);
    }
    c.writePng(path);
}

// Cheap checks on range, file name and missing frames come before the frame loop. The loop then
// fills the Timeline, and the outputs are written at the end, so an error or interrupt on the way
// leaves no partial report.
int TimelineCommand(const RenderOptions &o) {
    const InputClip clip = ProbeInput(o);
    const auto [firstNumber, lastNumber] = RenderRange(clip, o);
    const host::PixelDepth depth = o.depth.value_or(clip.depth);
    if (!o.output.empty() && Extension(o.output) != ".png") throw UsageError("timeline -o writes a PNG plot; name a .png file");

    Session session;
    session.setTimeBase(clip.rate, clip.firstNumber);
    session.applyLook(o.look);
    // From here on frames are handled as indexes from the clip's start; the first number is added
    // back wherever a number is shown or looked up.
    const int64_t firstIndex = session.indexOf(firstNumber), lastIndex = session.indexOf(lastNumber);
    // One entry per frame of the range: the lowest index that the frame's replay still reads. The
    // first entry sets where the missing-frame check begins, and later ones tell the loop what it
    // may drop.
    const auto need = NeededFrom(session, firstIndex, lastIndex);
    // The check runs from the earliest replayed frame to five past the last one, because the cut
    // look-ahead reads pictures beyond the range.
    const std::vector<int64_t> missing = MissingFrames(clip, need.front() + clip.firstNumber, lastNumber + 5);
    if (!missing.empty() && !o.allowMissing)
        throw CliError(o.input + ": frame " + std::to_string(missing.front()) + " is missing (" +
                       clip.pattern->path(missing.front()) + "); add --allow-missing to treat missing frames as black");
    auto source = MakeSource(clip, depth, lastIndex, o.allowMissing);

    // Whether the render would work in linear light, as the effect decides
    // from "Project colour" and the gamma the host reports.
    const float gamma = o.look.workingGamma.value_or(clip.linear ? 1.0f : 2.2f);
    const bool linear = IsLinearWorkingSpace(static_cast<double>(o.look.colour), static_cast<double>(gamma));

    // Thumbnails by frame index, built once from the picture a render would
    // check out (downsampled, at the render depth); frames outside the clip
    // are the host's transparent frames.
    std::map<int64_t, Thumb> thumbs;
    // Returning a reference works because a std::map does not move its entries on insertion. Only
    // the erase at the end of each turn of the loop invalidates one, so no reference may be kept
    // beyond that.
    auto thumbAt = [&](int64_t k) -> const Thumb & {
        auto it = thumbs.find(k);
        if (it != thumbs.end()) return it->second;
        Thumb th;
        host::Image img;
        // Positions before or after the clip keep the default Thumb and never reach the source.
        if (k >= 0 && k < source->frameCount()) {
            if (!source->frame(k, img)) throw CliError(source->failure());
            const host::Image world = host::Downsample(img, o.downsample, o.downsample);
            th = MakeThumb(MakeWorldImage(world.data.data(), world.rowBytes, world.width, world.height,
                                          PixelFormatOf(world.depth), linear));
        }
        return thumbs.emplace(k, th).first->second;
    };
    std::map<int64_t, bool> triggers;
    // Replay windows of neighbouring frames overlap, so each answer is kept and the session is
    // asked once per frame.
    auto triggerAt = [&](int64_t k) {
        auto it = triggers.find(k);
        if (it != triggers.end()) return it->second;
        return triggers[k] = session.triggerAt(k);
    };

    Timeline t;
    t.input = o.input;
    t.rate = clip.rate.text();
    t.firstNumber = clip.firstNumber;
    t.clipEnd = clip.firstNumber + source->frameCount() - 1;
    Progress progress(lastIndex - firstIndex + 1, !o.quiet && !o.json, isatty(2) != 0, std::cerr);
    for (int64_t f = firstIndex; f <= lastIndex; ++f) {
        if (Interrupted.load()) throw CliError("interrupted", kExitInterrupted);
        const ParamBlock params = session.sampleAt(f);
        if (f == firstIndex) t.gSens = params[row::gSens];
        // The two callbacks count differently: the trigger one receives an offset from f, while a
        // planned checkout already names its frame by index.
        const RenderPlan plan(
            session.windowAt(f), params[row::gSens], [&](int64_t offset) { return triggerAt(f + offset); },
            [&](const PlannedCheckout &c) { return thumbAt(c.frame); });
        const ReplayWindow &w = plan.window();
        const std::vector<GlitchTrace> traces = TraceGlitchWindow(params, plan);
        // An empty trace must stop here, since back() is called on it below. The last trace of the
        // window is the one for frame f itself.
        if (traces.empty()) throw CliError("internal: the glitch replay did not accept frame " + std::to_string(f));
        TimelineFrame tf;
        tf.number = f + clip.firstNumber;
        // Marks only the frame where the trigger switches on: on at f and off at f - 1. A trigger
        // held for ten frames is reported once.
        tf.trigger = triggerAt(f) && !triggerAt(f - 1);
        tf.gSens = params[row::gSens];
        // With a look-ahead of 5 and a clip of 100 frames this holds from index 95 on, where 95 +
        // 5 reaches the first position past the end.
        tf.lookAheadPastEnd = w.glitchesOn && f + kThumbsAhead >= source->frameCount();
        tf.trace = traces.back();
        t.frames.push_back(tf);
        // Added in step with frames, so the same position in both lists means the same frame; the
        // plot relies on that.
        t.thumbs.push_back(thumbAt(f));
        // Thumbnails below the next window are not needed again.
        if (f < lastIndex) {
            // This must follow the last use of the current window. Since the range is walked
            // upwards, nothing below the next window's start is asked for again, and memory stays
            // bounded by the window rather than the clip.
            const int64_t keep = need[static_cast<size_t>(f + 1 - firstIndex)];
            source->keepFrom(keep);
            thumbs.erase(thumbs.begin(), thumbs.lower_bound(keep));
        }
        progress.update(f - firstIndex + 1);
    }
    progress.finish();

    // JSON and the plot can be asked for together. The text list is printed only when neither was
    // requested.
    if (o.json) std::cout << TimelineJson(t);
    if (!o.output.empty()) {
        CheckOutput(OutputSpec{o.output, MediaKind::Still, host::PixelDepth::U8, 0, 0, {}, {}, {}, o.overwrite}, 0, 0);
        WriteTimelinePng(t, o.output);
        if (!o.quiet && !o.json) std::cerr << "wrote " << o.output << "\n";
    }
    if (!o.json && o.output.empty()) std::cout << TimelineText(t);
    return kExitOk;
}

}  // namespace pelko::cli
