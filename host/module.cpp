/*
 * Finds an effect module, reads its property list, loads its library and takes its registration.
 * The list is parsed and checked before the library is opened, so a file that is not an effect is
 * turned down before its code runs. The list also gives the name of the entry point to look up
 * once the library is open. Load either returns a module with both entry points resolved or
 * throws, and the destructor then undoes whatever steps were done. Registration comes after: the
 * module's data entry gets the Module as its pointer and hands it back to the callback, which
 * stores the answer there.
 */
#include "module.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "module_platform.h"

namespace pelko::host {
namespace fs = std::filesystem;

namespace {

// Little-endian cursor over bytes it only refers to, so they must outlive it. Each read asks need
// first, so a short list throws HostError instead of reading past the end.
struct Reader {
    const std::vector<uint8_t> &b;
    size_t at = 0;
    void need(size_t n) {
        if (at + n > b.size()) throw HostError("property list is truncated");
    }
    uint32_t u32() {
        need(4);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + static_cast<size_t>(i)]) << (8 * i);
        at += 4;
        return v;
    }
    uint16_t u16() {
        need(2);
        const uint16_t v = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
        at += 2;
        return v;
    }
    // The bytes T, K, F, e come out as "eFKT".
    std::string code() {  // stored byte-reversed
        need(4);
        std::string s(4, ' ');
        for (int i = 0; i < 4; ++i) s[static_cast<size_t>(3 - i)] = static_cast<char>(b[at + static_cast<size_t>(i)]);
        at += 4;
        return s;
    }
};

}  // namespace

// The first match wins when a key occurs twice. The pointer goes into properties, so it is good
// only while that vector is unchanged.
const PiPLProperty *PiPL::find(const std::string &key) const {
    for (const auto &p : properties)
        if (p.key == key) return &p;
    return nullptr;
}

std::string PiPL::pascalString(const std::string &key) const {
    const PiPLProperty *p = find(key);
    // The first byte counts the characters after it: with 8 bytes of data a count of 7 fits, and 8
    // gives an empty string.
    if (!p || p->data.empty() || p->data[0] + 1u > p->data.size()) return {};
    return std::string(p->data.begin() + 1, p->data.begin() + 1 + p->data[0]);
}

std::string PiPL::cString(const std::string &key) const {
    const PiPLProperty *p = find(key);
    if (!p) return {};
    const auto end = std::find(p->data.begin(), p->data.end(), uint8_t{0});
    // Without a terminating zero the result is empty, the same as for a missing key.
    if (end == p->data.end()) return {};
    return std::string(p->data.begin(), end);
}

uint32_t PiPL::u32(const std::string &key) const {
    const PiPLProperty *p = find(key);
    if (!p || p->data.size() < 4) return 0;
    // The top byte is widened before its shift, because 128 or more shifted by 24 does not fit a
    // signed int.
    return static_cast<uint32_t>(p->data[0] | (p->data[1] << 8) | (p->data[2] << 16)) |
           (static_cast<uint32_t>(p->data[3]) << 24);
}

std::string PiPL::code(const std::string &key) const {
    const PiPLProperty *p = find(key);
    if (!p || p->data.size() < 4) return {};
    return {static_cast<char>(p->data[3]), static_cast<char>(p->data[2]), static_cast<char>(p->data[1]),
            static_cast<char>(p->data[0])};
}

PiPL ParsePiPL(const std::vector<uint8_t> &bytes) {
    Reader r{bytes};
    PiPL list;
    list.version = static_cast<int16_t>(r.u16());
    if (list.version != 1) throw HostError("property list version " + std::to_string(list.version) + " is not 1");
    // The value is not used, but its four bytes must be consumed to reach the count.
    r.u32();
    const uint32_t count = r.u32();
    // Bounds the loop before any property is read.
    if (count > 1000) throw HostError("property list claims " + std::to_string(count) + " properties");
    for (uint32_t i = 0; i < count; ++i) {
        PiPLProperty p;
        p.vendor = r.code();
        p.key = r.code();
        p.id = static_cast<int32_t>(r.u32());
        p.length = r.u32();
        // Data is stored in multiples of four: a length of 5 takes 8 bytes. The padding stays in
        // data, while length keeps the 5.
        const size_t padded = (p.length + 3u) & ~size_t{3};
        r.need(padded);
        p.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(r.at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(r.at + padded));
        r.at += padded;
        list.properties.push_back(std::move(p));
    }
    return list;
}

