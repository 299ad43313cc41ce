#include "update/rollback_swap_win.h"

#include <gtest/gtest.h>

#include <string>

#include "update/outcome_testing.h"
#include "update/scratch_folder_testing.h"
#include "update/update_failure.h"
#include "update/update_files_win.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

using testing::outcome;
using testing::ScratchFolder;
using testing::write_test_file;

const std::string kOld = "the program before the update";
const std::string kNew = "the program the update installed";

std::string digest(const std::string& bytes) { return to_hex(sha256(bytes.data(), bytes.size())); }

// A program folder after the replacement, as the worker holds it: the new
// program under the program's name, the old one as previous.exe (opened as
// the worker opens it) and its copy as original-copy.exe in the rollback
// folder.
struct SwapFolder {
    ScratchFolder scratch;
    const std::wstring target = scratch / L"vlnhost64.exe";
    const std::wstring rollback = scratch / L".vln-update220-0123456789abcdef0123456789abcdef";
    const std::wstring previous_path = rollback + L"\\previous.exe";
    const std::wstring original_path = rollback + L"\\original-copy.exe";
    const std::wstring failed_path = rollback + L"\\failed.exe";
    Handle new_file;
    Handle previous;
    Handle original;

    SwapFolder() {
        ::CreateDirectoryW(rollback.c_str(), nullptr);
        write_test_file(target, kNew);
        write_test_file(previous_path, kOld);
        write_test_file(original_path, kOld);
        new_file = open_checked_file(target, GENERIC_READ | DELETE, FILE_SHARE_READ);
        previous = open_previous_program(previous_path);
        original = open_checked_file(original_path, GENERIC_READ | DELETE, FILE_SHARE_READ);
    }
    std::string restore() {
        return outcome([&] {
            restore_previous_program(target, previous_path, original_path, failed_path, new_file, previous.get(),
                                     original, digest(kOld), digest(kNew));
        });
    }
    // previous.exe changed through another handle after it was checked.
    void change_previous() {
        const Handle writer(::CreateFileW(previous_path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        DWORD written = 0;
        ::WriteFile(writer.get(), "X", 1, &written, nullptr);
    }
    // original-copy.exe no longer the old program (its handle opened again
    // as before).
    void change_original() {
        original.reset();
        write_test_file(original_path, "X" + kOld.substr(1));
        original = open_checked_file(original_path, GENERIC_READ | DELETE, FILE_SHARE_READ);
    }
    // Read with every sharing: the swap's own handles stay open.
    static std::string contents(const std::wstring& path) {
        if (path_absent(path)) return "absent";
        const Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
        char bytes[256] = {};
        DWORD read = 0;
        if (!file.valid() || !::ReadFile(file.get(), bytes, sizeof(bytes), &read, nullptr)) return "unreadable";
        return std::string(bytes, read);
    }
};

enum class Before {
    nothing,
    no_previous_handle,
    previous_changed,
    original_changed,
    failed_exe_present,
    new_file_gone,
    restored_once
};

struct SwapCase {
    const char* name;
    Before before;
    const char* outcome;
    const std::string* target;    // what the program path holds afterwards
    const std::string* failed;    // failed.exe, or absent
    const std::string* previous;  // previous.exe, or absent
    const std::string* original;  // original-copy.exe, or absent
};

TEST(RollbackSwap, ThePreviousProgramComesBackOnlyThroughCheckedHandles) {
    const std::string changed = "X" + kOld.substr(1);
    const std::string stray = "a file of that name";
    const std::string* absent = nullptr;
    const SwapCase cases[] = {
        {"previous_exe_goes_back", Before::nothing, "ok", &kOld, &kNew, absent, &kOld},
        {"no_previous_exe_the_original_copy_goes_back", Before::no_previous_handle, "ok", &kOld, &kNew, &kOld, absent},
        {"a_changed_previous_exe_is_not_used", Before::previous_changed, "ok", &kOld, &kNew, &changed, absent},
        {"a_changed_original_copy_is_not_needed", Before::original_changed, "ok", &kOld, &kNew, absent, &changed},
        {"failed_exe_present_stops_before_the_target", Before::failed_exe_present, "13", &kNew, &stray, &kOld, &kOld},
        {"new_file_gone_only_the_old_one_is_renamed", Before::new_file_gone, "ok", &kOld, absent, absent, &kOld},
        {"a_second_run_changes_nothing", Before::restored_once, "13", &kOld, &kNew, absent, &kOld},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.name);
        SwapFolder f;
        switch (c.before) {
            case Before::nothing:
                break;
            case Before::no_previous_handle:
                f.previous.reset();
                break;
            case Before::previous_changed:
                f.change_previous();
                break;
            case Before::original_changed:
                f.change_original();
                break;
            case Before::failed_exe_present:
                write_test_file(f.failed_path, stray);
                break;
            case Before::new_file_gone:
                f.new_file.reset();
                ASSERT_TRUE(::DeleteFileW(f.target.c_str()));
                break;
            case Before::restored_once:
                ASSERT_EQ(f.restore(), "ok");
                break;
        }
        EXPECT_EQ(f.restore(), c.outcome);
        const auto expect = [](const std::wstring& path, const std::string* bytes) {
            EXPECT_EQ(SwapFolder::contents(path), bytes ? *bytes : "absent") << to_utf8(path);
        };
        expect(f.target, c.target);
        expect(f.failed_path, c.failed);
        expect(f.previous_path, c.previous);
        expect(f.original_path, c.original);
    }
}

}  // namespace
}  // namespace vlupdate::core220
