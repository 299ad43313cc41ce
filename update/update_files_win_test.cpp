#include "update/update_files_win.h"

#include <gtest/gtest.h>

#include <functional>

#include "update/scratch_folder_testing.h"
#include "update/update_failure.h"
#include "update/update_roles.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

using testing::read_test_file;
using testing::ScratchFolder;
using testing::write_test_file;

// 0 when f returns, the Failure's code, -1 for a runtime error.
int code_of(const std::function<void()>& f) {
    try {
        f();
        return 0;
    } catch (const native220::Failure& failure) {
        return failure.code();
    } catch (const std::runtime_error&) {
        return -1;
    }
}

std::vector<std::wstring> names_in(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return names;
}

TEST(UpdateFiles, WriteNewFileRefusesAnExistingFileWith80) {
    ScratchFolder scratch;
    write_test_file(scratch / L"new.exe", "old");
    EXPECT_EQ(code_of([&] { write_new_file(scratch / L"new.exe", std::string_view("new")); }), 80);
    EXPECT_EQ(read_test_file(scratch / L"new.exe"), "old");
    write_new_file(scratch / L"other.exe", std::string(200000, 'z'));
    EXPECT_EQ(read_test_file(scratch / L"other.exe"), std::string(200000, 'z'));
}

TEST(UpdateFiles, AtomicWriteReplacesTheTargetAndLeavesNoTemporaryFileWhenItFails) {
    ScratchFolder scratch;
    write_test_file(scratch / L"last-failure.json", "before");
    write_file_atomic(scratch / L"last-failure.json", "after");
    EXPECT_EQ(read_test_file(scratch / L"last-failure.json"), "after");

    // A folder in the target's place: the final move fails.
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"plan.json").c_str(), nullptr));
    EXPECT_NE(code_of([&] { write_file_atomic(scratch / L"plan.json", "x"); }), 0);
    for (const std::wstring& name : names_in(scratch.path())) {
        EXPECT_NE(name.rfind(L"result-", 0), 0u) << ::testing::PrintToString(name);
    }
    EXPECT_EQ(names_in(scratch.path()).size(), 2u);
}

TEST(UpdateFiles, CheckedOpensRefuseFoldersLinksAndOtherPaths) {
    ScratchFolder scratch;
    write_test_file(scratch / L"a.bin", "abc");
    EXPECT_EQ(code_of([&] { open_checked_file(scratch / L"a.bin", GENERIC_READ, FILE_SHARE_READ); }), 0);
    EXPECT_EQ(code_of([&] { open_checked_file(scratch / L"A.BIN", GENERIC_READ, FILE_SHARE_READ); }), 0);
    EXPECT_EQ(code_of([&] { open_checked_file(scratch / L"missing.bin", GENERIC_READ, FILE_SHARE_READ); }), 2);
    ASSERT_TRUE(::CreateDirectoryW((scratch / L"folder").c_str(), nullptr));
    // A folder does not even open as a file (5); a path that resolves
    // elsewhere than written is refused.
    EXPECT_EQ(code_of([&] { open_checked_file(scratch / L"folder", GENERIC_READ, FILE_SHARE_READ); }), 5);
    EXPECT_EQ(code_of([&] { open_checked_file(scratch / L"folder\\..\\a.bin", GENERIC_READ, FILE_SHARE_READ); }), 13);
    if (::CreateHardLinkW((scratch / L"b.bin").c_str(), (scratch / L"a.bin").c_str(), nullptr)) {
        EXPECT_EQ(code_of([&] { open_checked_file(scratch / L"a.bin", GENERIC_READ, FILE_SHARE_READ); }), 13);
        EXPECT_EQ(code_of([&] { read_bounded_file(scratch / L"b.bin", 100); }), 13);
    }
}

