/*
 * Opens an effect module together with a host for a test and turns host errors and recorded
 * violations into gtest failures; a separate scope object swaps TMPDIR and puts it back.
 */
#include "plugin_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace pelko::test {

PluginHost::PluginHost() : PluginHost(Options{}) {}

PluginHost::TmpDirScope::TmpDirScope(const std::filesystem::path &dir) {
    if (const char *t = std::getenv("TMPDIR")) {
        had = true;
        // Copied before setenv, which may invalidate the pointer getenv returned.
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
    try {
        host::OpenedEffect effect = host::OpenEffect(
            ModulePath(),
            {.load = {.privateCopy = true}, .config = {}, .globalSetup = options.globalSetup, .paramsSetup = options.paramsSetup});
        module_ = std::move(effect.module);
        host_ = std::move(effect.host);
    } catch (const host::HostError &e) {
        ADD_FAILURE() << e.what();
        // Rethrown because ADD_FAILURE does not stop the test, which would otherwise go on with no
        // module or host.
        throw;
    }
}

PluginHost::~PluginHost() {
    // The host is released while the module is still held; keep this order.
    host_.reset();
    module_.reset();
}

std::vector<std::string> PluginHost::logLines() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath());
    // Cuts a nine-character prefix; shorter lines stay whole, and an unreadable log yields an
    // empty list.
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() >= 9 ? line.substr(9) : line);
    return lines;
}

void PluginHost::expectClean() {
    for (const auto &v : host_->takeViolations()) ADD_FAILURE() << "host: " << v;
}

}  // namespace pelko::test
