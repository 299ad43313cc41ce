// The save of a received file on a real (Wine) file system, with scripted
// attachment services, since Wine has none of its own.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "files/attachment_job_win.h"
#include "files/attachment_service_system_win.h"
#include "files/attachment_service_testing_win.h"
#include "files/incoming_file_win.h"
#include "files/outgoing_file_win.h"
#include "files/temp_folder_testing_win.h"

namespace qor::direct::files {
namespace {

constexpr const char* kId = "0123456789abcdef0123456789abcdef";

std::string content() {
    std::string bytes(40000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

std::string sha256_of(std::string_view bytes) {
    auto digest = make_sha256_state();
    digest->update(bytes);
    return digest->finish_hex();
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string read_all(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out(1 << 20, '\0');
    DWORD got = 0;
    ReadFile(file, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    CloseHandle(file);
    out.resize(got);
    return out;
}

bool wait_done(const SaveJob& job) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!job.done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

struct Received {
    std::wstring target;
    std::wstring temporary;
    std::unique_ptr<AttachmentJob> job;
};

// Writes and seals `name` in `folder`, then starts its save.
Received receive(const Folder& folder, AttachmentScript& script, const std::string& bytes = content(),
                 const std::string& name = "report.pdf", official229::OfficialChecks official = {}) {
    IncomingRefusal why{};
    std::unique_ptr<IncomingFile> file = open_incoming_file_in(folder.path(), {}, name, kId, why);
    EXPECT_NE(file, nullptr);
    auto* local = static_cast<LocalIncomingFile*>(file.get());
    Received r{local->target_path(), local->temporary_path(), nullptr};
    EXPECT_TRUE(file->write(bytes));
    EXPECT_TRUE(file->seal());
    r.job = AttachmentJob::start(std::move(file), bytes.size(), sha256_of(bytes), script.factory(), std::move(official));
    EXPECT_NE(r.job, nullptr);
    return r;
}

TEST(AttachmentJob, ASavedFileIsProvedAndGetsItsNewName) {
    Folder folder(L"job");
    folder.file(folder.path() + L"\\report.pdf");  // taken: the new name is "report (1).pdf"
    AttachmentScript script;
    Received r = receive(folder, script);
    EXPECT_EQ(r.target, folder.path() + L"\\report (1).pdf");
    EXPECT_EQ(r.temporary, folder.path() + L"\\.vln-" + std::wstring(L"0123456789abcdef0123456789abcdef") + L".part.pdf");
    ASSERT_TRUE(wait_done(*r.job));
    const SaveJob::Outcome outcome = r.job->finish();
    EXPECT_TRUE(outcome.verified);
    EXPECT_TRUE(outcome.pinned);
    EXPECT_FALSE(outcome.blocked);
    // The service saw the calls in their order, with the temporary path and the new name.
    const std::vector<std::wstring> expected = {L"SetClientGuid", L"SetClientTitle:벨노르 원격지원", L"SetLocalPath",
                                                L"SetFileName:report (1).pdf", L"CheckPolicy", L"Save"};
    EXPECT_EQ(script.calls, expected);
    EXPECT_EQ(script.local_path, r.temporary);
    // Pinned: nobody else may write or delete it before its rename.
    EXPECT_EQ(CreateFileW(r.temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    ASSERT_TRUE(r.job->commit());
    EXPECT_EQ(read_all(r.target), content());
    EXPECT_FALSE(exists(r.temporary));
    r.job.reset();
    EXPECT_TRUE(exists(r.target));  // a committed file stays with the job's end
}

TEST(AttachmentJob, TheRenameNeverReplacesAFileThatAppeared) {
    Folder folder(L"job");
    AttachmentScript script;
    Received r = receive(folder, script);
    ASSERT_TRUE(wait_done(*r.job));
    ASSERT_TRUE(r.job->finish().verified);
    folder.file(r.target);
    EXPECT_FALSE(r.job->commit());
    EXPECT_EQ(read_all(r.target), "");
    EXPECT_TRUE(r.job->discard());
    EXPECT_FALSE(exists(r.temporary));
}

TEST(AttachmentJob, SavesThatFailOrChangeTheFile) {
    struct Case {
        const char* what;
        AttachmentScript::Save save;
        std::uint32_t fail_stage;
        HRESULT create_hr;
        bool blocked;
        bool left_on_disk;  // not the file received: not the job's to delete
        std::uint32_t stage;
    };
    const std::vector<Case> cases = {
        {"blocked by policy", AttachmentScript::Save::block, 0, S_OK, true, false, attachment_stage_save},
        {"no service", AttachmentScript::Save::pass, 0, REGDB_E_CLASSNOTREG, false, false, attachment_stage_create},
        {"client guid refused", AttachmentScript::Save::pass, 1, S_OK, false, false, attachment_stage_client_guid},
        {"local path refused", AttachmentScript::Save::pass, 3, S_OK, false, false, attachment_stage_local_path},
        {"file name refused", AttachmentScript::Save::pass, 4, S_OK, false, false, attachment_stage_file_name},
        {"bytes changed in place", AttachmentScript::Save::change_bytes, 0, S_OK, false, false, attachment_stage_save},
        {"file replaced", AttachmentScript::Save::replace, 0, S_OK, false, true, attachment_stage_save},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder(L"job");
        AttachmentScript script;
        script.save = c.save;
        script.fail_stage = c.fail_stage;
        script.create_hr = c.create_hr;
        Received r = receive(folder, script);
        ASSERT_TRUE(wait_done(*r.job));
        const SaveJob::Outcome outcome = r.job->finish();
        EXPECT_FALSE(outcome.verified);
        EXPECT_FALSE(outcome.pinned);
        EXPECT_EQ(outcome.blocked, c.blocked);
        EXPECT_EQ(outcome.left_on_disk, c.left_on_disk);
        EXPECT_EQ(r.job->stage(), c.stage);
        EXPECT_EQ(exists(r.temporary), c.left_on_disk);
        EXPECT_FALSE(exists(r.target));
        EXPECT_FALSE(r.job->commit());
    }
}

TEST(AttachmentJob, BlockedDetailNamesTheStepAndThePolicy) {
    Folder folder(L"job");
    AttachmentScript script;
    script.save = AttachmentScript::Save::block;
    script.policy_hr = static_cast<HRESULT>(0x80070005L);
    Received r = receive(folder, script);
    ASSERT_TRUE(wait_done(*r.job));
    const SaveJob::Outcome outcome = r.job->finish();
    ASSERT_TRUE(outcome.blocked);
    EXPECT_EQ(outcome.blocked_detail,
              L"\r\n단계: Windows 저장 · 0x800C000E\r\n실행 정책: 거부 (0x80070005) · COM 0x00000000");
}

TEST(AttachmentJob, ACancelDuringTheSaveRemovesTheFile) {
    Folder folder(L"job");
    AttachmentScript script;
    script.save = AttachmentScript::Save::slow;
    Received r = receive(folder, script);
    ASSERT_TRUE(script.wait_for_save_entered());
    EXPECT_FALSE(r.job->done());
    r.job->cancel();
    script.release();
    ASSERT_TRUE(wait_done(*r.job));
    const SaveJob::Outcome outcome = r.job->finish();
    EXPECT_FALSE(outcome.verified);
    EXPECT_FALSE(exists(r.temporary));
    EXPECT_FALSE(r.job->commit());
}

TEST(AttachmentJob, ResultTexts) {
    EXPECT_EQ(hresult_hex(0), L"0x00000000");
    EXPECT_EQ(hresult_hex(0x800C000E), L"0x800C000E");
    AttachmentStatus none;
    EXPECT_EQ(attachment_result_text(9, E_FAIL, none), L"\r\n단계: 확인 불가 · 0x80004005\r\n실행 정책: 미확인 · COM 미확인");
    AttachmentStatus asked;
    asked.policy_called = true;
    asked.policy_hr = S_FALSE;
    asked.com_attempted = true;
    asked.com_hr = S_OK;
    EXPECT_EQ(attachment_result_text(0, E_FAIL, asked),
              L"\r\n단계: 보안 객체 생성 · 0x80004005\r\n실행 정책: 확인 필요 (0x00000001) · COM 0x00000000");
}

// What only real Windows shows: Wine registers no attachment service, so
// the shipped program's save fails at its first step here.
TEST(AttachmentJob, TheSystemServiceIsMissingUnderWine) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::unique_ptr<AttachmentService> service;
    const HRESULT hr = create_system_attachment_service(service);
    CoUninitialize();
    if (SUCCEEDED(hr)) GTEST_SKIP() << "this system has an attachment service";
    EXPECT_EQ(service, nullptr);
}

TEST(IncomingFile, TemporaryFilesAndTheirRefusals) {
    Folder folder(L"incoming");
    IncomingRefusal why{};
    // The temporary name carries the target's extension; none without one.
    EXPECT_EQ(temporary_path_for(L"C:\\d\\notes", kId), L"C:\\d\\.vln-0123456789abcdef0123456789abcdef.part");
    EXPECT_EQ(temporary_path_for(L"C:\\d\\a.tar.gz", kId), L"C:\\d\\.vln-0123456789abcdef0123456789abcdef.part.gz");
    // In a deep folder a short name's save path fits while its temporary
    // path does not: refused before the offer is accepted.
    const std::wstring deep = folder.path() + L"\\" + std::wstring(239 - 10 - folder.path().size() - 1, L'd');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    EXPECT_EQ(open_incoming_file_in(deep, {}, "a.txt", kId, why), nullptr);
    EXPECT_EQ(why, IncomingRefusal::temp_failed);
    auto file = open_incoming_file_in(folder.path(), {}, "a.txt", kId, why);
    ASSERT_NE(file, nullptr);
    // The same transfer id again: its temporary file exists, CREATE_NEW fails.
    EXPECT_EQ(open_incoming_file_in(folder.path(), {}, "other.txt", kId, why), nullptr);
    EXPECT_EQ(why, IncomingRefusal::temp_failed);
    // A file given up without a save goes with its handle.
    const std::wstring temporary = static_cast<LocalIncomingFile*>(file.get())->temporary_path();
    EXPECT_TRUE(exists(temporary));
    file.reset();
    EXPECT_FALSE(exists(temporary));
}

}  // namespace
}  // namespace qor::direct::files
