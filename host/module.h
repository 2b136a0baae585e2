// Finding, checking and loading an effect module the way a host does: read
// the property list beside it, check kind and name, resolve the entry point
// the list names, and call the registration entry point.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AE_Entry.h"

namespace pelko::host {

// Anything the host refuses, with a message for a person.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PiPLProperty {
    std::string vendor;  // four-character codes in reading order ("8BIM")
    std::string key;
    int32_t id = 0;
    uint32_t length = 0;        // as stored
    std::vector<uint8_t> data;  // length bytes (plus padding for short values)
};

struct PiPL {
    int16_t version = 0;
    std::vector<PiPLProperty> properties;
    const PiPLProperty *find(const std::string &key) const;
    std::string pascalString(const std::string &key) const;  // "" when absent
    std::string cString(const std::string &key) const;
    uint32_t u32(const std::string &key) const;
    std::string code(const std::string &key) const;  // a four-character code value
};

// Parses the Windows-layout bytes; throws HostError on malformed input.
PiPL ParsePiPL(const std::vector<uint8_t> &bytes);
PiPL ReadPiPL(const std::string &path);

// What the registration callback received, in order.
struct Registration {
    int calls = 0;
    void *hostPointer = nullptr;
    std::string name, matchName, category, entryPoint;
    int32_t kind = 0;
    int32_t apiMajor = 0, apiMinor = 0, reservedInfo = 0;
    std::string supportURL;
};

struct LoadOptions {
    // Load a private copy of the file, so this load has its own globals
    // (log budget, plug-in id) as a fresh process would.
    bool privateCopy = false;
};

class Module {
public:
    // Throws HostError with a clear message when anything is wrong.
    static std::unique_ptr<Module> Load(const std::string &modulePath, const LoadOptions &options = {});
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // Calls PluginDataEntryFunction2 with our recording callback.
    PF_Err registerPlugin(SPBasicSuite *basic, const char *hostName = "Pelko Host",
                          const char *hostVersion = "1.0");

    // The registration callback answers this error instead of recording.
    void setRegistrationResult(PF_Err err) { registrationResult_ = err; }

    const PiPL &pipl() const { return pipl_; }
    const Registration &registration() const { return registration_; }
    PF_EffectMainPtr entry() const { return entry_; }
    const std::string &path() const { return loadedPath_; }
    void *handle() const { return handle_; }

private:
    Module() = default;
    static PF_Err RegistrationCallback(PF_PluginDataPtr inPtr, const A_u_char *name, const A_u_char *matchName,
                                       const A_u_char *category, const A_u_char *entryPoint, A_long kind,
                                       A_long apiMajor, A_long apiMinor, A_long reserved, const A_u_char *url);

    void *handle_ = nullptr;
    std::string loadedPath_;
    std::string privateCopy_;
    PiPL pipl_;
    Registration registration_;
    PF_PluginDataEntryFunction2Ptr dataEntry_ = nullptr;
    PF_EffectMainPtr entry_ = nullptr;
    PF_Err registrationResult_ = 0;
};

// The module and property list the build produced, searched beside a path.
std::string FindModule(const std::string &dirOrFile);

}  // namespace pelko::host
