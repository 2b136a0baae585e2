// pelko-crt render and demo on small generated clips of every input kind.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "cli_test_util.h"

namespace pelko::test {
namespace {

// Names in the directory that end in the suffix, in the order Listing gives them. The size test
// comes first because the sizes are unsigned: for a name shorter than the suffix the subtraction
// would wrap round. "o.0014.png" with ".png" compares from position 10 - 4 = 6.
std::vector<std::string> Frames(const fs::path &dir, const std::string &suffix) {
    std::vector<std::string> names;
    for (const std::string &n : Listing(dir))
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) names.push_back(n);
    return names;
}

// Each row of the table builds an input, runs the command on it and states which files must appear
// and with which sample type. Unless a row passes --depth, that type follows from the input.
TEST(CliRender, EveryInputKindAtItsOwnDepth) {
    struct Case {
        const char *what;
        std::function<std::string(const fs::path &)> make;  // makes the input, returns its argument
        std::vector<std::string> options;
        std::string output;  // inside out/
        std::vector<std::string> expectFiles;
        OIIO::TypeDesc expectType;
    };
    // The lambdas below capture this by reference, so it has to be declared before the table and
    // outlive it.
    const Colour bars = Scenes(4);
    const std::vector<Case> cases = {
        {"8-bit H.264 video",
         [](const fs::path &d) {
             // The generated pattern has no end of its own; -frames:v 4 stops it, which gives
             // outputs 0000 to 0003. Video frames are numbered from 0.
             MakeVideo(d / "in.mp4", "testsrc2=size=48x32:rate=25", {"-frames:v", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
             return (d / "in.mp4").string();
         },
         {},
         "o.%04d.tif",
         {"o.0000.tif", "o.0001.tif", "o.0002.tif", "o.0003.tif"},
         OIIO::TypeDesc::UINT8},
        {"10-bit FFV1 video",
         [](const fs::path &d) {
             // Ten bits do not fit an 8-bit sample, so the TIFF is expected with 16-bit ones. FFV1
             // is lossless and keeps the 10-bit format.
             MakeVideo(d / "in.mkv", "testsrc2=size=48x32:rate=25", {"-frames:v", "3", "-c:v", "ffv1", "-pix_fmt", "yuv444p10le"});
             return (d / "in.mkv").string();
         },
         {},
         "o.%04d.tif",
         {"o.0000.tif", "o.0001.tif", "o.0002.tif"},
         OIIO::TypeDesc::UINT16},
        {"float EXR sequence from 1001",
         [&](const fs::path &d) {
             // Output files keep the numbers of the source: 1001 to 1003, not 0 to 2.
             WriteSequence(d / "plates", "p.", ".exr", 1001, 1003, OIIO::TypeDesc::FLOAT, bars);
             return (d / "plates" / "p.####.exr").string();
         },
         {},
         "o.%04d.exr",
         {"o.1001.exr", "o.1002.exr", "o.1003.exr"},
         OIIO::TypeDesc::FLOAT},
        {"half EXR sequence, a range of it",
         [&](const fs::path &d) {
             // A range is given in the sequence's own numbers: 3-4 yields files 0003 and 0004,
             // where positions counted from 0 would yield 0004 and 0005. Half input is written as
             // full float.
             WriteSequence(d / "plates", "h_", ".exr", 1, 6, OIIO::TypeDesc::HALF, bars);
             return (d / "plates" / "h_%04d.exr").string();
         },
         {"--frames", "3-4"},
         "o_####.exr",
         {"o_0003.exr", "o_0004.exr"},
         OIIO::TypeDesc::FLOAT},
        {"16-bit PNG sequence",
         [&](const fs::path &d) {
             WriteSequence(d / "plates", "s.", ".png", 0, 2, OIIO::TypeDesc::UINT16, bars);
             return (d / "plates" / "s.%04d.png").string();
         },
         {},
         "o.%04d.png",
         {"o.0000.png", "o.0001.png", "o.0002.png"},
         OIIO::TypeDesc::UINT16},
        {"16-bit DPX still",
         [&](const fs::path &d) {
             // A still without --frames gives one picture, so the output name needs no number
             // pattern.
             WritePicture(d / "still.dpx", 48, 32, OIIO::TypeDesc::UINT16, 0, bars);
             return (d / "still.dpx").string();
         },
         {},
         "o.dpx",
         {"o.dpx"},
         OIIO::TypeDesc::UINT16},
        {"8-bit JPEG still over three frames, rendered at 32-bit",
         [&](const fs::path &d) {
             // A still has no length, so --frames 0-2 decides that three pictures come out, and
             // --depth 32 overrides the 8 bits of the JPEG.
             WritePicture(d / "still.jpg", 48, 32, OIIO::TypeDesc::UINT8, 0, bars);
             return (d / "still.jpg").string();
         },
         {"--frames", "0-2", "--depth", "32"},
         "o.%04d.exr",
         {"o.0000.exr", "o.0001.exr", "o.0002.exr"},
         OIIO::TypeDesc::FLOAT},
        {"8-bit PNG still to 8-bit PNG",
         [&](const fs::path &d) {
             WritePicture(d / "still.png", 48, 32, OIIO::TypeDesc::UINT8, 0, bars);
             return (d / "still.png").string();
         },
         {},
         "o.png",
         {"o.png"},
         OIIO::TypeDesc::UINT8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so files left by an earlier one cannot satisfy the
        // listing below.
        TempDir dir;
        const std::string input = c.make(dir.path());
        // The output goes into a subdirectory of its own, which keeps the input out of the
        // listing. The test does not create that directory itself.
        std::vector<std::string> args = {"render", input, "-o", (dir.path() / "out" / c.output).string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliResult r = RunCli(Quick(args));
        // A failed run ends the whole test here, as the checks below would only report missing
        // files.
        ASSERT_EQ(r.status, 0) << r.err;
        // The full listing is compared, so an extra file left behind in out/ fails as surely as a
        // missing one.
        EXPECT_EQ(Listing(dir.path() / "out"), c.expectFiles);
        for (const std::string &name : c.expectFiles) {
            const Picture p = ReadPicture(dir.path() / "out" / name);
            EXPECT_EQ(p.imageSpec.format, c.expectType) << name;
            EXPECT_EQ(p.imageSpec.width, 48) << name;
            EXPECT_EQ(p.imageSpec.height, 32) << name;
            // Rendered, not blank: the tube shows the bars.
            double sum = 0;
            // The mean runs over every sample of every channel. With three channels that is 48 x
            // 32 x 3 = 4608 samples, whose sum has to exceed 92.16; an all-black picture gives 0.
            for (float v : p.px) sum += v;
            EXPECT_GT(sum / static_cast<double>(p.px.size()), 0.02) << name;
        }
    }
}

// A render farm splits a shot into chunks: each chunk's frames are the same
// bits as the same frames of a full render, whatever the frames in flight.
TEST(CliRender, ChunksAreIdenticalToTheFullRender) {
    TempDir dir;
    WriteSequence(dir.path() / "in", "f.", ".png", 0, 23, OIIO::TypeDesc::UINT8, Scenes(9), 40, 30);
    const std::string in = (dir.path() / "in" / "f.%04d.png").string();
    // Trigger 15 falls inside the chunk 14-19 but before the chunk 22-23, which therefore starts
    // after an event that is not among its own frames.
    const std::vector<std::string> look = {"--trigger", "15", "--set", "gRate=1"};
    // ASSERT needs a function returning void, and on failure it leaves this lambda only, not the
    // test.
    auto render = [&](const std::string &out, std::vector<std::string> extra) {
        std::vector<std::string> a = {"render", in, "-o", (dir.path() / out / "o.%04d.png").string(), "-q"};
        a.insert(a.end(), look.begin(), look.end());
        a.insert(a.end(), extra.begin(), extra.end());
        const CliResult r = RunCli(a);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    // The reference runs one job and the chunks run three and two, so the comparison covers both
    // the split and the number of jobs.
    render("full", {"--jobs", "1"});
    render("chunk", {"--frames", "14-19", "--jobs", "3"});
    render("late", {"--frames", "22-23", "--jobs", "2"});
    const auto chunk = Frames(dir.path() / "chunk", ".png");
    // 14 to 19 inclusive is six frames. The check has to stop the test: front() on an empty vector
    // is undefined, and an empty list would leave the loop below with nothing to compare for this
    // chunk.
    ASSERT_EQ(chunk.size(), 6u);
    EXPECT_EQ(chunk.front(), "o.0014.png");
    for (const auto &part : {"chunk", "late"})
        for (const std::string &name : Frames(dir.path() / part, ".png")) {
            // Output names carry the source's frame numbers, so the same name in both directories
            // is the same frame. The pixels must be equal, with no tolerance.
            const Picture a = ReadPicture(dir.path() / "full" / name), b = ReadPicture(dir.path() / part / name);
            EXPECT_EQ(a.px, b.px) << part << " " << name;
        }
}

TEST(CliRender, VideoKeepsRateColourTagsAndAudio) {
    TempDir dir;
    // A .mov can hold AAC and PCM side by side, so one input serves both halves of the test.
    const fs::path in = dir.path() / "in.mov";
    // 30000/1001 with BT.709 tags, an AAC track, and an uncompressed one.
    Tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30000/1001",
          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-frames:v", "6", "-t", "0.2", "-map", "0:v",
          "-map", "1:a", "-map", "1:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
          "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv", "-c:a:0", "aac", "-c:a:1",
          "pcm_s16le", in.string()});
    // Checks the input before the command is judged on it. The sixth frame starts at 5 x
    // 1001/30000 = 0.167 s, inside the -t 0.2 that ends the sine track.
    ASSERT_EQ(CountVideoFrames(in), 6);

    const fs::path mp4 = dir.path() / "o.mp4";
    CliResult r = RunCli(Quick({"render", in.string(), "-o", mp4.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto v = Probe(mp4, "v:0", "r_frame_rate,color_space,color_range,color_transfer,color_primaries,width,height");
    // Compared as a fraction, so a rate rounded to 29.97 on the way would show.
    EXPECT_EQ(v["r_frame_rate"], "30000/1001");
    EXPECT_EQ(v["color_space"], "bt709");
    EXPECT_EQ(v["color_range"], "tv");
    EXPECT_EQ(v["color_transfer"], "bt709");
    EXPECT_EQ(v["color_primaries"], "bt709");
    EXPECT_EQ(CountVideoFrames(mp4), 6);
    EXPECT_EQ(Probe(mp4, "a:0", "codec_name")["codec_name"], "aac");

    // A container that cannot hold the track says so and leaves it out.
    const fs::path pcmIn = dir.path() / "pcm.mov";
    // Stream numbers count from 0, so 0:a:1 is the second audio track, the PCM one. With -c copy
    // nothing is encoded again, and the new file has PCM as its only sound.
    Tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in.string(), "-map", "0:v", "-map", "0:a:1", "-c", "copy",
          pcmIn.string()});
    const fs::path noAudio = dir.path() / "n.mp4";
    r = RunCli(Quick({"render", pcmIn.string(), "-o", noAudio.string()}));
    // Leaving the track out is reported but is not a failure: the exit status stays 0.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("audio track (pcm_s16le) was not copied"), std::string::npos) << r.err;
    // The selector "a" covers all audio streams, so an empty answer means the file has none.
    EXPECT_TRUE(Probe(noAudio, "a", "codec_name").empty());
    const fs::path mov = dir.path() / "o.mov";
    // The same input into .mov keeps its track, which shows that the output container decided the
    // case above.
    r = RunCli(Quick({"render", pcmIn.string(), "-o", mov.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe(mov, "a:0", "codec_name")["codec_name"], "pcm_s16le");
    EXPECT_EQ(Probe(mov, "v:0", "codec_name,profile")["profile"], "4444");
}

TEST(CliRender, DownsampledPreviewsAtOddSizes) {
    TempDir dir;
    WritePicture(dir.path() / "still.png", 65, 49, OIIO::TypeDesc::UINT8, 0, Scenes());
    const std::string in = (dir.path() / "still.png").string();
    CliResult r = RunCli(Quick({"render", in, "-o", (dir.path() / "half.png").string(), "--downsample", "2"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture p = ReadPicture(dir.path() / "half.png");
    // Odd sizes are halved upwards: 65 / 2 = 32.5 gives 33 and 49 / 2 = 24.5 gives 25.
    EXPECT_EQ(p.imageSpec.width, 33);
    EXPECT_EQ(p.imageSpec.height, 25);
    // 4:2:0 video needs even sizes: the odd preview is padded, not refused.
    // A still's rate is the one asked for, exactly.
    const fs::path mp4 = dir.path() / "q.mp4";
    r = RunCli(Quick({"render", in, "-o", mp4.string(), "--downsample", "4", "--frames", "0-1", "--fps", "23.976"}));
    ASSERT_EQ(r.status, 0) << r.err;
    auto v = Probe(mp4, "v:0", "width,height,r_frame_rate");
    // Two steps: a quarter of 65 x 49, rounded up, is 17 x 13, and padding to even sizes makes
    // that 18 x 14.
    EXPECT_EQ(v["width"], "18");
    EXPECT_EQ(v["height"], "14");
    // The decimal 23.976 stands for the exact fraction, and that is what the file has to carry.
    EXPECT_EQ(v["r_frame_rate"], "24000/1001");
}

TEST(CliRender, DemoWritesItsClipAndContactSheet) {
    TempDir dir;
    const fs::path out = dir.path() / "demo.mkv", sheet = dir.path() / "sheet.png";
    // The demo draws its own clip, so there is no input argument. Both ends of 48-51 count, which
    // makes the four frames expected below.
    const CliResult r = RunCli({"demo", "-o", out.string(), "--contact-sheet", sheet.string(), "--frames", "48-51",
                                "--downsample", "4", "--set", "lines=90", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountVideoFrames(out), 4);
    auto v = Probe(out, "v:0", "width,height,r_frame_rate");
    // A quarter of the demo's size in each direction, so the full clip is 1280 x 720.
    EXPECT_EQ(v["width"], "320");
    EXPECT_EQ(v["height"], "180");
    EXPECT_EQ(v["r_frame_rate"], "25/1");
    const Picture s = ReadPicture(sheet);
    // Only a lower bound, 640 pixels for the four frames, so the exact layout of the sheet can
    // change without breaking this test.
    EXPECT_GT(s.imageSpec.width, 4 * 160);
    EXPECT_EQ(s.imageSpec.nchannels, 3);
}

TEST(CliRender, ProgressAsPlainLinesWhenNotATerminal) {
    TempDir dir;
    WritePicture(dir.path() / "still.png", 32, 24, OIIO::TypeDesc::UINT8, 0, Scenes());
    // Runs without -q, since the progress text on the error stream is what the test reads.
    const CliResult r = RunCli({"render", (dir.path() / "still.png").string(), "-o",
                                (dir.path() / "o.%02d.png").string(), "--frames", "0-2", "--set", "lines=90"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 0-2 is three frames, and the last progress line has to reach the full count.
    EXPECT_NE(r.err.find("3/3 frames"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" fps"), std::string::npos) << r.err;
    // A carriage return is how a terminal bar redraws itself in place; in a log it would run the
    // updates together.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a bar drawn into a log";
    EXPECT_NE(r.err.find("wrote "), std::string::npos) << r.err;
}

TEST(CliCommands, ParamsPresetsAndAbout) {
    CliResult r = RunCli({"params"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("80 host parameters"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"Project colour\""), std::string::npos);
    // The run of spaces is part of the match, so a change in the column width of the table breaks
    // this line too.
    EXPECT_NE(r.out.find("gLen       \"Length (frames)\""), std::string::npos) << r.out;

    r = RunCli({"presets"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("16 Camera roll"), std::string::npos);
    r = RunCli({"presets", "Tape"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("* smear"), std::string::npos) << r.out;  // 0.7 in "13 Tape", 0 by default

    r = RunCli({"about"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("A CRT television filmed by a camera: signal, tube, glitches."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);

    // Two frames at a small size keep the benchmark short; the same size and count must come back
    // in its report.
    r = RunCli({"bench", "--frames", "10-11", "--size", "320x180", "--set", "lines=90"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("at 320x180, 8-bit"), std::string::npos) << r.out;
    // The line start is spelled out as (^|\n) because ^ alone need not match after a line break
    // inside the text. Times vary from run to run, so only their form is checked, with one
    // decimal.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"((^|\n)median [0-9]+\.[0-9] ms\n)"))) << r.out;
    EXPECT_NE(r.out.find("over 2 frames"), std::string::npos) << r.out;
    // The stages are reported: a module without the stage clock would leave them at 0.
    std::smatch stages;
    // The two groups capture raster and tube. They point into r.out, so they have to be read
    // before r is assigned again. A minus sign is allowed for the replay and host figures alone.
    ASSERT_TRUE(std::regex_search(r.out, stages, std::regex(R"(stages \(median ms\): replay and thumbnails -?[0-9.]+, raster ([0-9.]+), glow [0-9.]+, tube ([0-9.]+), host -?[0-9.]+)")))
        << r.out;
    // The sum is tested rather than each stage, so one that is printed as 0.0 passes while the
    // other is above zero.
    EXPECT_GT(std::stod(stages[1].str()) + std::stod(stages[2].str()), 0.0) << r.out;
    // At a reduced resolution a checkout costs a box filter; none of it may
    // come out of a stage that did not make it.
    r = RunCli({"bench", "--frames", "10-11", "--size", "320x180", "--set", "lines=90", "--downsample", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The reported size is the reduced one, 320 / 2 by 180 / 2.
    EXPECT_NE(r.out.find("at 160x90, 8-bit"), std::string::npos) << r.out;
    // Unlike the pattern above, this one has no place for a minus sign, so a negative replay or
    // host time fails.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(replay and thumbnails [0-9.]+, raster [0-9.]+, glow [0-9.]+, tube [0-9.]+, host [0-9.]+)")))
        << r.out;
    // Status 2 marks a command line that was refused: here a size without its height, then an
    // output that bench does not take.
    EXPECT_EQ(RunCli({"bench", "--size", "640"}).status, 2);
    EXPECT_EQ(RunCli({"bench", "-o", "x.mp4"}).status, 2);

    r = RunCli({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("pelko-crt render INPUT -o OUTPUT"), std::string::npos);
    // Asking for help succeeds with status 0, while giving no command at all counts as a usage
    // error.
    EXPECT_EQ(RunCli({}).status, 2);
}

}  // namespace
}  // namespace pelko::test
