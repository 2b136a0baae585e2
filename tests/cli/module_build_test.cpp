// pelko-crt runs the effect's core in-process for the timeline and the
// control sampling, and the module for renders: a module of another build is
// refused, with a clear message, unless the user asks to go on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cli_test_util.h"
#include "session.h"

namespace pelko::test {
namespace {

std::string ReadBytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// $PELKO_MODULE for the life of the object.
struct ModuleEnv {
    explicit ModuleEnv(const fs::path &p) { setenv("PELKO_MODULE", p.c_str(), 1); }
    ~ModuleEnv() { unsetenv("PELKO_MODULE"); }
};

TEST(ModuleBuild, TheBuiltModuleCarriesThisProgramsId) {
    const std::string id = cli::OwnBuildId();
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(cli::ModuleBuildId(PELKO_MODULE_PATH), id);
    const CliResult r = RunCli({"about"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("build:    " + id + " (module " + id + ")"), std::string::npos) << r.out;
}

TEST(ModuleBuild, AnotherBuildIsRefusedUnlessAllowed) {
    TempDir dir;
    WriteSequence(dir.path() / "seq", "f.", ".png", 0, 7, OIIO::TypeDesc::UINT8, Scenes(4), 32, 24);
    const std::string clip = (dir.path() / "seq" / "f.%04d.png").string();
    const std::string bytes = ReadBytes(PELKO_MODULE_PATH);
    const std::string tag = std::string("PELKO_BUILD_ID=") + cli::OwnBuildId();
    const size_t at = bytes.find(tag);
    ASSERT_NE(at, std::string::npos);

    struct Case {
        const char *name;
        std::string replacement;  // for the tag
        std::string says;         // in the refusal
    };
    const Case cases[] = {
        {"other-build", "PELKO_BUILD_ID=00000000000000ff", "is build 00000000000000ff of the effect"},
        {"no-id", std::string(tag.size(), 'x'), "carries no build id"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string patched = bytes;
        patched.replace(at, tag.size(), c.replacement);
        const fs::path module = dir.path() / (std::string(c.name) + ".so");
        std::ofstream(module, std::ios::binary) << patched;
        // The host reads the property list beside the module.
        fs::copy_file(fs::path(PELKO_MODULE_PATH).replace_extension(".pipl"),
                      fs::path(module).replace_extension(".pipl"));
        const ModuleEnv env(module);

        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"timeline", clip, "-q"}, std::vector<std::string>{"about"}}) {
            const CliResult refused = RunCli(args);
            EXPECT_EQ(refused.status, 1) << args[0];
            EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
            EXPECT_NE(refused.err.find(std::string("this pelko-crt is build ") + cli::OwnBuildId()), std::string::npos)
                << refused.err;
            EXPECT_NE(refused.err.find("--allow-module-mismatch"), std::string::npos) << refused.err;
            EXPECT_TRUE(refused.out.empty()) << refused.out;
        }

        const CliResult allowed = RunCli({"timeline", clip, "-q", "--allow-module-mismatch"});
        EXPECT_EQ(allowed.status, 0) << allowed.err;
        EXPECT_NE(allowed.err.find("warning"), std::string::npos) << allowed.err;
        EXPECT_NE(allowed.out.find("8 frames"), std::string::npos) << allowed.out;
    }
}

TEST(ModuleBuild, HelpNamesTheOption) {
    const CliResult r = RunCli({"--help"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--allow-module-mismatch"), std::string::npos);
}

}  // namespace
}  // namespace pelko::test
