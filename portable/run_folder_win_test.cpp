#include "portable/run_folder_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "portable/launcher_failure.h"
#include "portable/payload_win.h"
#include "portable/run_cleanup_testing.h"
#include "portable/run_folder_acl.h"
#include "uac/trust_facts_testing.h"

namespace {

namespace fs = std::filesystem;

// Windows stores the descriptor an object is created with; Wine does not,
// so the double records it and hands it back.
class RecordedRunFolderSecurity final : public RunFolderSecurity {
public:
    std::uint32_t read(HANDLE object, qor::uac::sd::SecurityDescriptor& out) override {
        std::uint32_t error = 0;
        return recording.read(object, out, error) ? 0 : (error ? error : 13);
    }
    void created_with(HANDLE object, std::wstring_view sddl) override { recording.assign(object, sddl); }

    qor::uac::testing::RecordingSecurity recording;
};

using portable_testing::failure_of;

std::string file_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class RunFolder : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The final path is the comparison's reference: resolve the temp
        // folder once through a handle.
        qor::UniqueKernelHandle base(CreateFileW(temp, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(base);
        base_ = fs::path(handle_final_path(base.get())) /
                (L"vln-run-folder-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64()));
        fs::create_directories(base_);
    }
    void TearDown() override {
        pins_.clear();
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    qor::UniqueKernelHandle make_run_folder(const fs::path& run) {
        auto folder = open_protected_folder(run, run_folder_sddl, true, L"", security_);
        for (const wchar_t* sub : {L"assets", L"assets\\fonts"}) {
            pins_.push_back(open_protected_folder(run / sub, run_folder_sddl, true, L"", security_));
        }
        return folder;
    }

    fs::path base_;
    RecordedRunFolderSecurity security_;
    std::vector<qor::UniqueKernelHandle> pins_;
};

TEST_F(RunFolder, PlacesEveryEmbeddedFileAndNeverOverwrites) {
    const fs::path run = base_ / L"0123456789abcdef0123456789abcdef";
    auto folder = make_run_folder(run);
    std::vector<qor::UniqueKernelHandle> placed;
    for (const auto& row : embedded_files) {
        placed.push_back(place_embedded_file(run, row, run_folder_sddl, security_));
        const ResourceView view = check_embedded_resource(row);
        EXPECT_EQ(file_bytes(run / fs::path(row.relative_path)),
                  std::string(reinterpret_cast<const char*>(view.bytes), view.size));
    }
    // While pinned a placed file cannot be written, renamed or deleted.
    EXPECT_FALSE(DeleteFileW((run / L"VLN-Host.exe").c_str()));
    EXPECT_FALSE(MoveFileW((run / L"OPENSSL_LICENSE.txt").c_str(), (run / L"moved.txt").c_str()));

    const std::string before = file_bytes(run / L"assets\\fonts\\OFL.txt");
    const Failure again = failure_of([&] { place_embedded_file(run, embedded_files[5], run_folder_sddl, security_); });
    EXPECT_EQ(again.message, L"내장 파일을 새로 배치하지 못했습니다. 기존 파일은 덮어쓰지 않습니다.");
    EXPECT_EQ(again.code, static_cast<std::uint32_t>(ERROR_FILE_EXISTS));
    EXPECT_EQ(file_bytes(run / L"assets\\fonts\\OFL.txt"), before);
}

TEST_F(RunFolder, NeverReusesARunFolder) {
    const fs::path run = base_ / L"fedcba9876543210fedcba9876543210";
    fs::create_directories(run);
    const Failure failure = failure_of([&] { open_protected_folder(run, run_folder_sddl, true, L"", security_); });
    EXPECT_EQ(failure.code, 183u);
    EXPECT_EQ(failure.message, L"임시 보호 폴더를 새로 만들지 못했습니다. 기존 폴더는 재사용하지 않습니다.");
}

TEST_F(RunFolder, ADescriptorThatDoesNotConvertCreatesNothing) {
    const fs::path run = base_ / L"0123456789abcdef0123456789abcdef";
    auto folder = make_run_folder(run);
    const wchar_t* broken = L"O:BAG:BAD:P(not a descriptor)";
    struct Case {
        const char* name;
        std::function<void()> create;
        fs::path left_alone;
    };
    const Case cases[] = {
        {"folder", [&] { open_protected_folder(base_ / L"next", broken, true, L"", security_); }, base_ / L"next"},
        {"placed file", [&] { place_embedded_file(run, embedded_files[0], broken, security_); },
         run / fs::path(embedded_files[0].relative_path)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Failure failure = failure_of(c.create);
        EXPECT_EQ(failure.message, L"임시 보호 폴더 권한을 준비하지 못했습니다.");
        EXPECT_FALSE(fs::exists(c.left_alone));
    }
}

TEST_F(RunFolder, RefusesAHardLinkedFile) {
    const fs::path file = base_ / L"linked.txt";
    std::ofstream(file) << "x";
    ASSERT_TRUE(CreateHardLinkW((base_ / L"other-name.txt").c_str(), file.c_str(), nullptr));
    const Failure failure = failure_of([&] { pin_placed_file(file, false, L"", security_); });
    EXPECT_EQ(failure.code, 5u);
    EXPECT_EQ(failure.message, L"실행 파일에 다른 하드 링크가 있어 사용할 수 없습니다.");
}

TEST_F(RunFolder, PinChecksKindAndFinalPath) {
    const fs::path file = base_ / L"plain.txt";
    std::ofstream(file) << "x";
    EXPECT_EQ(failure_of([&] { pin_path_chain(file, false, security_); }).message,
              L"실행 경로의 파일·폴더 종류가 달라 사용할 수 없습니다.");
    // Letter case alone is the same path.
    std::wstring upper = base_.wstring();
    for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
    EXPECT_EQ(failure_of([&] { pin_path_chain(upper, false, security_); }).code, 0u);
    EXPECT_EQ(failure_of([&] { require_local_path(L"\\\\server\\share\\vlnhost64.exe"); }).code, 161u);
    EXPECT_EQ(failure_of([&] { require_local_path(L"\\\\?\\C:\\vlnhost64.exe"); }).code, 161u);
    EXPECT_EQ(failure_of([&] { pin_path_chain(base_ / L".." / base_.filename(), false, security_); }).message,
              L"폴더 경로가 올바르지 않습니다.");
}

TEST_F(RunFolder, WinesSynthesisedDescriptorIsRefusedByTheRealReader) {
    // Wine stores no descriptor: what GetSecurityInfo gives back is owned by
    // the user and not protected, so the strict rule refuses the folder.
    const fs::path run = base_ / L"00000000000000000000000000000000";
    const Failure failure =
        failure_of([&] { open_protected_folder(run, run_folder_sddl, true, L"", system_run_folder_security()); });
    EXPECT_EQ(failure.code, 5u);
    EXPECT_EQ(failure.message, L"보호 폴더 권한이 안전하지 않아 실행 또는 정리하지 않습니다.");
}

TEST_F(RunFolder, SourceImagePinRepinsAndDetectsAReplacement) {
    const fs::path image = base_ / L"vlnhost64.exe";
    std::ofstream(image) << "old";
    {
        // An updater holds the file for replacing it.
        qor::UniqueKernelHandle updater(CreateFileW(image.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(updater);
        EXPECT_FALSE(SourceImagePin::open(image, false).handle);
        SourceImagePin pin(image, SourceImagePin::open(image, true));
        ASSERT_TRUE(pin.handle());
        EXPECT_TRUE(pin.repin_pending());
        EXPECT_FALSE(pin.repin()) << "the updater still holds it";
        updater.reset();
        EXPECT_TRUE(pin.repin());
        EXPECT_FALSE(pin.repin_pending());
    }
    qor::UniqueKernelHandle updater(CreateFileW(image.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    SourceImagePin pin(image, SourceImagePin::open(image, true));
    ASSERT_TRUE(pin.repin_pending());
    updater.reset();
    // The update moves the old file aside and puts a new one in its place.
    ASSERT_TRUE(MoveFileW(image.c_str(), (base_ / L"old.exe").c_str()));
    std::ofstream(image) << "new";
    const Failure failure = failure_of([&] { pin.repin(); });
    EXPECT_EQ(failure.code, 5u);
    EXPECT_EQ(failure.message, L"업데이트 후 실행 파일이 변경되었습니다.");
}

}  // namespace
