// Images as users bring them, made with oiiotool: windows, layers, greys,
// CMYK, alpha kinds, sequences that change mid-way, impossible sizes and
// pixels that are not numbers. Each reads to the right picture or is refused
// with a true message, and a refused render leaves nothing behind.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "cli_test_util.h"
#include "error.h"
#include "sources.h"

namespace pelko::test {
namespace {

void Oiio(std::vector<std::string> args) {
    args.insert(args.begin(), "oiiotool");
    Tool(args);
}

// A Targa header claiming a picture of w x h, with a few bytes of pixels.
void WriteTargaHeader(const fs::path &p, int w, int h) {
    std::string bytes(18, '\0');
    bytes[2] = 2;  // uncompressed true colour
    bytes[12] = static_cast<char>(w & 0xff);
    bytes[13] = static_cast<char>(w >> 8);
    bytes[14] = static_cast<char>(h & 0xff);
    bytes[15] = static_cast<char>(h >> 8);
    bytes[16] = 24;
    bytes[17] = 0x20;  // top row first
    std::ofstream(p, std::ios::binary) << bytes << "abc";
}

// A pixel as the reader should deliver it: alpha, red, green, blue.
struct Probe {
    int x, y;
    float a, r, g, b;
};

struct ImageCase {
    const char *name;
    std::function<void(const fs::path &)> make;
    int width = 0, height = 0;  // 0: refused
    host::PixelDepth depth = host::PixelDepth::U8;
    std::vector<Probe> probes;
    float tolerance = 1e-3f;
    const char *refusal = "";
};

std::vector<ImageCase> Cases() {
    using D = host::PixelDepth;
    return {
        // Premultiplied colour 0.8, 0.4, 0.2 at half alpha in a 32x16 data
        // window placed at (8, 4) of a 48x32 picture.
        {"window.exr",
         [](const fs::path &p) {
             Oiio({"--pattern", "constant:color=0.8,0.4,0.2,0.5", "32x16", "4", "-d", "half", "--origin", "+8+4",
                   "--fullsize", "48x32+0+0", "-o", p.string()});
         },
         48, 32, D::F32,
         {{8, 4, 0.5f, 1.6f, 0.8f, 0.4f}, {39, 19, 0.5f, 1.6f, 0.8f, 0.4f}, {7, 4, 0, 0, 0, 0}, {40, 20, 0, 0, 0, 0}}},
        // A data window hanging off the picture's top left: only its overlap shows.
        {"window_outside.exr",
         [](const fs::path &p) {
             Oiio({"--pattern", "constant:color=0.1,0.2,0.3,1", "32x16", "4", "-d", "float", "--origin", "-8-4",
                   "--fullsize", "32x16+0+0", "-o", p.string()});
         },
         32, 16, D::F32, {{0, 0, 1, 0.1f, 0.2f, 0.3f}, {23, 11, 1, 0.1f, 0.2f, 0.3f}, {24, 12, 0, 0, 0, 0}}},
        {"layers.exr",
         [](const fs::path &p) {
             Oiio({"--pattern", "constant:color=0.9,0.9,0.9", "16x8", "3", "--chnames", "diffuse.R,diffuse.G,diffuse.B",
                   "--pattern", "constant:color=0.8,0.4,0.2,1", "16x8", "4", "--chnames", "R,G,B,A", "--chappend",
                   "--pattern", "constant:color=5", "16x8", "1", "--chnames", "Z", "--chappend", "-d", "half", "-o",
                   p.string()});
         },
         16, 8, D::F32, {{3, 3, 1, 0.8f, 0.4f, 0.2f}}},
        {"layers_only.exr",
         [](const fs::path &p) {
             Oiio({"--pattern", "constant:color=0.1,0.2,0.3", "16x8", "3", "--chnames", "beauty.R,beauty.G,beauty.B",
                   "--pattern", "constant:color=7", "16x8", "1", "--chnames", "depth.Z", "--chappend", "-o",
                   p.string()});
         },
         16, 8, D::F32, {{5, 5, 1, 0.1f, 0.2f, 0.3f}}},
        {"grey.png",
         [](const fs::path &p) { Oiio({"--pattern", "constant:color=0.25", "16x8", "1", "-d", "uint8", "-o", p.string()}); },
         16, 8, D::U8, {{1, 1, 1, 0.25f, 0.25f, 0.25f}}, 1.0f / 255},
        {"grey_alpha.png",
         [](const fs::path &p) {
             Oiio({"--pattern", "constant:color=0.25,0.5", "16x8", "2", "-d", "uint8", "--attrib",
                   "oiio:UnassociatedAlpha", "1", "-o", p.string()});
         },
         16, 8, D::U8, {{1, 1, 0.5f, 0.25f, 0.25f, 0.25f}}, 1.0f / 255},
        {"grey16.tif",
         [](const fs::path &p) { Oiio({"--pattern", "constant:color=0.6", "16x8", "1", "-d", "uint16", "-o", p.string()}); },
         16, 8, D::U16, {{2, 2, 1, 0.6f, 0.6f, 0.6f}}, 1.0f / 32768},
        // Printed colour: the reader converts ink to light.
        {"cmyk.tif",
         [](const fs::path &p) {
             Oiio({"--pattern", "constant:color=0.8,0.4,0.2", "16x8", "3", "-d", "uint8", "--attrib", "tiff:ColorSpace",
                   "CMYK", "-o", p.string()});
         },
         16, 8, D::U8, {{4, 4, 1, 0.8f, 0.4f, 0.2f}}, 1.0f / 255},
        // Straight and premultiplied alpha in 16-bit TIFFs.
        {"straight16.tif",
         [](const fs::path &p) {
             Oiio({"--pattern", "constant:color=0.8,0.4,0.2,0.5", "16x8", "4", "-d", "uint16", "--attrib",
                   "oiio:UnassociatedAlpha", "1", "-o", p.string()});
         },
         16, 8, D::U16, {{6, 6, 0.5f, 0.8f, 0.4f, 0.2f}}, 2.0f / 32768},
        {"premultiplied16.tif",
         [](const fs::path &p) {
             Oiio({"--pattern", "constant:color=0.4,0.2,0.1,0.5", "16x8", "4", "-d", "uint16", "-o", p.string()});
         },
         16, 8, D::U16, {{6, 6, 0.5f, 0.8f, 0.4f, 0.2f}}, 2.0f / 32768},
        // Headers claiming more than any host's layer: refused before the
        // pixels are allocated (65535 x 65535 float RGB would be 51 GB,
        // 40000 x 20000 nearly 10 GB that the reader would fill).
        {"huge.tga", [](const fs::path &p) { WriteTargaHeader(p, 65535, 65535); }, 0, 0, D::U8, {}, 0,
         "is 65535x65535; pictures larger than 30000 pixels a side are refused"},
        {"wide.tga", [](const fs::path &p) { WriteTargaHeader(p, 40000, 20000); }, 0, 0, D::U8, {}, 0,
         "is 40000x20000; pictures larger than 30000 pixels a side are refused"},
    };
}

TEST(CliImageCases, ReadAsTheRightPictureOrRefusedTruthfully) {
    TempDir dir;
    for (const ImageCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / c.name;
        c.make(path);
        if (c.width == 0) {
            for (auto read : {+[](const std::string &p) { cli::ProbeImageFile(p); },
                              +[](const std::string &p) { cli::ReadImageFile(p); }}) {
                try {
                    read(path.string());
                    ADD_FAILURE() << "accepted";
                } catch (const cli::CliError &e) {
                    EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
                }
            }
            continue;
        }
        const cli::ImageFileInfo info = cli::ProbeImageFile(path.string());
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.depth, c.depth);
        const host::Image img = cli::ReadImageFile(path.string());
        ASSERT_EQ(img.width, c.width);
        ASSERT_EQ(img.height, c.height);
        EXPECT_EQ(img.depth, c.depth);
        for (const Probe &p : c.probes) {
            SCOPED_TRACE("pixel " + std::to_string(p.x) + "," + std::to_string(p.y));
            EXPECT_NEAR(img.get(p.x, p.y, 0), p.a, c.tolerance);
            if (p.a == 0) continue;  // no colour where nothing is
            EXPECT_NEAR(img.get(p.x, p.y, 1), p.r, c.tolerance);
            EXPECT_NEAR(img.get(p.x, p.y, 2), p.g, c.tolerance);
            EXPECT_NEAR(img.get(p.x, p.y, 3), p.b, c.tolerance);
        }
    }
}

// Renders through the command: what the user sees, the exit status, and
// what is left in the folder.
class CliImageRenders : public ::testing::Test {
protected:
    std::string at(const std::string &name) const { return (dir.path() / name).string(); }
    std::vector<std::string> outputs() const { return Listing(dir.path() / "out"); }
    TempDir dir;
};

TEST_F(CliImageRenders, ASequenceChangingDepthRendersAndOneChangingSizeIsRefused) {
    WriteSequence(dir.path() / "depth", "d.", ".png", 1, 4, OIIO::TypeDesc::UINT8, Scenes(), 32, 24);
    WriteSequence(dir.path() / "depth", "d.", ".png", 3, 3, OIIO::TypeDesc::UINT16, Scenes(), 32, 24);
    CliResult r = RunCli(Quick({"render", at("depth/d.%04d.png"), "-o", at("out/d.%04d.png")}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(outputs(), (std::vector<std::string>{"d.0001.png", "d.0002.png", "d.0003.png", "d.0004.png"}));

    WriteSequence(dir.path() / "size", "s.", ".png", 1, 4, OIIO::TypeDesc::UINT8, Scenes(), 32, 24);
    WriteSequence(dir.path() / "size", "s.", ".png", 3, 3, OIIO::TypeDesc::UINT8, Scenes(), 40, 24);
    r = RunCli(Quick({"render", at("size/s.%04d.png"), "-o", at("out/s.%04d.png")}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("s.0003.png: is 40x24 but the sequence is 32x24"), std::string::npos) << r.err;
    for (const std::string &name : outputs()) EXPECT_NE(name.rfind("s.", 0), 0u) << "left behind: " << name;
}

TEST_F(CliImageRenders, HugeHeadersAreRefusedWithNothingWritten) {
    WriteTargaHeader(dir.path() / "huge.tga", 65535, 65535);
    fs::create_directories(dir.path() / "seq");
    WriteSequence(dir.path() / "seq", "f.", ".tga", 1, 2, OIIO::TypeDesc::UINT8, Scenes(), 32, 24);
    WriteTargaHeader(dir.path() / "seq" / "f.0003.tga", 40000, 24);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"render", at("huge.tga"), "-o", at("out/still.png")}, "huge.tga: is 65535x65535"},
        {{"render", at("seq/f.%04d.tga"), "-o", at("out/f.%04d.png")}, "f.0003.tga: is 40000x24"},
    };
    for (const Case &c : cases) {
        const CliResult r = RunCli(Quick(c.args));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("pelko-crt: ", 0), 0u) << r.err;
        EXPECT_EQ(outputs(), std::vector<std::string>{});
    }
}

TEST_F(CliImageRenders, PixelsThatAreNotNumbersRenderToNumbers) {
    // NaN, both infinities, negative and far-above-white values in a float
    // EXR: the render's float output holds only finite values.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float odd[] = {nan, inf, -inf, -3.0f, 1e30f, 0.5f};
    WritePicture(dir.path() / "odd.exr", 24, 16, OIIO::TypeDesc::FLOAT, 0,
                 [&](int, int x, int y, float rgb[3]) {
                     for (int c = 0; c < 3; ++c) rgb[c] = odd[(x + 2 * y + c) % 6];
                 });
    const CliResult r = RunCli(Quick({"render", at("odd.exr"), "-o", at("out/odd.exr"), "--depth", "32"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture p = ReadPicture(dir.path() / "out" / "odd.exr");
    ASSERT_EQ(p.imageSpec.width, 24);
    for (float v : p.px) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace pelko::test
