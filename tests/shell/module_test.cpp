// The module as a file: exactly two exported entry points, and a property
// list that decodes back to the table a host expects. The decoder here is
// written independently of both the writer and the emulated host's reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "support/support.h"

namespace pelko::test {
namespace {

TEST(Module, ExportsExactlyTheTwoEntryPoints) {
    // The quotes keep a path with spaces in one piece, and 2>&1 brings any message from nm into
    // the lines parsed below.
    const std::string cmd = "nm -D --defined-only '" + ModulePath() + "' 2>&1";
    std::FILE *pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        // A defined symbol prints as address, type letter and name; a line with fewer than three
        // words leaves the name empty and is passed over.
        std::istringstream in(line);
        std::string addr, type, name;
        in >> addr >> type >> name;
        if (name.empty()) continue;
        exported.insert(name);
        // T marks a global symbol in the code section, so exported data or a weak symbol fails
        // here.
        EXPECT_EQ(type, "T") << name;
    }
    // pclose returns the exit status of the command, so a failed nm cannot pass as a short list.
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(exported, (std::set<std::string>{"EffectMain", "PluginDataEntryFunction2"}));
}

// The length is kept as stored, while the data includes the padding up to a multiple of 4.
struct Prop {
    std::string vendor, key;
    uint32_t id, length;
    std::vector<uint8_t> data;  // padded
};

// Reads a 2-byte version, a 4-byte zero and a 4-byte count, then that many records. The two
// lambdas share the cursor "at", so the order of the calls is the file layout; their at() throws
// if the bytes run out.
std::vector<Prop> Decode(const std::vector<uint8_t> &b, uint16_t &version, uint32_t &count) {
    size_t at = 0;
    auto le = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint32_t(b.at(at++)) << (8 * i);
        return v;
    };
    auto code = [&] {
        std::string s;
        // Codes are stored last character first, so each byte goes in at the front: the bytes M,
        // I, B, 8 give "8BIM".
        for (int i = 0; i < 4; ++i) s.insert(s.begin(), char(b.at(at++)));
        return s;
    };
    version = uint16_t(le(2));
    EXPECT_EQ(le(4), 0u);
    count = le(4);
    std::vector<Prop> props;
    for (uint32_t i = 0; i < count; ++i) {
        Prop p;
        p.vendor = code();
        p.key = code();
        p.id = le(4);
        p.length = le(4);
        // Rounds up to a multiple of 4: a length of 2, as "eINF" has, takes up 4 bytes.
        const size_t padded = (p.length + 3) / 4 * 4;
        p.data.assign(b.begin() + long(at), b.begin() + long(at + padded));
        at += padded;
        props.push_back(p);
    }
    EXPECT_EQ(at, b.size()) << "trailing bytes";
    return props;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// A length byte, the characters, then zeros to a multiple of 4: "Pelko CRT" is 1 + 9 = 10 bytes,
// padded to 12. The text must stay within 255 characters to fit the length byte.
std::vector<uint8_t> Pascal(const std::string &s) {
    std::vector<uint8_t> d;
    d.reserve(s.size() + 4);
    d.push_back(uint8_t(s.size()));
    for (char ch : s) d.push_back(uint8_t(ch));
    while (d.size() % 4) d.push_back(0);
    return d;
}

TEST(Module, PropertyListDecodesToTheHostsTable) {
    const auto path = std::filesystem::path(ModulePath()).replace_extension(".pipl");
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    uint16_t version = 0;
    uint32_t count = 0;
    const auto props = Decode(bytes, version, count);
    EXPECT_EQ(version, 1);
    // Must stop the test on a mismatch, since entries 0 to 12 are indexed below.
    ASSERT_EQ(count, 13u);

    struct Expect {
        const char *key;
        uint32_t length;
        std::vector<uint8_t> data;
    };
    // Numbers are little-endian and repeat what the module reports at run time, so change both
    // together. "eVER" is 0x00088601 = 558593, the my_version that the shell test expects; "eGLO"
    // and "eGL2" are its out_flags and out_flags2.
    const std::vector<Expect> table = {
        {"kind", 4, Bytes({'T', 'K', 'F', 'e'})},
        {"name", 12, Pascal("Pelko CRT")},
        {"catg", 8, Pascal("Pelko")},
        {"8664", 12, Bytes({'E', 'f', 'f', 'e', 'c', 't', 'M', 'a', 'i', 'n', 0, 0})},
        {"ePVR", 4, Bytes({2, 0, 0, 0})},
        {"eSVR", 4, Bytes({13, 0, 29, 0})},
        {"eVER", 4, Bytes({0x01, 0x86, 0x08, 0x00})},
        {"eINF", 2, Bytes({0, 0, 0, 0})},
        {"eGLO", 4, Bytes({0x06, 0x00, 0x00, 0x02})},
        {"eGL2", 4, Bytes({0x08, 0x14, 0x00, 0x08})},
        {"eMNA", 12, Pascal("PELKO CRT")},
        {"aeFL", 4, Bytes({8, 0, 0, 0})},
    };
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].key);
        EXPECT_EQ(props[i].vendor, "8BIM");
        EXPECT_EQ(props[i].key, table[i].key);
        EXPECT_EQ(props[i].id, 0u);
        EXPECT_EQ(props[i].length, table[i].length);
        EXPECT_EQ(props[i].data, table[i].data);
    }
    // The thirteenth entry is checked by its form, not against a fixed address.
    const Prop &url = props[12];
    EXPECT_EQ(url.key, "eURL");
    ASSERT_FALSE(url.data.empty());
    const std::string text(url.data.begin() + 1, url.data.begin() + 1 + url.data[0]);
    EXPECT_EQ(text.rfind("https://", 0), 0u) << text;
    // Unlike "eINF", this entry stores the padded length: 20 characters and the length byte make
    // 21, rounded up to 24.
    EXPECT_EQ(url.length, (1 + text.size() + 3) / 4 * 4);
    EXPECT_EQ(url.data, Pascal(text));
}

}  // namespace
}  // namespace pelko::test
