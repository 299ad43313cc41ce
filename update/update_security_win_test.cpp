#include "update/update_security_win.h"

#include <gtest/gtest.h>

#include <functional>

#include "update/scratch_folder_testing.h"
#include "update/security_access_testing.h"
#include "update/outcome_testing.h"
#include "update/update_failure.h"
#include "update/update_files_win.h"
#include "update/update_process_win.h"
#include "update/update_staging_win.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

using testing::assign_security;
using testing::current_user_sid;
using testing::ScratchFolder;

using testing::outcome;

Handle open_folder(const std::wstring& path) {
    // Windows opens a directory only with FILE_FLAG_BACKUP_SEMANTICS, and READ_CONTROL is what
    // reading the descriptor needs. Delete sharing is left out, so the folder cannot be renamed or
    // removed while the handle is open.
    return Handle(::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

TEST(UpdateSecurity, PrivateFolderIsCreatedAndCheckedExactly) {
    ScratchFolder scratch;
    const std::wstring sid = current_user_sid();
    const std::string user = to_utf8(sid);
    const std::wstring folder = scratch / L"private";
    create_private_folder(folder, sid, false);
    EXPECT_EQ(outcome([&] { require_private_folder(folder, sid); }), "ok");
    // The folder now exists, so creation fails with 183, which is ERROR_ALREADY_EXISTS; only the
    // call with accept_existing lets that error pass.
    EXPECT_EQ(outcome([&] { create_private_folder(folder, sid, false); }), "183");
    EXPECT_EQ(outcome([&] { create_private_folder(folder, sid, true); }), "ok");

    // Each row changes one aspect of the private descriptor. Order does not matter, but the set of
    // entries does: "user twice" still has three entries, yet BA is missing, so counting them
    // would not be enough. "inherited entries" has the right accounts and rights and fails on the
    // ID flag alone.
    const struct {
        const char* name;
        std::string sddl;
        const char* expected;
    } cases[] = {
        {"other order", "O:BAD:P(A;OICI;FA;;;" + user + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", "ok"},
        {"user twice", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user + ")(A;OICI;FA;;;" + user + ")", kCleanupDeferred},
        {"Everyone may read", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + ")(A;;FR;;;WD)",
         kCleanupDeferred},
        {"not protected", "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + ")", kCleanupDeferred},
        {"other owner", "O:S-1-5-21-1-2-3-4000D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + ")",
         kCleanupDeferred},
        {"inherited entries", "O:BAD:P(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;" + user + ")", kCleanupDeferred},
        {"no DACL", "O:BA", kCleanupDeferred},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the descriptor left by the row before, so the rows do not depend on each other.
        assign_security(folder, c.sddl);
        EXPECT_EQ(outcome([&] { require_private_folder(folder, sid); }), c.expected);
    }
    // S-1-5-18 is the SID behind SY and S-1-5-32-544 the one behind BA. Given as the user, either
    // is already in this DACL, but two entries must not count as the three that are required.
    assign_security(folder, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    EXPECT_EQ(outcome([&] { require_private_folder(folder, L"S-1-5-18"); }), kCleanupDeferred);
    EXPECT_EQ(outcome([&] { require_private_folder(folder, L"S-1-5-32-544"); }), kCleanupDeferred);
}

TEST(UpdateSecurity, AdminOnlyFolderAndCopiedDacl) {
    ScratchFolder scratch;
    const std::wstring folder = scratch / L".vln-update220-0123456789abcdef0123456789abcdef";
    create_admin_only_folder(folder);
    Handle handle = open_folder(folder);
    EXPECT_EQ(outcome([&] { require_admin_only_folder(handle.get(), folder); }), "ok");
    // The same two entries in the other order still match; the next two descriptors fail, one for
    // the missing P and one for a third entry.
    assign_security(folder, "O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");
    EXPECT_EQ(outcome([&] { require_admin_only_folder(handle.get(), folder); }), "ok");
    assign_security(folder, "O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
    EXPECT_EQ(outcome([&] { require_admin_only_folder(handle.get(), folder); }), "13");
    assign_security(folder, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)");
    EXPECT_EQ(outcome([&] { require_admin_only_folder(handle.get(), folder); }), "13");

    testing::write_test_file(scratch / L"program.exe", "old");
    testing::write_test_file(scratch / L"original-copy.exe", "old");
    assign_security(scratch / L"program.exe", "O:BAD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)");
    Handle source = open_checked_file(scratch / L"program.exe", GENERIC_READ | READ_CONTROL, FILE_SHARE_READ);
    // The target needs WRITE_DAC for the new DACL and READ_CONTROL for the read-back that follows
    // it.
    Handle target = open_checked_file(scratch / L"original-copy.exe", GENERIC_READ | WRITE_DAC | READ_CONTROL,
                                      FILE_SHARE_READ);
    EXPECT_EQ(outcome([&] { copy_protected_dacl(source.get(), target.get()); }), "ok");
}

TEST(UpdateSecurity, CustomerWriteRightsAreRefusedWith5) {
    ScratchFolder scratch;
    const std::string user = to_utf8(current_user_sid());
    const std::wstring folder = scratch / L"program";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    // The access check works on a duplicate of the token, hence TOKEN_DUPLICATE beside
    // TOKEN_QUERY.
    Handle token = open_process_token(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE);
    Handle handle = open_folder(folder);
    assign_security(folder, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;" + user + ")");
    EXPECT_EQ(outcome([&] { require_no_user_write(handle.get(), token.get()); }), "ok");
    // The user's first entry is the one that passed above; the added 0x4 alone turns the answer
    // into 5, so one right from the list is enough.
    assign_security(folder, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;" + user + ")(A;;0x4;;;" + user + ")");
    EXPECT_EQ(outcome([&] { require_no_user_write(handle.get(), token.get()); }), "5");
}

TEST(UpdateSecurity, ProbeFolderIsCreatedCheckedAndRemoved) {
    ScratchFolder scratch;
    const std::wstring sid = current_user_sid();
    const std::string nonce = to_utf8(random_nonce());
    const std::wstring program = scratch / L"vlnhost64.exe";
    EXPECT_EQ(outcome([&] { EXPECT_TRUE(probe_program_folder(program, nonce, sid)); }), "ok");
    EXPECT_TRUE(path_absent(scratch / (L".vln-update220-probe-" + from_utf8(nonce))));
    // The probe removed its folder, so the name is free again. Made by hand, it stops the next
    // probe with 183: the probe does not take over a folder it finds.
    ASSERT_TRUE(::CreateDirectoryW((scratch / (L".vln-update220-probe-" + from_utf8(nonce))).c_str(), nullptr));
    EXPECT_EQ(outcome([&] { probe_program_folder(program, nonce, sid); }), "183");
    EXPECT_EQ(outcome([&] { probe_program_folder(program, "x", sid); }), "13");
}

// What Wine answers when the engine reads a descriptor for real: the gap the
// recorded security stands in for.
TEST(UpdateSecurity, SystemReaderUnderWineRefusesThePrivateFolder) {
    ScratchFolder scratch;
    const std::wstring sid = current_user_sid();
    const std::wstring folder = scratch / L"real";
    testing::use_system_security(true);
    const std::string created = outcome([&] { create_private_folder(folder, sid, false); });
    const std::string checked = outcome([&] { require_private_folder(folder, sid); });
    testing::use_system_security(false);
    RecordProperty("create_private_folder", created);
    RecordProperty("require_private_folder", checked);
    std::printf("system security under this Windows: create %s, check %s\n", created.c_str(), checked.c_str());
    EXPECT_EQ(created, "ok");
    EXPECT_EQ(checked, kCleanupDeferred);
}

}  // namespace
}  // namespace vlupdate::core220
