// A module loaded through the emulated host, as a host loads it: scanned,
// registered, set up globally. Each instance loads a private copy of the
// module, so its globals (log budget, plug-in id, layout) start fresh, and
// points the log at a temporary folder of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "support.h"

namespace pelko::test {

class PluginHost {
public:
    struct Options {
        bool globalSetup = true;
        bool paramsSetup = true;
    };
    PluginHost();
    explicit PluginHost(Options options);
    ~PluginHost();

    host::Module &module() { return *module_; }
    host::Host &host() { return *host_; }
    const std::filesystem::path &logDir() const { return logDir_.path(); }
    std::filesystem::path logPath() const { return logDir_.path() / "PelkoCRT.log"; }
    // The log's lines without their time stamps.
    std::vector<std::string> logLines() const;
    // Fails the current test when the host saw a leak or a wrong give-back.
    void expectClean();

private:
    // Points TMPDIR at the log folder for the object's life, also when the
    // constructor fails half way.
    struct TmpDirScope {
        explicit TmpDirScope(const std::filesystem::path &dir);
        ~TmpDirScope();
        std::string saved;
        bool had = false;
    };
    TempDir logDir_;
    TmpDirScope tmpScope_{logDir_.path()};
    std::unique_ptr<host::Module> module_;
    std::unique_ptr<host::Host> host_;
};

}  // namespace pelko::test
