// pelko-crt farm on a real one-node Slurm cluster started for the test: a
// clip with cuts, audio and colour tags farmed out in three chunks comes back
// as the same frames a whole render writes; a chunk lost on the cluster is
// reported, blocks the join and is resubmitted alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cli_test_util.h"
#include "farm.h"
#include "slurm_cluster.h"

namespace pelko::test {
namespace {

std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Decoded frames (or audio packets) of one stream, as ffmpeg's per-frame
// checksums.
std::string FrameSums(const fs::path &path, const std::string &stream) {
    std::string sums = Tool({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-map", "0:" + stream, "-f",
                             "framemd5", "-"});
    // Drop the header, which names the file.
    std::string kept;
    std::istringstream in(sums);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') kept += line + "\n";
    return kept;
}

ino_t Inode(const fs::path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

cli::FarmManifest Manifest(const fs::path &farm) {
    return cli::ParseManifest(ReadFile(farm / "farm.json"), (farm / "farm.json").string());
}

TEST(CliFarmSlurm, ChunksJoinToTheWholeRenderAndAFailedChunkIsResubmittedAlone) {
    TempDir dir;
    SlurmCluster slurm(dir.path() / "slurm");
    ASSERT_TRUE(slurm.problem().empty()) << "cannot start Slurm for the farm test: " << slurm.problem();

    // Three scenes (two hard cuts), BT.601 tags and an AAC track.
    const fs::path in = dir.path() / "in.mp4";
    Tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1",
          "-f", "lavfi", "-i", "smptebars=size=64x48:rate=25:duration=0.8", "-f", "lavfi", "-i",
          "mandelbrot=size=64x48:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-filter_complex",
          "[0:v][1:v][2:v]concat=n=3:v=1:a=0,trim=end_frame=48[v]", "-map", "[v]", "-map", "3:a", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", "-colorspace", "bt470bg", "-color_primaries", "bt470bg", "-color_trc", "smpte170m",
          "-color_range", "tv", "-c:a", "aac", "-shortest", in.string()});
    const std::vector<std::string> look = Quick({"--trigger", "30"});
    auto withLook = [&](std::vector<std::string> a) {
        a.insert(a.end(), look.begin(), look.end());
        return a;
    };

