// The module's outer shell, driven through the emulated host as a host
// drives it: registration, About, global setup, dispatch and its exception
// barrier.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>

#include "AE_EffectSuites.h"
#include "AE_GeneralPlug.h"
#include "support/plugin_host.h"

namespace pelko::test {
namespace {

TEST(Shell, AboutText) {
    PluginHost p;
    std::string text;
    ASSERT_EQ(p.host().about(&text), 0);
    EXPECT_EQ(text, "Pelko CRT 1.1\rA CRT television filmed by a camera: signal, tube, glitches.");
    p.expectClean();
}

TEST(Shell, RegistrationPassesItsArgumentsInOrder) {
    PluginHost p({.globalSetup = false});
    const host::Registration &r = p.module().registration();
    // Creating the PluginHost has already registered the module once, even with global setup
    // turned off.
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.hostPointer, &p.module());
    EXPECT_EQ(r.name, "Pelko CRT");
    EXPECT_EQ(r.matchName, "PELKO CRT");
    EXPECT_EQ(r.category, "Pelko");
    EXPECT_EQ(r.entryPoint, "EffectMain");
    EXPECT_EQ(r.kind, 0x65464B54);  // 'eFKT'
    EXPECT_EQ(r.apiMajor, 13);
    EXPECT_EQ(r.apiMinor, 29);
    EXPECT_EQ(r.reservedInfo, 8);
    // Compared with the property list instead of a literal, so the two places that give the
    // address must agree.
    EXPECT_EQ(r.supportURL, p.module().pipl().pascalString("eURL"));
    EXPECT_FALSE(r.supportURL.empty());
}

TEST(Shell, RegistrationReturnsTheCallbacksResult) {
    PluginHost p({.globalSetup = false});
    p.module().setRegistrationResult(PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(p.host().registerPlugin(), PF_Err_INTERNAL_STRUCT_DAMAGED);
}

// A registrationError of 0 means that no fault is injected, and "kind" then has no effect.
struct SetupCase {
    const char *what;
    bool removeUtility;
    host::Fault::Kind kind;
    PF_Err registrationError;
};

class GlobalSetupTest : public ::testing::TestWithParam<SetupCase> {};

TEST_P(GlobalSetupTest, VersionAndFlagsWhateverTheAegpLayerDoes) {
    const SetupCase c = GetParam();
    PluginHost p({.globalSetup = false});
    if (c.removeUtility) p.host().suites().remove(kAEGPUtilitySuite);
    if (c.registrationError) p.host().faults().inject("AEGP_RegisterWithAEGP", {c.kind, c.registrationError});
    // Zeroed first, so the values checked below must have been written by the command.
    PF_OutData out{};
    const PF_Err err = p.host().send(PF_Cmd_GLOBAL_SETUP, 0, nullptr, nullptr, nullptr, &out);
    // Only the thrown error comes back as the result. A missing suite or an error returned by
    // registration still gives 0 with the version and flags filled in.
    if (c.kind == host::Fault::ThrowInt && c.registrationError) {
        // A host error thrown out of registration still releases the suite.
        EXPECT_EQ(err, c.registrationError);
    } else {
        EXPECT_EQ(err, 0);
        // 558593 is 0x88601, the same number as "eVER" in the property list; the two flag words
        // match "eGLO" and "eGL2" there.
        EXPECT_EQ(out.my_version, 558593u);
        EXPECT_EQ(out.out_flags, 0x02000006);
        EXPECT_EQ(out.out_flags2, 0x08001408);
    }
    p.expectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalSetupTest,
    ::testing::Values(SetupCase{"registered", false, host::Fault::Error, 0},
                      SetupCase{"no utility suite", true, host::Fault::Error, 0},
                      SetupCase{"registration fails", false, host::Fault::Error, 7},
                      SetupCase{"registration throws", false, host::Fault::ThrowInt, 9}),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, so "no utility suite" becomes
        // "no_utility_suite".
        std::string n = info.param.what;
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(Shell, LoadLineCarriesTheModulesBuildDateAndTime) {
    PluginHost p;
    const auto lines = p.logLines();
    ASSERT_FALSE(lines.empty());
    std::smatch m;
    // The day may start with a space because the compiler's date pads days below 10, as in "Jan
    // 5".
    ASSERT_TRUE(std::regex_match(lines[0], m,
                                 std::regex(R"(Pelko CRT loaded, build ([A-Z][a-z]{2}) ([ 123]\d) (\d{4}) (\d\d):(\d\d):(\d\d))")))
        << lines[0];
    // The date names a time shortly before the module file was written.
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // The position in the table is the zero-based month that tm needs. An unknown name gives 12,
    // which the next check stops.
    tm.tm_mon = static_cast<int>(std::find(std::begin(months), std::end(months), m[1].str()) - std::begin(months));
    ASSERT_LT(tm.tm_mon, 12);
    tm.tm_mday = std::stoi(m[2].str());
    tm.tm_year = std::stoi(m[3].str()) - 1900;
    tm.tm_hour = std::stoi(m[4].str());
    tm.tm_min = std::stoi(m[5].str());
    tm.tm_sec = std::stoi(m[6].str());
    // The text carries no daylight saving mark, so -1 leaves mktime to work it out for local time.
    tm.tm_isdst = -1;
    const std::time_t built = std::mktime(&tm);
    struct stat st {};
    ASSERT_EQ(::stat(ModulePath().c_str(), &st), 0);
    const double lag = std::difftime(st.st_mtime, built);
    // The file may be stamped at most 2 seconds before the time in the line, and less than 6 hours
    // after it.
    EXPECT_GE(lag, -2.0);
    EXPECT_LT(lag, 6 * 3600.0);
}

TEST(Shell, OtherCommandsDoNothingAndLeaveOutDataUntouched) {
    PluginHost p;
    // Mixes real commands with 99 and -1, which name none; all must return 0.
    for (PF_Cmd cmd : {PF_Cmd(99), PF_Cmd(PF_Cmd_RENDER), PF_Cmd(PF_Cmd_SEQUENCE_SETUP), PF_Cmd(PF_Cmd_GLOBAL_SETDOWN),
                       PF_Cmd(PF_Cmd_FRAME_SETUP), PF_Cmd(-1)}) {
        PF_OutData out;
        // A pattern other than zero, so that a command clearing the structure shows up as a
        // change.
        std::memset(&out, 0xA5, sizeof out);
        PF_OutData before;
        // Copies raw bytes, padding included, because memcmp below compares the padding too.
        std::memcpy(&before, &out, sizeof out);
        EXPECT_EQ(p.host().send(cmd, 0, nullptr, nullptr, nullptr, &out), 0) << cmd;
        EXPECT_EQ(std::memcmp(&before, &out, sizeof out), 0) << "command " << cmd << " wrote to out_data";
    }
    p.expectClean();
}

TEST(Shell, AnIntThrownByAHostCallbackBecomesTheResult) {
    // Parameter setup is held back so that the fault is in place before it runs.
    PluginHost p({.globalSetup = true, .paramsSetup = false});
    p.host().faults().inject("add_param", {host::Fault::ThrowInt, 13, 5});
    EXPECT_EQ(p.host().paramsSetup(), 13);
    // The second fault covers another command, About, so the barrier is seen to work beyond
    // parameter setup.
    p.host().faults().inject("sprintf", {host::Fault::ThrowInt, 21});
    EXPECT_EQ(p.host().about(nullptr), 21);
    // A thrown int is taken as a host error code and passed on without a log line, unlike the
    // bad_alloc in the next test.
    for (const auto &line : p.logLines()) EXPECT_EQ(line.find("exception"), std::string::npos) << line;
}

TEST(Shell, OutOfMemoryEscapingParameterSetupReturns4AndIsLogged) {
    PluginHost p({.globalSetup = true, .paramsSetup = false});
    p.host().faults().inject("add_param", {host::Fault::ThrowBadAlloc, 0, 10});
    EXPECT_EQ(p.host().paramsSetup(), PF_Err_OUT_OF_MEMORY);
    const auto lines = p.logLines();
    // The load line from global setup, then the exception.
    ASSERT_EQ(lines.size(), 2u);
    // This 4 is the number of the parameter setup command; that PF_Err_OUT_OF_MEMORY is also 4 is
    // a coincidence.
    EXPECT_EQ(lines[1], "exception in command 4");
}

}  // namespace
}  // namespace pelko::test
