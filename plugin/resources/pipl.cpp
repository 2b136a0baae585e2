#include "resources/pipl.h"

#include <cstring>
#include <string_view>

#include "resources/plugin_info.h"

namespace pelko {
namespace {

enum class Data { Code, PascalString, CString, TwoShorts, Long, Short };

struct Property {
    const char *key;
    Data kind;
    std::string_view text;  // Code, PascalString, CString
    int32_t a;              // Long, Short, first of TwoShorts
    int32_t b;              // second of TwoShorts
};

// The one table the list is produced from; order is the host's order.
const Property kProperties[] = {
    {"kind", Data::Code, "eFKT", 0, 0},
    {"name", Data::PascalString, info::kName, 0, 0},
    {"catg", Data::PascalString, info::kCategory, 0, 0},
    {"8664", Data::CString, info::kEntryPoint, 0, 0},
    {"ePVR", Data::TwoShorts, {}, info::kPiPLVersionMajor, info::kPiPLVersionMinor},
    {"eSVR", Data::TwoShorts, {}, info::kApiVersionMajor, info::kApiVersionMinor},
    {"eVER", Data::Long, {}, static_cast<int32_t>(info::kVersionWord), 0},
    {"eINF", Data::Short, {}, 0, 0},
    {"eGLO", Data::Long, {}, info::kOutFlags, 0},
    {"eGL2", Data::Long, {}, info::kOutFlags2, 0},
    {"eMNA", Data::PascalString, info::kMatchName, 0, 0},
    {"aeFL", Data::Long, {}, info::kReservedInfo, 0},
    {"eURL", Data::PascalString, info::kSupportURL, 0, 0},
};

struct Writer {
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint32_t v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void code(std::string_view c) {  // byte-reversed on Windows
        for (int i = 3; i >= 0; --i) u8(static_cast<uint8_t>(c[static_cast<size_t>(i)]));
    }
    // Pads the data that started at `from` (the list's header is 10 bytes,
    // so alignment is relative to the data, not the file).
    void pad(size_t from) {
        while ((bytes.size() - from) % 4) u8(0);
    }
};

}  // namespace

std::vector<uint8_t> BuildPiPL() {
    Writer w;
    w.u16(1);
    w.u32(0);
    w.u32(static_cast<uint32_t>(std::size(kProperties)));
    for (const Property &p : kProperties) {
        w.code("8BIM");
        w.code(p.key);
        w.u32(0);  // property id
        const size_t lengthAt = w.bytes.size();
        w.u32(0);
        const size_t dataAt = w.bytes.size();
        uint32_t length = 0;
        switch (p.kind) {
        case Data::Code: w.code(p.text); break;
        case Data::PascalString:
            w.u8(static_cast<uint8_t>(p.text.size()));
            for (char c : p.text) w.u8(static_cast<uint8_t>(c));
            break;
        case Data::CString:
            for (char c : p.text) w.u8(static_cast<uint8_t>(c));
            w.u8(0);
            break;
        case Data::TwoShorts:
            w.u16(static_cast<uint32_t>(p.a));
            w.u16(static_cast<uint32_t>(p.b));
            break;
        case Data::Long: w.u32(static_cast<uint32_t>(p.a)); break;
        case Data::Short: w.u16(static_cast<uint32_t>(p.a)); break;
        }
        // The short's length leaves out its padding; every other length counts it.
        length = static_cast<uint32_t>(w.bytes.size() - dataAt);
        w.pad(dataAt);
        if (p.kind != Data::Short) length = static_cast<uint32_t>(w.bytes.size() - dataAt);
        for (int i = 0; i < 4; ++i) w.bytes[lengthAt + static_cast<size_t>(i)] = (length >> (8 * i)) & 0xFF;
    }
    return w.bytes;
}

}  // namespace pelko
