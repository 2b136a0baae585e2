/*
 * Checks how a frame is reduced to a small grid of colour cells and how those grids reveal cuts.
 * MakeThumb pulls rows through the image's readRow callback and fills the cells, ThumbDistance
 * turns two grids into one number, and LookAheadCuts compares neighbouring thumbnails with a
 * threshold to flag the frames shortly before a cut. The tests follow that order, so a failure in
 * an early group can explain failures in the later ones.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/thumb.h"
#include "engine_test_util.h"

namespace pelko {
namespace {

using test::FlatImage;
using test::GreyThumb;
using test::ImageOf;

// The three channel values are exact in binary floating point, so averaging equal samples may not
// change them and the comparisons can be exact.
TEST(MakeThumb, FlatFrameGivesFlatCells) {
    const Thumb t = MakeThumb(test::ImageOf(64, 36, [](int32_t, int32_t, float *rgb) {
        rgb[0] = 0.25f;
        rgb[1] = 0.5f;
        rgb[2] = 0.75f;
    }));
    // Cells are stored as consecutive red, green, blue triples, hence the step of three.
    for (size_t k = 0; k < t.cells.size(); k += 3) {
        ASSERT_EQ(t.cells[k], 0.25f);
        ASSERT_EQ(t.cells[k + 1], 0.5f);
        ASSERT_EQ(t.cells[k + 2], 0.75f);
    }
    EXPECT_EQ(t.meanGreen, 0.5f);
}

// A missing row reader and a zero width must both give the same result as a default Thumb, without
// reading a row.
TEST(MakeThumb, UnusableSourceGivesTheBlackThumb) {
    FloatImage none;
    none.readRow = nullptr;
    FloatImage empty = FlatImage(0, 10, 1.0f);
    for (const FloatImage *img : {&none, &empty}) {
        const Thumb t = MakeThumb(*img);
        EXPECT_EQ(ThumbDistance(t, Thumb{}), 0.0);
        EXPECT_EQ(t.meanGreen, 0.0f);
    }
    EXPECT_EQ(ThumbDistance(MakeThumb(FloatImage{}), Thumb{}), 0.0);  // the default 1 x 1 black frame
}

// 0.6 has no exact float form, yet the comparisons are exact: averaging copies of one sample must
// give back that very sample.
TEST(MakeThumb, OnePixelSourceFillsEveryCell) {
    const Thumb t = MakeThumb(FlatImage(1, 1, 0.6f));
    EXPECT_EQ(ThumbDistance(t, GreyThumb(0.6f)), 0.0);
    EXPECT_EQ(t.meanGreen, 0.6f);
}

TEST(MakeThumb, SamplesStayInsideTheFrame) {
    // Reads are recorded; a 5-pixel-wide frame has several sample columns
    // on one pixel and none outside.
    struct Case {
        int32_t width, height;
    };
    // The sizes cover fewer rows than the 36 sample rows (3, 7 and 9), where samples share a row,
    // and more (1000 and 1080), where rows are skipped.
    for (const Case c : {Case{5, 3}, Case{5, 1000}, Case{1, 7}, Case{1920, 1080}, Case{17, 9}}) {
        std::set<int32_t> rows, columns;
        FloatImage img;
        img.width = c.width;
        img.height = c.height;
        // Each pixel holds its own column number, so a cell value outside 0..width-1 would show
        // that something other than this row was averaged.
        img.readRow = [&, w = c.width](int32_t y, float *dst) {
            rows.insert(y);
            for (int32_t x = 0; x < w; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = static_cast<float>(x);
        };
        const Thumb t = MakeThumb(img);
        // Reading the first and last element of an empty set is undefined, so this has to stop the
        // test before the range checks.
        ASSERT_FALSE(rows.empty());
        EXPECT_GE(*rows.begin(), 0);
        EXPECT_LT(*rows.rbegin(), c.height);
        EXPECT_LE(rows.size(), 36u);
        // Every cell is a mean of pixel indices inside the row.
        for (float v : t.cells) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, static_cast<float>(c.width - 1));
        }
    }
}

TEST(MakeThumb, SamplesRowsRatherThanAveragingThem) {
    // A change in the last pixel row only is not seen at this height.
    const int32_t w = 160, h = 90;
    // With at most 36 rows read, at least 54 of these 90 are never looked at; the test pins row 89
    // as one of them.
    const Thumb a = MakeThumb(FlatImage(w, h, 0.3f));
    const Thumb b = MakeThumb(ImageOf(w, h, [h](int32_t, int32_t y, float *rgb) {
        rgb[0] = rgb[1] = rgb[2] = (y == h - 1) ? 1.0f : 0.3f;
    }));
    EXPECT_EQ(ThumbDistance(a, b), 0.0);
}

TEST(ThumbDistance, Table) {
    struct Case {
        float a, b;
        double distance;
    };
    const Case cases[] = {
        {0.4f, 0.4f, 0.0},
        {0.0f, 1.0f, 0.75},  // above every allowed sensitivity (max 0.5)
        {1.0f, 0.0f, 0.75},  // symmetric
    };
    for (const Case &c : cases) EXPECT_EQ(ThumbDistance(GreyThumb(c.a), GreyThumb(c.b)), c.distance);
}

TEST(ThumbDistance, WholePictureStepsAgainstTypicalSensitivity) {
    // "gSens" 0.12: a step of 0.15 in every channel is no cut, 0.17 is.
    const struct {
        float step;
        double distance;
        bool cut;
    } cases[] = {{0.15f, 0.1125, false}, {0.17f, 0.1275, true}};
    // A step of s in all channels gives a distance of 0.75 * s, so 0.12 is reached at a step of
    // 0.16: 0.15 gives 0.1125 and stays below, 0.17 gives 0.1275 and passes.
    for (const auto &c : cases) {
        const double d = ThumbDistance(GreyThumb(0.2f), GreyThumb(0.2f + c.step));
        EXPECT_NEAR(d, c.distance, 1e-6);
        EXPECT_EQ(d > 0.12, c.cut);
    }
}

// meanGreen is carried beside the cells and must not add to the distance, even when it differs by
// 0.5.
TEST(ThumbDistance, IgnoresMeanGreen) {
    Thumb a = GreyThumb(0.5f), b = GreyThumb(0.5f);
    b.meanGreen = 0.0f;
    EXPECT_EQ(ThumbDistance(a, b), 0.0);
}

// Turns the per-frame flags into the list of flagged frame numbers, which reads better in a
// failure message.
std::vector<int> Marked(const std::vector<unsigned char> &cutAhead) {
    std::vector<int> out;
    for (size_t k = 0; k < cutAhead.size(); ++k)
        if (cutAhead[k]) out.push_back(static_cast<int>(k));
    return out;
}

// Flag k is set when one of the five transitions from k -> k+1 to k+4 -> k+5 exceeds the
// threshold. A cut 10 -> 11 is therefore seen from frames 6 to 10, and n thumbnails give n - 5
// flags.
TEST(LookAheadCuts, MarksTheFiveFramesBeforeACut) {
    // Window frames 0..20 plus five beyond: 26 thumbnails.
    struct Case {
        const char *name;
        std::vector<Thumb> thumbs;
        std::vector<int> marked;
    };
    std::vector<Thumb> cut(26, GreyThumb(0.2f));
    for (size_t k = 11; k < cut.size(); ++k) cut[k] = GreyThumb(0.8f);
    std::vector<Thumb> missing(26, GreyThumb(0.5f));
    // One black frame makes two transitions, 10 -> 11 and 11 -> 12. Their marks, 6..10 and 7..11,
    // join into 6..11.
    missing[11] = Thumb{};  // a missing frame reads as black
    std::vector<Thumb> late(26, GreyThumb(0.2f));
    // The transition 24 -> 25 is within reach of frame 20 alone, as the flags end there.
    late[25] = GreyThumb(0.9f);  // a cut at the last transition: seen by the last five frames
    const Case cases[] = {
        {"no cut", std::vector<Thumb>(26, GreyThumb(0.3f)), {}},
        {"cut 10 -> 11", cut, {6, 7, 8, 9, 10}},
        {"missing frame 11", missing, {6, 7, 8, 9, 10, 11}},
        {"cut 24 -> 25", late, {20}},
    };
    for (const Case &c : cases) {
        const auto ahead = LookAheadCuts(c.thumbs, 0.12);
        ASSERT_EQ(ahead.size(), 21u) << c.name;
        EXPECT_EQ(Marked(ahead), c.marked) << c.name;
    }
}

// Eight thumbnails give three flags. The jump to frame 3 measures exactly 0.75, so a threshold of
// 0.75 marks nothing, while 0.5 marks all three frames.
TEST(LookAheadCuts, ThresholdIsStrict) {
    std::vector<Thumb> thumbs(8, GreyThumb(0.0f));
    thumbs[3] = GreyThumb(1.0f);
    EXPECT_EQ(Marked(LookAheadCuts(thumbs, 0.75)), std::vector<int>{});
    EXPECT_EQ(Marked(LookAheadCuts(thumbs, 0.5)), (std::vector<int>{0, 1, 2}));
}

// Five thumbnails leave no frame that has five more after it, and an empty list must be accepted
// too.
TEST(LookAheadCuts, TooFewThumbnailsGiveNoMarks) {
    EXPECT_TRUE(LookAheadCuts(std::vector<Thumb>(5), 0.12).empty());
    EXPECT_TRUE(LookAheadCuts({}, 0.12).empty());
}

}  // namespace
}  // namespace pelko
