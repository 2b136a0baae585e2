// Module loading on Windows: the property list is the module's PiPL
// resource (id 16000), read from the file mapped as data before any of its
// code runs, as a host scanning its plug-in folder does; then LoadLibrary.
#include <windows.h>

#include <cstring>

#include "module.h"
#include "module_platform.h"

namespace pelko::host::platform {

const char *const kModuleFileName = "PelkoCRT.aex";

namespace {

constexpr int kPiPLResourceId = 16000;

std::string LastError() {
    const DWORD code = ::GetLastError();
    char text[512] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                     text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return "error " + std::to_string(code) + (s.empty() ? "" : " (" + s + ")");
}

}  // namespace

std::vector<uint8_t> ReadModulePiPL(const std::string &modulePath) {
    HMODULE data =
        ::LoadLibraryExA(modulePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!data) throw HostError("cannot read " + modulePath + ": " + LastError());
    std::vector<uint8_t> bytes;
    std::string failure;
    // Resource type names are matched without regard to case; resource
    // compilers store this one as "PIPL".
    if (HRSRC found = ::FindResourceA(data, MAKEINTRESOURCEA(kPiPLResourceId), "PiPL")) {
        HGLOBAL loaded = ::LoadResource(data, found);
        const DWORD size = ::SizeofResource(data, found);
        const void *p = loaded ? ::LockResource(loaded) : nullptr;
        if (p && size > 0)
            bytes.assign(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + size);
        else
            failure = modulePath + ": its PiPL resource cannot be read";
    } else {
        failure = modulePath + " has no PiPL resource " + std::to_string(kPiPLResourceId);
    }
    ::FreeLibrary(data);
    if (!failure.empty()) throw HostError(failure);
    return bytes;
}

void *OpenLibrary(const std::string &path, std::string *error) {
    HMODULE library = ::LoadLibraryA(path.c_str());
    if (!library) *error = LastError();
    return reinterpret_cast<void *>(library);
}

void *FindSymbol(void *library, const char *name) {
    return reinterpret_cast<void *>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void *library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace pelko::host::platform
