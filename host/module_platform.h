// What loading an effect module takes on this platform: where the property
// list is read from, and opening the library and resolving its entry points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelko::host::platform {

// The file name the build gives the module on this platform.
extern const char *const kModuleFileName;

// The property list's bytes as a host of this platform reads them, without
// running the module's code: on Windows the PiPL resource inside the module,
// elsewhere the .pipl file beside it. Throws HostError.
std::vector<uint8_t> ReadModulePiPL(const std::string &modulePath);

// Null with a reason in *error when the library cannot be loaded.
void *OpenLibrary(const std::string &path, std::string *error);
void *FindSymbol(void *library, const char *name);
void CloseLibrary(void *library);

int ProcessId();

}  // namespace pelko::host::platform
