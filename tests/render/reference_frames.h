// Frames rendered by an earlier build of the effect, kept in the repository,
// and how far a render may stray from them: the tube's maths may be made
// cheaper at the cost of rounding, never of a visible change. An integer
// value moves by at most one 8-bit step (1/4096 of full scale at 16 bits),
// at most 1 % of the pixels move at all, and a float value by at most 2e-4.
//
// PELKO_WRITE_REFERENCES=1 in the environment writes the references from
// this build instead of checking (only ever from a build whose output is the
// one to keep).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/image.h"

namespace pelko::test {

inline std::string ReferencePath(const std::string &name) {
    return std::string(PELKO_SOURCE_DIR) + "/tests/fixtures/references/" + name + ".ref";
}

inline bool WritingReferences() {
    const char *v = std::getenv("PELKO_WRITE_REFERENCES");
    return v && std::strcmp(v, "1") == 0;
}

// "PREF", width, height, depth (int32 little-endian), then the rows without padding.
inline void WriteReference(const host::Image &img, const std::string &path) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const int32_t head[3] = {img.width, img.height, static_cast<int32_t>(img.depth)};
    f.write("PREF", 4);
    f.write(reinterpret_cast<const char *>(head), sizeof head);
    const size_t bytes = static_cast<size_t>(img.width) * static_cast<size_t>(host::BytesPerPixel(img.depth));
    for (int32_t y = 0; y < img.height; ++y) f.write(reinterpret_cast<const char *>(img.row(y)), static_cast<std::streamsize>(bytes));
    ASSERT_TRUE(f.good()) << "could not write " << path;
}

inline bool ReadReference(const std::string &path, host::Image &img) {
    std::ifstream f(path, std::ios::binary);
    char magic[4] = {};
    int32_t head[3] = {};
    f.read(magic, 4);
    f.read(reinterpret_cast<char *>(head), sizeof head);
    if (!f || std::memcmp(magic, "PREF", 4) != 0 || head[0] < 1 || head[1] < 1 || head[0] > 4096 || head[1] > 4096)
        return false;
    img = host::Image::Make(head[0], head[1], static_cast<host::PixelDepth>(head[2]));
    const size_t bytes = static_cast<size_t>(img.width) * static_cast<size_t>(host::BytesPerPixel(img.depth));
    for (int32_t y = 0; y < img.height; ++y) f.read(reinterpret_cast<char *>(img.row(y)), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(f);
}

// How a render differs from its reference: the largest move of a value (in
// the depth's units: 8-bit steps, 16-bit steps, or float), and the pixels
// with any value moved.
struct Deviation {
    double largest = 0;
    size_t moved = 0;
    size_t pixels = 0;
};

inline Deviation CompareWithReference(const host::Image &out, const host::Image &ref) {
    Deviation d;
    d.pixels = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x) {
            bool moved = false;
            const uint8_t *p = out.row(y) + static_cast<size_t>(x) * static_cast<size_t>(host::BytesPerPixel(out.depth));
            const uint8_t *q = ref.row(y) + static_cast<size_t>(x) * static_cast<size_t>(host::BytesPerPixel(ref.depth));
            for (int c = 0; c < 4; ++c) {
                double a = 0, b = 0;
                if (out.depth == host::PixelDepth::U8) {
                    a = p[c];
                    b = q[c];
                } else if (out.depth == host::PixelDepth::U16) {
                    uint16_t u, v;
                    std::memcpy(&u, p + 2 * c, 2);
                    std::memcpy(&v, q + 2 * c, 2);
                    a = u;
                    b = v;
                } else {
                    float u, v;
                    std::memcpy(&u, p + 4 * c, 4);
                    std::memcpy(&v, q + 4 * c, 4);
                    if (std::memcmp(&u, &v, 4) == 0) continue;
                    a = u;
                    b = v;
                    moved = true;
                    d.largest = std::max(d.largest, std::isfinite(a - b) ? std::fabs(a - b) : INFINITY);
                    continue;
                }
                if (a != b) {
                    moved = true;
                    d.largest = std::max(d.largest, std::fabs(a - b));
                }
            }
            d.moved += moved;
        }
    return d;
}

// Checks out against the reference called name (or writes it).
inline void ExpectNearReference(const host::Image &out, const std::string &name) {
    const std::string path = ReferencePath(name);
    if (WritingReferences()) {
        WriteReference(out, path);
        return;
    }
    host::Image ref;
    ASSERT_TRUE(ReadReference(path, ref)) << "no reference frame at " << path;
    ASSERT_EQ(out.width, ref.width) << name;
    ASSERT_EQ(out.height, ref.height) << name;
    ASSERT_EQ(out.depth, ref.depth) << name;
    const Deviation d = CompareWithReference(out, ref);
    const double share = d.pixels ? static_cast<double>(d.moved) / static_cast<double>(d.pixels) : 0.0;
    // The figures behind the limits, for whoever changes the maths next.
    std::printf("reference %s: largest move %g, %zu of %zu pixels moved (%.2f %%)\n", name.c_str(), d.largest, d.moved,
                d.pixels, 100.0 * share);
    switch (out.depth) {
    case host::PixelDepth::U8:
        EXPECT_LE(d.largest, 1.0) << name << ": an 8-bit value moved by more than one step";
        EXPECT_LE(share, 0.01) << name << ": more than 1 % of the pixels moved";
        break;
    case host::PixelDepth::U16:
        EXPECT_LE(d.largest, 32768.0 / 4096.0) << name << ": a 16-bit value moved by more than 1/4096";
        EXPECT_LE(share, 0.01) << name << ": more than 1 % of the pixels moved";
        break;
    default: EXPECT_LE(d.largest, 2e-4) << name << ": a float value moved by more than 2e-4"; break;
    }
}

}  // namespace pelko::test