    // 1. Three chunks, joined by the dependent join job.
    {
        ASSERT_EQ(RunCli(withLook({"render", in.string(), "-o", (dir.path() / "whole.mp4").string()})).status, 0);
        const fs::path out = dir.path() / "farm out" / "joined.mp4";
        const CliResult r = RunCli(withLook({"farm", "submit", in.string(), "-o", out.string(), "--chunks", "3"}));
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(slurm.waitForIdle(std::chrono::seconds(180))) << slurm.logs();
        const fs::path farm = dir.path() / "farm out" / "joined.mp4.farm";
        ASSERT_TRUE(fs::exists(out)) << ReadFile(farm / "logs" / ("join-job" + Manifest(farm).submissions.back().joinJob + ".out"));

        const CliResult status = RunCli({"farm", "status", out.string()});
        EXPECT_EQ(status.status, 0) << status.err;
        EXPECT_NE(status.out.find("3 of 3 chunks done"), std::string::npos) << status.out;
        EXPECT_NE(status.out.find("COMPLETED"), std::string::npos) << status.out;

        const auto chunks = Manifest(farm).chunks;
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0], (cli::FrameSpan{0, 15}));
        EXPECT_EQ(chunks[2], (cli::FrameSpan{32, 47}));
        EXPECT_EQ(CountVideoFrames(out), 48);
        EXPECT_EQ(FrameSums(out, "v:0"), FrameSums(dir.path() / "whole.mp4", "v:0"));
        EXPECT_EQ(FrameSums(out, "a:0"), FrameSums(dir.path() / "whole.mp4", "a:0"));
        const auto v = Probe(out, "v:0", "r_frame_rate,color_space,color_range,color_transfer,color_primaries");
        EXPECT_EQ(v.at("r_frame_rate"), "25/1");
        EXPECT_EQ(v.at("color_space"), "bt470bg");
        EXPECT_EQ(v.at("color_range"), "tv");
        EXPECT_EQ(v.at("color_transfer"), "smpte170m");
        EXPECT_EQ(v.at("color_primaries"), "bt470bg");
        EXPECT_EQ(Probe(out, "a:0", "codec_name").at("codec_name"), "aac");
    }

    // 2. A chunk cancelled on the cluster (float renders, EXR chunks, ProRes
    // output). Everything is submitted held so that the cancel cannot race
    // the render.
    {
        const fs::path out = dir.path() / "held.mov";
        const fs::path farm = dir.path() / "held.mov.farm";
        const CliResult r = RunCli(withLook({"farm", "submit", in.string(), "-o", out.string(), "--chunks", "3",
                                             "--depth", "32", "--sbatch", "--hold"}));
        ASSERT_EQ(r.status, 0) << r.err;
        const cli::FarmManifest first = Manifest(farm);
        ASSERT_EQ(first.submissions.size(), 1u);
        EXPECT_EQ(first.intermediate, "f.%08d.exr");
        const std::string job = first.submissions[0].arrayJob;
        ASSERT_EQ(cli::Run({"scancel", job + "_1"}).status, 0);
        ASSERT_EQ(cli::Run({"scontrol", "release", job, first.submissions[0].joinJob}).status, 0);
        ASSERT_TRUE(slurm.waitForIdle(std::chrono::seconds(180))) << slurm.logs();
        EXPECT_TRUE(fs::is_directory(farm / "chunks" / "0"));
        EXPECT_FALSE(fs::exists(farm / "chunks" / "1"));
        EXPECT_FALSE(fs::exists(out)) << "the join ran without chunk 1";

        CliResult status = RunCli({"farm", "status", farm.string()});
        EXPECT_EQ(status.status, 0) << status.err;
        EXPECT_NE(status.out.find("2 of 3 chunks done, 1 failed"), std::string::npos) << status.out;
        // From the scheduler: the task was dropped, and the join with it.
        EXPECT_NE(status.out.find("job " + job + "_1 never ran"), std::string::npos) << status.out;
        EXPECT_NE(status.out.find("CANCELLED (DependencyNeverSatisfied)"), std::string::npos) << status.out;
        EXPECT_NE(status.out.find("pelko-crt farm retry"), std::string::npos) << status.out;

        const CliResult join = RunCli({"farm", "join", farm.string()});
        EXPECT_EQ(join.status, 1);
        EXPECT_NE(join.err.find("chunk 1 (frames 16-31) has not been rendered"), std::string::npos) << join.err;
        EXPECT_NE(join.err.find("nothing was written"), std::string::npos) << join.err;
        EXPECT_FALSE(fs::exists(out));

        // The retry submits chunk 1 alone (held, as every submission of this
        // farm) and a join; the finished chunks are not touched.
        const ino_t kept0 = Inode(farm / "chunks" / "0"), kept2 = Inode(farm / "chunks" / "2");
        const CliResult retry = RunCli({"farm", "retry", farm.string()});
        ASSERT_EQ(retry.status, 0) << retry.err;
        const cli::FarmManifest second = Manifest(farm);
        ASSERT_EQ(second.submissions.size(), 2u);
        EXPECT_EQ(second.submissions[1].chunks, std::vector<int>{1});
        ASSERT_EQ(cli::Run({"scontrol", "release", second.submissions[1].arrayJob, second.submissions[1].joinJob}).status, 0);
        ASSERT_TRUE(slurm.waitForIdle(std::chrono::seconds(180))) << slurm.logs();
        EXPECT_EQ(Inode(farm / "chunks" / "0"), kept0);
        EXPECT_EQ(Inode(farm / "chunks" / "2"), kept2);
        ASSERT_TRUE(fs::exists(out)) << ReadFile(farm / "logs" / ("join-job" + second.submissions[1].joinJob + ".out"));

        ASSERT_EQ(RunCli(withLook({"render", in.string(), "-o", (dir.path() / "whole.mov").string(), "--depth", "32"})).status, 0);
        EXPECT_EQ(FrameSums(out, "v:0"), FrameSums(dir.path() / "whole.mov", "v:0"));
        EXPECT_EQ(FrameSums(out, "a:0"), FrameSums(dir.path() / "whole.mov", "a:0"));
        status = RunCli({"farm", "status", farm.string()});
        EXPECT_NE(status.out.find("3 of 3 chunks done"), std::string::npos) << status.out;
    }
}

}  // namespace
}  // namespace pelko::test