PiPL ReadPiPL(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError("cannot read property list " + path);
    // An empty file gets as far as ParsePiPL, which throws on the version.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParsePiPL(bytes);
}

std::string FindModule(const std::string &dirOrFile) {
    fs::path p(dirOrFile);
    // Only a directory gets the platform's file name appended; any other path passes through, and
    // Load checks that it exists.
    if (fs::is_directory(p)) p /= platform::kModuleFileName;
    return p.string();
}

std::unique_ptr<Module> Module::Load(const std::string &modulePath, const LoadOptions &options) {
    // Owned from the start, so a throw further down runs the destructor, which closes the library
    // and deletes the copy.
    std::unique_ptr<Module> m(new Module());
    if (!fs::exists(modulePath)) throw HostError("effect module not found: " + modulePath);
    m->pipl_ = ParsePiPL(platform::ReadModulePiPL(modulePath));
    if (m->pipl_.code("kind") != "eFKT")
        throw HostError(modulePath + " is not an effect (kind '" + m->pipl_.code("kind") + "')");
    if (m->pipl_.pascalString("name").empty()) throw HostError(modulePath + " has no effect name");
    const std::string entryName = m->pipl_.cString("8664");
    if (entryName.empty()) throw HostError(modulePath + " names no entry point");

    m->loadedPath_ = modulePath;
    if (options.privateCopy) {
        static std::atomic<int> counter{0};
        // Process id and counter keep names apart between processes and between loads in one
        // process. A path of its own makes the system loader treat the copy as a separate library,
        // with its own globals.
        const fs::path copy = fs::temp_directory_path() /
                              ("pelko-module-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(counter++) +
                               fs::path(modulePath).extension().string());
        fs::copy_file(modulePath, copy, fs::copy_options::overwrite_existing);
        // Set only once the copy exists, so the destructor never removes a file this load did not
        // write.
        m->privateCopy_ = m->loadedPath_ = copy.string();
    }
    std::string error;
    m->handle_ = platform::OpenLibrary(m->loadedPath_, &error);
    if (!m->handle_) throw HostError(std::string("cannot load ") + modulePath + ": " + error);
    m->dataEntry_ =
        reinterpret_cast<PF_PluginDataEntryFunction2Ptr>(platform::FindSymbol(m->handle_, "PluginDataEntryFunction2"));
    m->entry_ = reinterpret_cast<PF_EffectMainPtr>(platform::FindSymbol(m->handle_, entryName.c_str()));
    if (!m->dataEntry_) throw HostError(modulePath + " does not export PluginDataEntryFunction2");
    if (!m->entry_) throw HostError(modulePath + " does not export its entry point " + entryName);
    return m;
}

Module::~Module() {
    // Closed before the file is removed, since Windows does not delete a library that is still
    // loaded.
    if (handle_) platform::CloseLibrary(handle_);
    if (!privateCopy_.empty()) {
        std::error_code ec;
        // The error_code form does not throw on a failed delete, which matters in a destructor.
        fs::remove(privateCopy_, ec);
    }
}

PF_Err Module::RegistrationCallback(PF_PluginDataPtr inPtr, const A_u_char *name, const A_u_char *matchName,
                                    const A_u_char *category, const A_u_char *entryPoint, A_long kind,
                                    A_long apiMajor, A_long apiMinor, A_long reserved, const A_u_char *url) {
    auto *self = static_cast<Module *>(inPtr);
    // A preset nonzero result is returned at once, with nothing recorded and the call not counted.
    if (self->registrationResult_) return self->registrationResult_;
    // Copies the text, with null read as empty, so the registration does not depend on the
    // module's memory.
    auto s = [](const A_u_char *p) { return p ? std::string(reinterpret_cast<const char *>(p)) : std::string(); };
    Registration &r = self->registration_;
    // Counts repeated calls; the fields below keep the last one.
    r.calls++;
    r.hostPointer = inPtr;
    r.name = s(name);
    r.matchName = s(matchName);
    r.category = s(category);
    r.entryPoint = s(entryPoint);
    r.kind = kind;
    r.apiMajor = apiMajor;
    r.apiMinor = apiMinor;
    r.reservedInfo = reserved;
    r.supportURL = s(url);
    return PF_Err_NONE;
}

PF_Err Module::registerPlugin(SPBasicSuite *basic, const char *hostName, const char *hostVersion) {
    // The callback casts this pointer back to Module, so it has to be this object. The caller gets
    // the module's own return value, not the callback's.
    return dataEntry_(this, &RegistrationCallback, basic, hostName, hostVersion);
}

}  // namespace pelko::host
