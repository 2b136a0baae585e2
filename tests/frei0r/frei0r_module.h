// The frei0r filter as a host sees it: pelko_crt.so opened with dlopen and
// driven through its exported functions only, and a small clip with cuts
// made of integer patterns.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include "frei0r.h"
}

namespace pelko::test {

// Owns the loaded module from construction to destruction. Pass it by reference, since the
// destructor shuts the module down and closes the handle.
struct Frei0rModule {
    void *handle = nullptr;
    // decltype takes the signature from frei0r.h without using the function, so the tests need not
    // link against the filter.
    decltype(&f0r_init) init = nullptr;
    decltype(&f0r_deinit) deinit = nullptr;
    decltype(&f0r_get_plugin_info) pluginInfo = nullptr;
    decltype(&f0r_get_param_info) paramInfo = nullptr;
    decltype(&f0r_construct) construct = nullptr;
    decltype(&f0r_destruct) destruct = nullptr;
    decltype(&f0r_set_param_value) setParam = nullptr;
    decltype(&f0r_get_param_value) getParam = nullptr;
    decltype(&f0r_update) update = nullptr;
    decltype(&f0r_update2) update2 = nullptr;

    Frei0rModule() {
        // RTLD_NOW resolves every function at load, so an undefined one fails here and not at its
        // first call. RTLD_LOCAL keeps the module's symbols out of later lookups by other
        // libraries.
        handle = dlopen(PELKO_FREI0R_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        // Casts the symbol to the type of the pointer being filled. A name the module doesn't
        // export leaves that pointer null, which complete() reports.
        auto get = [&](auto &fn, const char *name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name)); };
        get(init, "f0r_init");
        get(deinit, "f0r_deinit");
        get(pluginInfo, "f0r_get_plugin_info");
        get(paramInfo, "f0r_get_param_info");
        get(construct, "f0r_construct");
        get(destruct, "f0r_destruct");
        get(setParam, "f0r_set_param_value");
        get(getParam, "f0r_get_param_value");
        get(update, "f0r_update");
        get(update2, "f0r_update2");
        // Has to come before the other calls into the module, so it is done as soon as the
        // pointers are filled.
        if (init) init();
    }
    ~Frei0rModule() {
        // The code of deinit lives in the module, so it must run before dlclose unmaps it.
        if (deinit) deinit();
        if (handle) dlclose(handle);
    }
    // Test this first: the methods below call through the pointers without checking them.
    bool complete() const {
        return handle && init && deinit && pluginInfo && paramInfo && construct && destruct && setParam && getParam &&
               update && update2;
    }
    int paramCount() const {
        f0r_plugin_info_t info{};
        pluginInfo(&info);
        return info.num_params;
    }
    // Index of the parameter named `name`, or -1.
    int paramIndex(const std::string &name) const {
        for (int i = 0; i < paramCount(); ++i) {
            f0r_param_info_t info{};
            paramInfo(&info, i);
            if (name == info.name) return i;
        }
        return -1;
    }
    // A name that isn't found goes on as index -1, which the module ignores, so a misspelt name
    // has no effect and raises no error here.
    void setDouble(f0r_instance_t inst, const std::string &name, double v) const { setParam(inst, &v, paramIndex(name)); }
    void setText(f0r_instance_t inst, const std::string &name, const char *text) const {
        // A string parameter is passed as the address of a char pointer, and that type isn't
        // const, hence the cast.
        f0r_param_string s = const_cast<char *>(text);
        setParam(inst, &s, paramIndex(name));
    }
    double getDouble(f0r_instance_t inst, const std::string &name) const {
        // Starts outside 0..1, so a getter that wrote nothing shows up in the comparison.
        double v = -1;
        getParam(inst, &v, paramIndex(name));
        return v;
    }
    std::string getText(f0r_instance_t inst, const std::string &name) const {
        f0r_param_string s = nullptr;
        getParam(inst, &s, paramIndex(name));
        // Building a std::string from a null pointer is undefined, so null gets a visible text
        // instead.
        return s ? s : "(null)";
    }
};

using Picture = std::vector<uint32_t>;

// Lays the bytes out in memory as r, g, b, a on any machine. On a little-endian one Rgba(1, 2, 3)
// is the number 0xff030201.
inline uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                    static_cast<unsigned char>(b), static_cast<unsigned char>(a)};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// Frame k of a clip of three shots (cuts at 7 and 13), each moving.
inline Picture ClipFrame(int k, int w, int h) {
    Picture p(static_cast<size_t>(w) * static_cast<size_t>(h));
    const int shot = k < 7 ? 0 : k < 13 ? 1 : 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t r = 0, g = 0, b = 0;
            if (shot == 0) {
                r = static_cast<uint32_t>((x * 255) / w);
                // A checkerboard of 8-pixel squares that slides left by 3 pixels a frame.
                g = static_cast<uint32_t>(((x + 3 * k) / 8 + y / 8) % 2 ? 230 : 20);
                b = 90;
            } else if (shot == 1) {
                // The box moves right by 4 pixels a frame. At 64 x 48, frame 8 has it in columns 5
                // to 24 and rows 17 to 31.
                const bool box = x > 4 * (k - 7) && x < 4 * (k - 7) + w / 3 && y > h / 3 && y < 2 * h / 3;
                r = box ? 240 : 30;
                g = box ? 240 : 60;
                b = static_cast<uint32_t>((y * 255) / h);
            } else {
                // The remainder keeps the value within one byte, and 5 * k shifts the pattern from
                // frame to frame.
                r = static_cast<uint32_t>((x * y + 5 * k) % 256);
                g = 15;
                b = static_cast<uint32_t>(255 - (x * 255) / w);
            }
            p[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = Rgba(r, g, b);
        }
    return p;
}

}  // namespace pelko::test
