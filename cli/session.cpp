/*
 * Finds and opens the effect module, and answers what its controls are at a given frame. A Session
 * checks the module's build id before loading it, then needs setTimeBase before a look is applied
 * or a control is read, because keys and reads both turn frames into seconds through the same
 * rate. applyLook writes values and keys into the host's parameter store; paramAt reads them back,
 * and controlAt mixes in the morph for the sampled controls and the replay window.
 */
#include "session.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fstream>
#include <iostream>
#include <iterator>

#include "build_id.h"
#include "controls/catalogue.h"
#include "controls/params_host.h"
#include "error.h"

#ifndef PELKO_MODULE_DIR
#define PELKO_MODULE_DIR ""
#endif

namespace fs = std::filesystem;

namespace pelko::cli {

std::string LocateModule() {
    std::error_code ec;
    // An empty variable counts as unset. A set one is final: if its module is missing this throws
    // instead of quietly trying the other places.
    if (const char *env = std::getenv("PELKO_MODULE"); env && *env) {
        const std::string path = host::FindModule(env);
        if (!fs::exists(path, ec))
            throw CliError("PELKO_MODULE names " + std::string(env) + ", but there is no effect module " + path);
        return path;
    }
    std::vector<fs::path> candidates;
    // The link points to the running binary, whatever the working directory: /opt/x/bin/tool looks
    // for /opt/x/bin/PelkoCRT.so, then /opt/x/lib/pelko-crt/PelkoCRT.so.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        candidates.push_back(self.parent_path() / "PelkoCRT.so");
        candidates.push_back(self.parent_path().parent_path() / "lib" / "pelko-crt" / "PelkoCRT.so");
    }
    if (*PELKO_MODULE_DIR) candidates.push_back(fs::path(PELKO_MODULE_DIR) / "PelkoCRT.so");
    for (const fs::path &c : candidates)
        if (fs::exists(c, ec)) return c.string();
    std::string tried;
    for (const fs::path &c : candidates) tried += "\n  " + c.string();
    throw CliError("cannot find the effect module PelkoCRT.so; looked in:" + tried +
                   "\nbuild it (make build) or point PELKO_MODULE at it");
}

// The Session constructor reads this, so it must be set before a Session is made.
bool AllowModuleMismatch = false;

const char *OwnBuildId() { return PELKO_BUILD_ID; }

// Searches the file's raw bytes, so the id is known without loading the module and running its
// code. An unreadable file, a missing tag, an id cut short or a character that is not hexadecimal
// gives an empty string.
std::string ModuleBuildId(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::string tag = "PELKO_BUILD_ID=";
    const size_t at = bytes.find(tag);
    if (at == std::string::npos) return "";
    const size_t from = at + tag.size(), len = std::string(PELKO_BUILD_ID).size();
    if (bytes.size() < from + len) return "";
    const std::string id = bytes.substr(from, len);
    for (char c : id)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    return id;
}

Session::Session(const std::string &modulePath) : path_(modulePath) {
    // The timeline and the control sampling run this program's own core; a
    // module built from other sources would render something else.
    const std::string moduleId = ModuleBuildId(modulePath);
    // Compared before OpenEffect, so a module refused here is not loaded; an empty id counts as a
    // mismatch too.
    if (moduleId != OwnBuildId()) {
        const std::string what = modulePath +
                                 (moduleId.empty() ? " carries no build id" : " is build " + moduleId + " of the effect") +
                                 ", this pelko-crt is build " + OwnBuildId();
        if (!AllowModuleMismatch)
            throw CliError(what + "; timelines and renders would disagree. Use the module built with this pelko-crt "
                                  "(or point PELKO_MODULE at it), or add --allow-module-mismatch to go on");
        std::cerr << "pelko-crt: warning: " << what << "; going on as asked (--allow-module-mismatch)\n";
    }
    try {
        host::OpenedEffect effect = host::OpenEffect(modulePath);
        module_ = std::move(effect.module);
        host_ = std::move(effect.host);
    } catch (const host::EffectRefused &e) {
        throw CliError(e.what());
    } catch (const host::HostError &e) {
        throw CliError(std::string("cannot load the effect: ") + e.what());
    }
}

Session::~Session() = default;

