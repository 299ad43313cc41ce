#include "reboot/root_binding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qor::host::reboot::root229 {
namespace {

const std::u16string kProgramFiles = u"C:\\Program Files";
const std::u16string kRunId = u"00112233445566778899aabbccddeeff";
const std::string kRebootId = "0123456789abcdef0123456789abcdef";

ExpectedBinding expected() {
    ExpectedBinding e;
    e.programFiles = kProgramFiles;
    e.runId = kRunId;
    e.rebootId = kRebootId;
    e.programFilesIdentity = {0x1234, 0, 77, 0};
    e.imageIdentity = {0x1234, 1, 99, 0};
    e.serviceProcessId = 400;
    e.hostProcessId = 800;
    e.hostSessionId = 1;
    e.serviceCreationTime = 133'000'000'000'000'000ull;
    e.hostCreationTime = 133'000'000'010'000'000ull;
    e.notBefore = 1'700'000'000;
    e.notAfter = 1'700'000'900;
    e.now = 1'700'000'000;
    return e;
}

RootBinding good_record() {
    RootBinding r;
    fill_root_binding(r, expected());
    return r;
}

std::uint8_t* bytes(RootBinding& r) { return reinterpret_cast<std::uint8_t*>(&r); }

TEST(RootBinding, AFilledRecordPassesAndEveryGuardedByteIsChecked) {
    RootBinding record = good_record();
    ASSERT_TRUE(check_root_binding(record, expected()));
    EXPECT_EQ(std::memcmp(&record, "VLNROOT1", 8), 0);
    // Offsets of bytes that must never be touched for the record to pass.
    struct Case {
        const char* why;
        std::size_t offset;
        bool passes;
    } cases[] = {
        {"magic", 7, false},
        {"version", 8, false},
        {"size", 13, false},
        {"character after the path's NUL", 16 + 2 * 40, false},
        {"last path character (no NUL left)", 16 + 2 * 2047, false},
        {"run id's terminator", 4112 + 64, false},
        {"reboot id's terminator", 4178 + 32, false},
        {"reserved byte 4211", 4211, true},
        {"identity's last word", 4212 + 12, false},
        {"word at 4248", 4248, false},
        {"word at 4260", 4260, true},
        {"reserved at 4296", 4296, false},
        {"reserved at 4311", 4311, false},
    };
    for (const Case& c : cases) {
        RootBinding r = good_record();
        bytes(r)[c.offset] ^= 0x01;
        EXPECT_EQ(check_root_binding(r, expected()), c.passes) << c.why;
    }
}

TEST(RootBinding, ValuesMustMatchWhatTheCheckingSideSees) {
    struct Case {
        const char* why;
        void (*spoil)(RootBinding&, ExpectedBinding&);
        bool passes;
    } cases[] = {
        {"path differs in letter case", [](RootBinding& r, ExpectedBinding&) { r.programFilesPath[3] = u'p'; }, true},
        {"another path", [](RootBinding& r, ExpectedBinding&) { r.programFilesPath[3] = u'Q'; }, false},
        {"upper-case run id",
         [](RootBinding& r, ExpectedBinding&) { r.runId[31] = u'F'; }, false},
        {"upper-case reboot id", [](RootBinding& r, ExpectedBinding&) { r.rebootId[31] = 'F'; }, false},
        {"expected reboot id upper-case",
         [](RootBinding& r, ExpectedBinding& e) {
             static const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
             e.rebootId = upper;
             std::memcpy(r.rebootId, upper.data(), 32);
         },
         false},
        {"another folder index", [](RootBinding& r, ExpectedBinding&) { r.programFilesIdentity.indexLow = 78; }, false},
        {"unpinned image (index 0)",
         [](RootBinding& r, ExpectedBinding& e) {
             r.imageIdentity.indexHigh = r.imageIdentity.indexLow = 0;
             e.imageIdentity = r.imageIdentity;
         },
         false},
        {"host is the service",
         [](RootBinding& r, ExpectedBinding& e) { r.hostProcessId = e.hostProcessId = r.serviceProcessId; }, false},
        {"host created before the service",
         [](RootBinding& r, ExpectedBinding& e) {
             r.hostCreationTime = e.hostCreationTime = r.serviceCreationTime - 1;
         },
         false},
        {"host created with the service",
         [](RootBinding& r, ExpectedBinding& e) { r.hostCreationTime = e.hostCreationTime = r.serviceCreationTime; },
         true},
        {"session 0", [](RootBinding& r, ExpectedBinding& e) { r.hostSessionId = e.hostSessionId = 0; }, false},
        {"another host process", [](RootBinding&, ExpectedBinding& e) { e.hostProcessId = 801; }, false},
        {"another service start", [](RootBinding&, ExpectedBinding& e) { e.serviceCreationTime += 1; }, false},
        {"window of 900 s", [](RootBinding&, ExpectedBinding&) {}, true},
        {"window of 901 s",
         [](RootBinding& r, ExpectedBinding& e) { r.notAfter = e.notAfter = r.notBefore + 901; }, false},
        {"now at the window end", [](RootBinding& r, ExpectedBinding& e) { e.now = r.notAfter; }, false},
        {"now before the window", [](RootBinding& r, ExpectedBinding& e) { e.now = r.notBefore - 1; }, false},
        {"now in the last second", [](RootBinding& r, ExpectedBinding& e) { e.now = r.notAfter - 1; }, true},
        {"no window start", [](RootBinding& r, ExpectedBinding& e) { r.notBefore = e.notBefore = e.now = 0; }, false},
    };
    for (const Case& c : cases) {
        RootBinding r = good_record();
        ExpectedBinding e = expected();
        c.spoil(r, e);
        EXPECT_EQ(check_root_binding(r, e), c.passes) << c.why;
    }
}

TEST(RootBinding, ProgramFilesPathsArePlainAbsolutePaths) {
    struct Case {
        std::u16string path;
        bool plain;
    } cases[] = {
        {u"C:\\a", true},
        {u"c:\\Program Files (x86)\\x", true},
        {u"C:\\", false},
        {u"C:\\a\\", false},
        {u"C:a\\b", false},
        {u"1:\\ab", false},
        {u"\\\\?\\C:\\a", false},
        {u"C:\\a?b", false},
        {u"C:\\a/b", false},
        {u"C:\\a:b", false},
        {u"C:\\a\\\\b", false},
        {u"C:\\a\\.\\b", false},
        {u"C:\\a\\..\\b", false},
        {u"C:\\a.\\b", false},
        {u"C:\\a \\b", false},
        {u"C:\\a\tb", false},
        {u"C:\\" + std::u16string(2044, u'a'), true},
        {u"C:\\" + std::u16string(2045, u'a'), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_plain_absolute_path(c.path), c.plain) << c.path.size();
    }
}

}  // namespace
}  // namespace qor::host::reboot::root229
