#include "reboot/diagnostics_file.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/unique_handle.h"
#include "uac/security_assessment.h"
#include "uac/trust_facts_testing.h"

namespace qor::host::reboot {
namespace {

const std::wstring kRunId = L"0123456789abcdef0123456789abcdef";
const std::wstring kUser = L"S-1-5-21-1-2-3-1001";

std::wstring temp_folder(const wchar_t* name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring path = std::wstring(base) + name + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(GetTickCount64());
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

std::string read_bytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DiagnosticsFile : public ::testing::Test {
protected:
    void SetUp() override {
        run_ = {temp_folder(L"vln-diag-"), kRunId};
        origin_ = {};
        std::copy(kUser.begin(), kUser.end(), origin_.userSid);
    }
    void TearDown() override {
        DeleteFileW(file().c_str());
        RemoveDirectoryW(run_.root.c_str());
    }
    std::wstring file() const { return run_.file(kDiagnosticsFileName); }
    void record(std::uint32_t stage, std::uint32_t result, std::uint32_t error, std::uint32_t detail = 0,
                std::uint32_t exit_code = 0) {
        record_diagnostics_at(site_, latch_, stage, result, error, detail, exit_code);
    }
    DiagnosticsRecord stored() {
        DiagnosticsRecord out{};
        EXPECT_TRUE(read_diagnostics_record_at(run_, kUser, out, facts_.facts));
        return out;
    }

    RunLocation run_;
    uac::testing::TestTrustFacts facts_;
    OriginRecord origin_;
    bool elevated_ = true;
    DiagnosticsSite site_{run_, facts_.facts, [this] { return elevated_; },
                          [this](OriginRecord& o) { o = origin_; return true; }};
    DiagnosticsLatch latch_;
};

TEST_F(DiagnosticsFile, TheLatchKeepsTheFirstFailureAndTakesOneExitCode) {
    site_.run = run_;
    elevated_ = false;
    record(1, 0, 0);
    EXPECT_EQ(GetFileAttributesW(file().c_str()), INVALID_FILE_ATTRIBUTES) << "only elevated processes record";
    elevated_ = true;

    SetLastError(1234);
    record(1, 0, 0);
    EXPECT_EQ(GetLastError(), 1234u) << "the caller's last error is kept";
    uac::sd::SecurityDescriptor descriptor;
    {
        const UniqueKernelHandle handle(CreateFileW(file().c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
        std::uint32_t error = 0;
        ASSERT_TRUE(facts_.security.read(handle.get(), descriptor, error));
    }
    EXPECT_EQ(uac::sd::match_diagnostics_file_acl(descriptor, *uac::sd::parse_sid_text("S-1-5-21-1-2-3-1001")),
              uac::sd::AclMatch::matches)
        << "created with SY and BA full access and the customer's read";
    EXPECT_EQ(stored().stage, 1u);

    for (const auto& bad : std::vector<std::array<std::uint32_t, 3>>{{0, 1, 0}, {20, 1, 0}, {5, 5, 0}, {5, 1, 4096}}) {
        record(bad[0], bad[1], 0, bad[2]);
        EXPECT_EQ(stored().stage, 1u) << bad[0] << " " << bad[1] << " " << bad[2];
    }

    record(12, 2, 1460);
    record(13, 0, 0);
    DiagnosticsRecord now = stored();
    EXPECT_EQ(now.stage, 12u);
    EXPECT_EQ(now.result, 2u);
    EXPECT_EQ(now.win32Error, 1460u);
    record(13, 1, 0, 0, 1067);
    now = stored();
    EXPECT_EQ(now.stage, 12u);
    EXPECT_EQ(now.result, 2u);
    EXPECT_EQ(now.win32Error, 1460u);
    EXPECT_EQ(now.hostExitCode, 1067u);
    record(14, 1, 0, 0, 5);
    EXPECT_EQ(stored().hostExitCode, 1067u) << "a second exit code does not replace the first";
}

TEST_F(DiagnosticsFile, AFileOfAnotherSizeOrAccessListIsNeverOverwritten) {
    site_.run = run_;
    record(3, 1, 0);
    ASSERT_EQ(read_bytes(file()).size(), 32u);
    // Another entry in its access list.
    ASSERT_EQ(facts_.security.assign_path(file(), L"O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GR;;;" + kUser +
                                                      L")(A;;GR;;;BU)"),
              0u);
    record(4, 1, 0);
    DiagnosticsRecord out{};
    EXPECT_FALSE(read_diagnostics_record_at(run_, kUser, out, facts_.facts));
    ASSERT_EQ(facts_.security.assign_path(file(), L"O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + kUser + L")"),
              0u);
    record(4, 1, 0);
    ASSERT_EQ(facts_.security.assign_path(file(), L"O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GR;;;" + kUser + L")"),
              0u);
    EXPECT_EQ(stored().stage, 3u);

    // 31 bytes.
    HANDLE h = CreateFileW(file().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at{};
    at.QuadPart = 31;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
    record(5, 1, 0);
    EXPECT_EQ(read_bytes(file()).size(), 31u);
}

// The viewer's folders: Program Files owned by TrustedInstaller (as Windows
// gives it), the portable root and the run folder protected.
class DiagnosticsViewer : public ::testing::Test {
protected:
    void SetUp() override {
        program_files_ = temp_folder(L"vln-pf-");
        base_ = program_files_ + L"\\VLN Remote Support Portable";
        run_ = base_ + L"\\" + kRunId;
        CreateDirectoryW(base_.c_str(), nullptr);
        CreateDirectoryW(run_.c_str(), nullptr);
        const std::wstring ti = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
        ASSERT_EQ(facts_.security.assign_path(program_files_, L"O:" + ti + L"D:P(A;OICI;FA;;;" + ti +
                                                                   L")(A;OICI;FA;;;SY)(A;OICI;0x1200A9;;;BU)"),
                  0u);
        ASSERT_EQ(facts_.security.assign_path(base_, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"), 0u);
        ASSERT_EQ(facts_.security.assign_path(run_, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"), 0u);
        DiagnosticsSite site{{run_, kRunId}, facts_.facts, [] { return true; }, [](OriginRecord& o) {
                                 o = {};
                                 std::copy(kUser.begin(), kUser.end(), o.userSid);
                                 return true;
                             }};
        DiagnosticsLatch latch;
        record_diagnostics_at(site, latch, 12, 2, 1460, 0, 0);
        file_ = run_ + L"\\reboot-diagnostics.bin";
        ASSERT_EQ(read_bytes(file_).size(), 32u);
    }
    void TearDown() override {
        DeleteFileW(file_.c_str());
        RemoveDirectoryW(run_.c_str());
        RemoveDirectoryW(base_.c_str());
        RemoveDirectoryW(program_files_.c_str());
    }
    std::wstring view(std::optional<std::wstring> chosen, UINT* icon = nullptr, const std::wstring* pf = nullptr) {
        std::wstring shown;
        DiagnosticsViewerUi ui;
        ui.choose_file = [&](HWND, const std::wstring& base) {
            EXPECT_EQ(base, base_);
            return chosen;
        };
        ui.show_message = [&](HWND, const std::wstring& text, UINT i) {
            shown = text;
            if (icon) *icon = i;
        };
        show_diagnostics_viewer(nullptr, pf ? *pf : program_files_, ui, facts_.facts);
        return shown;
    }

    std::wstring program_files_, base_, run_, file_;
    uac::testing::TestTrustFacts facts_;
};

TEST_F(DiagnosticsViewer, ShowsOnlyAProtectedRunFoldersRecord) {
    UINT icon = 0;
    EXPECT_EQ(view(file_, &icon).substr(0, 10), L"재부팅 복귀 진단\n") << "TrustedInstaller's Program Files is accepted";
    EXPECT_EQ(icon, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_NE(view(file_).find(L"Windows 오류 번호: 1460"), std::wstring::npos);

    const std::wstring refused =
        L"이 제품의 보호된 진단 파일이 아니거나 기록을 읽을 수 없습니다. 다른 파일은 읽지 않았으며 변경하지 않았습니다.";
    std::wstring upper_run = base_ + L"\\0123456789ABCDEF0123456789ABCDEF\\reboot-diagnostics.bin";
    EXPECT_EQ(view(upper_run, &icon), refused);
    EXPECT_EQ(icon, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(view(run_ + L"\\..\\" + kRunId + L"\\reboot-diagnostics.bin"), refused);
    EXPECT_EQ(view(L"\\\\server\\share\\" + kRunId + L"\\reboot-diagnostics.bin"), refused);
    EXPECT_EQ(view(std::nullopt), L"") << "cancel ends the viewer silently";
    const std::wstring none;
    EXPECT_EQ(view(file_, nullptr, &none),
              L"보호된 진단 폴더를 확인하지 못했습니다. 파일이나 설정은 변경하지 않았습니다.");

    // A run folder that anyone may change.
    ASSERT_EQ(facts_.security.assign_path(run_, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BU)"), 0u);
    EXPECT_EQ(view(file_), refused);
    ASSERT_EQ(facts_.security.assign_path(run_, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"), 0u);
    // Program Files that users may write to.
    ASSERT_EQ(facts_.security.assign_path(program_files_, L"O:BAD:(A;OICI;FA;;;BU)"), 0u);
    EXPECT_EQ(view(file_), refused);
}

}  // namespace
}  // namespace qor::host::reboot
