// The emulated host with the real effect module loaded, set up as a host
// does when the effect is applied, and the user's look written into its
// parameters (preset, controls, keyframes, morph, triggers, project colour).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controls/catalogue.h"
#include "host/host.h"
#include "host/module.h"
#include "media.h"
#include "options.h"
#include "engine/render_plan.h"

namespace pelko::cli {

// Where the effect module is: $PELKO_MODULE (file or folder), beside the
// executable, an installed lib folder, then the build tree.
std::string LocateModule();

// This program's build id (the effect's core is built into it for the
// timeline and control sampling).
const char *OwnBuildId();
// The build id the effect module at path carries, or "" when it has none.
std::string ModuleBuildId(const std::string &path);
// Set by --allow-module-mismatch: a module of another build is used anyway,
// with a warning.
extern bool AllowModuleMismatch;

class Session {
public:
    // Loads, registers, and runs global and parameter setup; throws CliError,
    // also for a module of another build than this program's unless
    // AllowModuleMismatch.
    explicit Session(const std::string &modulePath = LocateModule());
    ~Session();

    host::Host &host() { return *host_; }
    host::Module &module() { return *module_; }
    const std::string &modulePath() const { return path_; }

    // Frame rate as the host's time base (30000/1001: scale 30000, step
    // 1001); frame numbers the user writes start at firstNumber (index 0).
    void setTimeBase(const Rational &rate, int64_t firstNumber);
    double secondsAt(int64_t frameNumber) const;
    int64_t indexOf(int64_t frameNumber) const { return frameNumber - firstNumber_; }

    // Writes the look into the host's parameters, as a user would: the
    // preset through the effect's own preset choice, then the controls.
    void applyLook(const LookOptions &look);

    // The replay window of frame index, from the controls as sampleAt
    // gives them.
    ReplayWindow windowAt(int64_t index);
    // The control values of a frame, sampled and morphed as a render does:
    // the host's parameter values at the frame's time, morphed by the core.
    ParamBlock sampleAt(int64_t index);
    // "Trigger glitch" at frame index.
    bool triggerAt(int64_t index);

private:
    // A host parameter at frame index, as the effect reads it through a
    // checkout: checkboxes and popups as whole numbers.
    double paramAt(int hostIndex, int64_t index) const;
    double controlAt(int row, int64_t index) const;

    std::string path_;
    std::unique_ptr<host::Module> module_;
    std::unique_ptr<host::Host> host_;
    Rational rate_;
    int64_t firstNumber_ = 0;
};

}  // namespace pelko::cli
