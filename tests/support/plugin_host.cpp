#include "plugin_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace pelko::test {

PluginHost::PluginHost() : PluginHost(Options{}) {}

PluginHost::TmpDirScope::TmpDirScope(const std::filesystem::path &dir) {
    if (const char *t = std::getenv("TMPDIR")) {
        had = true;
        saved = t;
    }
    ::setenv("TMPDIR", dir.c_str(), 1);
}

PluginHost::TmpDirScope::~TmpDirScope() {
    if (had)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

PluginHost::PluginHost(Options options) {
    module_ = host::Module::Load(ModulePath(), {.privateCopy = true});
    host_ = std::make_unique<host::Host>(*module_);
    EXPECT_EQ(host_->registerPlugin(), 0);
    if (options.globalSetup) {
        EXPECT_EQ(host_->globalSetup(), 0);
    }
    if (options.globalSetup && options.paramsSetup) {
        EXPECT_EQ(host_->paramsSetup(), 0);
    }
}

PluginHost::~PluginHost() {
    host_.reset();
    module_.reset();
}

std::vector<std::string> PluginHost::logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath());
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() >= 9 ? line.substr(9) : line);
    return lines;
}

void PluginHost::expectClean() {
    for (const auto &v : host_->takeViolations()) ADD_FAILURE() << "host: " << v;
}

}  // namespace pelko::test