TEST(UpdateFiles, HashesAndBoundedReads) {
    ScratchFolder scratch;
    write_test_file(scratch / L"abc", "abc");
    EXPECT_EQ(hash_path(scratch / L"abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(file_has_hash(scratch / L"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(read_bounded_file(scratch / L"abc", 3), "abc");
    EXPECT_EQ(code_of([&] { read_bounded_file(scratch / L"abc", 2); }), 13);
    {
        Handle big(::CreateFileW((scratch / L"big").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
        LARGE_INTEGER size{};
        size.QuadPart = 67108865;
        ASSERT_TRUE(::SetFilePointerEx(big.get(), size, nullptr, FILE_BEGIN) && ::SetEndOfFile(big.get()));
    }
    EXPECT_EQ(code_of([&] { hash_path(scratch / L"big"); }), 13);
    EXPECT_TRUE(path_absent(scratch / L"missing"));
    EXPECT_FALSE(path_absent(scratch / L"abc"));
    delete_file_checked(scratch / L"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(path_absent(scratch / L"abc"));
}

TEST(UpdateFiles, ListFolderAllowsOnlyNamedPlainFiles) {
    ScratchFolder scratch;
    const std::wstring folder = scratch / L"job";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    write_test_file(folder + L"\\plan.json", "{}");
    write_test_file(folder + L"\\new.exe", "x");
    EXPECT_EQ(list_folder(folder, {L"new.exe", L"plan.json", L"applied.json"}),
              (std::vector<std::wstring>{L"new.exe", L"plan.json"}));
    EXPECT_EQ(code_of([&] { list_folder(folder, {L"plan.json"}); }), 13);
    EXPECT_EQ(code_of([&] { list_folder(folder, {L"NEW.EXE", L"plan.json"}); }), 13);
    ASSERT_TRUE(::CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
    EXPECT_EQ(code_of([&] { list_folder(folder, {L"new.exe", L"plan.json", L"sub"}); }), 13);
}

class BuiltHostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = scratch_ / L"VLN-Host.exe";
        ASSERT_TRUE(::CopyFileW(from_utf8(VLN_HOST_PROGRAM).c_str(), program_.c_str(), TRUE));
        bytes_ = read_test_file(program_);
        manifest_.version = "2.3.9";
        manifest_.sha256 = hash_path(program_);
        manifest_.path = file_path_of(manifest_.sha256);
        manifest_.bytes = bytes_.size();
    }
    ScratchFolder scratch_;
    std::wstring program_;
    std::string bytes_;
    VerifiedManifest manifest_;
};

TEST_F(BuiltHostProgram, CheckFileVersionTiesTheFileToTheManifest) {
    EXPECT_EQ(code_of([&] { check_file_version(program_, manifest_); }), 0);
    VerifiedManifest other = manifest_;
    other.version = "2.3.10";
    EXPECT_EQ(code_of([&] { check_file_version(program_, other); }), 13);
    other = manifest_;
    other.bytes += 1;
    EXPECT_EQ(code_of([&] { check_file_version(program_, other); }), 13);
    other = manifest_;
    other.sha256[0] = other.sha256[0] == '0' ? '1' : '0';
    EXPECT_EQ(code_of([&] { check_file_version(program_, other); }), 13);
}

TEST_F(BuiltHostProgram, CheckFileVersionRefusesADll) {
    std::string dll = bytes_;
    const std::uint32_t e = static_cast<std::uint8_t>(dll[60]) | static_cast<std::uint8_t>(dll[61]) << 8;
    dll[e + 23] = static_cast<char>(dll[e + 23] | 0x20);  // IMAGE_FILE_DLL
    const std::wstring path = scratch_ / L"library.exe";
    write_test_file(path, dll);
    VerifiedManifest manifest = manifest_;
    manifest.sha256 = hash_path(path);
    EXPECT_NE(code_of([&] { check_file_version(path, manifest); }), 0);
}

TEST(UpdateFiles, LoadPlanReadsTheStagingFolderPlan) {
    ScratchFolder scratch;
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    const std::wstring folder = scratch / from_utf8(nonce);
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    UpdatePlan plan;
    plan.role = "host";
    plan.current = "2.3.9";
    plan.nonce = nonce;
    plan.old_hash = std::string(64, 'b');
    plan.manifest = "{}";
    plan.target = L"C:\\Program Files\\VLN Remote Support\\VLN-Host.exe";
    plan.parent_creation = 1;
    plan.parent_pid = 77;
    plan.floor = 50;
    write_test_file(folder + L"\\plan.json", build_plan(plan).dump());
    EXPECT_EQ(load_plan(folder, "host"), plan);

    plan.target = L"C:\\Program Files\\..\\VLN-Host.exe";
    write_test_file(folder + L"\\plan.json", build_plan(plan).dump());
    EXPECT_EQ(code_of([&] { load_plan(folder, "host"); }), -1);
    write_test_file(folder + L"\\plan.json", std::string(32769, ' '));
    EXPECT_EQ(code_of([&] { load_plan(folder, "host"); }), 13);
}

TEST(UpdateFiles, NonceAndClock) {
    const std::wstring a = random_nonce();
    EXPECT_TRUE(is_nonce(to_utf8(a)));
    EXPECT_NE(a, random_nonce());
    EXPECT_GT(unix_time_now(), 1700000000);
}

}  // namespace
}  // namespace vlupdate::core220