void Session::setTimeBase(const Rational &rate, int64_t firstNumber) {
    // Both parts go to the host as 32-bit numbers, so larger ones are refused here instead of
    // being cut by the casts below.
    if (!rate.valid() || rate.num > INT32_MAX || rate.den > INT32_MAX)
        throw UsageError("frame rate " + rate.text() + " cannot be used as a time base");
    rate_ = rate;
    firstNumber_ = firstNumber;
    // The numerator is the number of time units in a second, the denominator those in a frame: at
    // 30000/1001, index 2 is time 2002, or 2002 / 30000 s.
    host_->setTimeBase(static_cast<A_u_long>(rate.num), static_cast<A_long>(rate.den));
}

double Session::secondsAt(int64_t frameNumber) const {
    // The same expression the host uses for a command's time, so a key lands
    // exactly on its frame.
    const A_long time = static_cast<A_long>(indexOf(frameNumber) * rate_.den);
    return static_cast<double>(time) / static_cast<double>(static_cast<A_u_long>(rate_.num));
}

void Session::applyLook(const LookOptions &look) {
    host::ParamStore &params = host_->params();
    const ControlLayout &layout = GetControlLayout();
    auto keys = [&](const ControlValue &v) {
        std::vector<host::Keyframe> k;
        for (const auto &key : v.keys) k.push_back({secondsAt(key.frame), key.value});
        return k;
    };
    auto write = [&](int index, const ControlValue &v) {
        // A constant value sits in the first key too, so keys needs at least one entry even when
        // nothing is keyed.
        if (v.keyed)
            params.setKeys(index, keys(v));
        else
            params.setValue(index, v.keys.front().value);
    };
    // The preset goes first: the effect may set other controls in answer to it, and the settings
    // written below then replace those values.
    if (look.preset) {
        params.setValue(host_index::Preset, *look.preset);
        if (PF_Err err = host_->userChangedParam(host_index::Preset, 0))
            throw CliError("the effect did not apply preset " + std::to_string(*look.preset) + " (error " +
                           std::to_string(err) + ")");
    }
    for (const ControlSetting &s : look.settings) write(layout.hostIndex[static_cast<size_t>(s.row)], s.value);
    if (look.morphTo) write(host_index::MorphTo, *look.morphTo);
    if (look.morph) write(host_index::Morph, *look.morph);
    if (!look.triggers.empty()) {
        // The effect fires on the frame the checkbox turns on: off before the
        // first trigger, on for one frame at each.
        std::vector<host::Keyframe> k;
        // Triggers 10 and 20 give off at 9, on at 10, off at 11, on at 20, off at 21. The list
        // must be ascending, since front() is taken as the earliest.
        k.push_back({secondsAt(look.triggers.front() - 1), 0.0});
        for (int64_t f : look.triggers) {
            k.push_back({secondsAt(f), 1.0});
            k.push_back({secondsAt(f + 1), 0.0});
        }
        params.setKeys(layout.hostIndex[kLayoutTrigger], k);
    }
    params.setValue(layout.hostIndex[kLayoutProjectColour], static_cast<double>(look.colour));
}

double Session::paramAt(int hostIndex, int64_t index) const {
    if (!rate_.valid()) throw CliError("internal: controls read before the time base is set");
    const A_long time = static_cast<A_long>(index * rate_.den);
    // The host's own time arithmetic (see CheckoutParam), so a key lands on its frame.
    const PF_ParamDef def =
        host_->params().defAt(hostIndex, static_cast<double>(time) / static_cast<double>(static_cast<A_u_long>(rate_.num)));
    return ParamValue(def);
}

double Session::controlAt(int row, int64_t index) const {
    const double morph = paramAt(host_index::Morph, index);
    const double value = paramAt(GetControlLayout().hostIndex[static_cast<size_t>(row)], index);
    // MorphTo is read only while morph is above 0; otherwise 0.0 is passed in its place.
    return MorphControl(row, value, morph, morph > 0.0 ? paramAt(host_index::MorphTo, index) : 0.0);
}

ParamBlock Session::sampleAt(int64_t index) {
    ParamBlock block;
    for (int r = 0; r < kControlCount; ++r) block[r] = controlAt(r, index);
    return block;
}

// Amount and length are read at this index with the morph applied, so keys on them can change the
// window from frame to frame.
ReplayWindow Session::windowAt(int64_t index) {
    const A_long time = static_cast<A_long>(index * rate_.den);
    return ComputeReplayWindow(time, static_cast<int32_t>(rate_.den), static_cast<uint32_t>(rate_.num),
                               controlAt(row::gAmt, index), controlAt(row::gLen, index));
}

// Read through paramAt and not controlAt, so no morph applies to the trigger.
bool Session::triggerAt(int64_t index) { return paramAt(GetControlLayout().hostIndex[kLayoutTrigger], index) != 0; }

}  // namespace pelko::cli
