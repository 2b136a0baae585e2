// Module loading on Linux: dlopen, and the property list in a .pipl file
// written beside the module by the build.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "module.h"
#include "module_platform.h"

namespace pelko::host::platform {

const char *const kModuleFileName = "PelkoCRT.so";

std::vector<uint8_t> ReadModulePiPL(const std::string &modulePath) {
    const std::string path = std::filesystem::path(modulePath).replace_extension(".pipl").string();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw HostError("cannot read property list " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void *OpenLibrary(const std::string &path, std::string *error) {
    void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) *error = ::dlerror();
    return library;
}

void *FindSymbol(void *library, const char *name) { return ::dlsym(library, name); }

void CloseLibrary(void *library) { ::dlclose(library); }

int ProcessId() { return static_cast<int>(::getpid()); }

}  // namespace pelko::host::platform
