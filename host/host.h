// The emulated host core: builds in_data and out_data, serves the utility,
// interaction and suite callbacks, keeps the parameter store, and checks
// after every command that the effect gave back everything it took.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AE_EffectCB.h"
#include "AE_EffectSuites.h"
#include "AE_GeneralPlug.h"
#include "faults.h"
#include "module.h"
#include "params.h"

namespace pelko::host {

class Host;

// What the effect took during one command and has not given back yet.
struct Ledger {
    std::map<std::string, int> suites;  // "name v" -> acquires minus releases
    std::map<const PF_ParamDef *, int> params;
    std::map<A_long, int> layers;  // checkout id -> pixel checkouts not checked in
    int profiles = 0;              // colour profiles not disposed
    std::vector<std::string> errors;  // wrong give-backs seen during the command
};

// Worlds the host has handed out, process-wide: the pixel format the world
// suite reports for each, and the bytes per pixel the host really laid its
// rows out with (the two differ when a test makes the host report a format
// the effect does not take).
void RegisterWorld(const PF_EffectWorld *world, PF_PixelFormat reported, int bytesPerPixel);
void ForgetWorld(const PF_EffectWorld *world);
bool FindWorld(const PF_EffectWorld *world, PF_PixelFormat *reported, int *bytesPerPixel);

// The effect reference of one command: every callback that takes
// effect_ref finds its host and its command through it.
struct CommandContext {
    Host *host = nullptr;
    PF_Cmd cmd = 0;
    A_long time = 0;
    A_long step = 1;
    A_u_long scale = 1;
    void *render = nullptr;  // render-protocol state of a smart command
    std::mutex mutex;
    Ledger ledger;
};

// Suite function tables by name and version; a removed suite is missing.
class SuiteRegistry {
public:
    void add(const std::string &name, int32_t version, const void *table);
    void remove(const std::string &name);
    const void *find(const std::string &name, int32_t version) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int32_t>, const void *> tables_;
};

struct HostConfig {
    A_u_long timeScale = 25;  // time units per second
    A_long timeStep = 1;      // one frame in time units
    std::string name = "Pelko Host";
};

class Host {
public:
    explicit Host(Module &module, HostConfig config = {});
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    Module &module() { return module_; }
    Faults &faults() { return faults_; }
    ParamStore &params() { return params_; }
    SuiteRegistry &suites() { return suites_; }
    SPBasicSuite *basicSuite();
    const HostConfig &config() const { return config_; }
    void setTimeBase(A_u_long scale, A_long step);
    double seconds(A_long time, A_u_long scale) const { return static_cast<double>(time) / scale; }

    // The scan, then the commands a host sends at load and when an effect is applied.
    PF_Err registerPlugin();
    PF_Err about(std::string *text);
    PF_Err globalSetup(PF_OutData *answered = nullptr);
    PF_Err paramsSetup();
    // The user changed parameter index at a time: the host sends the
    // command with the current values, then applies values flagged as changed.
    PF_Err userChangedParam(PF_ParamIndex index, A_long time);

    // Sends any command with a fresh in_data/out_data. Used by the above and
    // by the render protocol; `prepare` may adjust in_data before the call.
    PF_Err send(PF_Cmd cmd, A_long time, PF_ParamDef **params, PF_LayerDef *output, void *extra,
                PF_OutData *outData = nullptr, void *render = nullptr,
                const std::function<void(PF_InData &)> &prepare = {});

    // Runs fn inside a command context with in_data filled as send fills it,
    // without calling the module: for the effect's code linked straight into
    // a test or tool. Checkouts go through the ledger and are checked after,
    // as for a command; the render protocol's afterCommand hook is not run.
    PF_Err withInData(A_long time, const std::function<PF_Err(PF_InData &)> &fn, PF_Cmd cmd = PF_Cmd_SMART_RENDER);

    A_long numParams() const { return numParams_; }

    // Wrong give-backs and leaks found after commands, cleared by the call.
    std::vector<std::string> takeViolations();
    void addViolation(const std::string &text);

    // A pending cancel makes abort answer PF_Interrupt_CANCEL.
    void requestCancel(bool on = true) { cancel_ = on; }
    bool cancelRequested() const { return cancel_; }

    // The AEGP id this host hands out at registration, and the ids effects
    // later presented to it.
    AEGP_PluginID aegpId() const { return 42; }
    void noteAegpId(AEGP_PluginID id) { lastAegpId_ = id; }
    AEGP_PluginID lastAegpIdSeen() const { return lastAegpId_; }

    // Messages the effect asked the host to show (DISPLAY_ERROR_MESSAGE).
    void showMessage(const std::string &text);
    std::vector<std::string> takeMessages();

    // Hook for the render protocol to check its own give-backs after a command.
    std::function<void(CommandContext &)> afterCommand;
    // Called with every command's in_data and extra right before the module
    // gets them: lets a stress harness hand the effect what a careless host
    // might (a zero time scale, odd downsampling, its own callback tables).
    std::function<void(PF_Cmd, PF_InData &, void *extra)> beforeSend;

    // The command context of the calling thread, null outside a command.
    static CommandContext *Current();
    static CommandContext *FromRef(PF_ProgPtr ref) { return reinterpret_cast<CommandContext *>(ref); }

private:
    void check(CommandContext &ctx);

    Module &module_;
    HostConfig config_;
    Faults faults_;
    ParamStore params_;
    SuiteRegistry suites_;
    A_long numParams_ = 0;
    std::atomic<bool> cancel_{false};
    std::atomic<AEGP_PluginID> lastAegpId_{-1};
    std::vector<std::string> messages_;
    std::mutex violationsMutex_;
    std::vector<std::string> violations_;
};

// A step of opening an effect that the effect answered with an error:
// "the effect refused <step> (error <err>)".
struct EffectRefused : HostError {
    EffectRefused(const std::string &step, PF_Err err);
    PF_Err err;
};

struct OpenOptions {
    LoadOptions load;
    HostConfig config;
    bool globalSetup = true;
    bool paramsSetup = true;  // only after global setup
};

struct OpenedEffect {
    std::unique_ptr<Module> module;
    std::unique_ptr<Host> host;  // refers to *module: destroyed first
    PF_OutData globalSetup{};    // what global setup answered (version, flags)
};

// An effect as a host opens it: the module loaded, a host made for it, then
// registration, global setup and parameter setup, in that order. Throws
// HostError when the module cannot be loaded, EffectRefused when a step fails.
OpenedEffect OpenEffect(const std::string &modulePath, const OpenOptions &options = {});

}  // namespace pelko::host
