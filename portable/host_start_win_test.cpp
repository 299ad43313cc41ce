#include "portable/host_start_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "foundation/unique_handle.h"
#include "portable/launcher_failure.h"

namespace {

namespace fs = std::filesystem;

fs::path own_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// A run folder holding the host stand-in as its VLN-Host.exe.
class HostStart : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        folder_ = fs::path(temp) / (L"vln-host-start-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(GetTickCount64()));
        fs::create_directories(folder_);
        fs::copy_file(own_folder() / L"portable_host_stand_in.exe", folder_ / L"VLN-Host.exe");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::uint32_t run(const std::wstring& mode, const ReadinessCallback& ready = {},
                      const StatusCallback& status = {}, bool portable = true) {
        return run_host(folder_, mode, portable, ready, nullptr, status);
    }

    fs::path folder_;
};

std::uint64_t elapsed_since(std::uint64_t start) { return GetTickCount64() - start; }

TEST_F(HostStart, EndsAHostThatKeepsAskingAfterTenSeconds) {
    const std::uint64_t start = GetTickCount64();
    EXPECT_EQ(run(L"ask-end"), 1067u);
    EXPECT_GE(elapsed_since(start), 10000u);
    EXPECT_LT(elapsed_since(start), 13000u);
}

TEST_F(HostStart, NeverEndsAHostThatClosesByItself) {
    EXPECT_EQ(run(L"ask-then-close"), 7u);
}

TEST_F(HostStart, BrokerInstallOverItsLimitFailsWith1460) {
    const std::uint64_t start = GetTickCount64();
    try {
        run(L"sleep 60000", {}, {}, false);
        ADD_FAILURE() << "the wait did not time out";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.code, 1460u);
        EXPECT_EQ(failure.message, L"원격지원 프로세스 종료를 확인하지 못했습니다.");
    }
    EXPECT_GE(elapsed_since(start), 30000u);
    EXPECT_LT(elapsed_since(start), 36000u);
}

TEST_F(HostStart, InheritsOnlyTheSectionAndTheEvent) {
    // An inheritable handle of the launcher that is not on the list.
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    qor::UniqueKernelHandle stray(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    ASSERT_TRUE(stray);
    const std::wstring mode = L"handles " + handle_decimal_text(stray.get());
    EXPECT_EQ(run(mode, [] { return true; }), 0u);
}

TEST_F(HostStart, CallsReadinessUntilItSucceedsOnce) {
    int calls = 0;
    EXPECT_EQ(run(L"ready", [&] { return ++calls >= 2; }), 0u);
    EXPECT_EQ(calls, 2);
}

qor::update231::Status checking() { return {2, 1, 0, 0, 0}; }
qor::update231::Status current() { return {3, 1, 0, 0, 200}; }
qor::update231::Status not_found() { return {4, 1, 0, 0, 404}; }

// Checking for the first second, then the current version, then a third
// status that must never be written.
StatusCallback changing_status() {
    const std::uint64_t start = GetTickCount64();
    return [start]() -> std::optional<qor::update231::Status> {
        const std::uint64_t t = GetTickCount64() - start;
        if (t < 1000) return checking();
        if (t < 2500) return current();
        return not_found();
    };
}

TEST_F(HostStart, ObservationCarriesTwoRecordsToTheHostsClient) {
    EXPECT_EQ(run(L"observe", {}, changing_status()), 2u | (3u << 8));
}

TEST_F(HostStart, ObservationNeverWritesAThirdRecord) {
    EXPECT_EQ(run(L"observe-raw", {}, changing_status()), 56u);
}

TEST_F(HostStart, InvalidAndRepeatedStatusesAreNotWritten) {
    const std::uint64_t start = GetTickCount64();
    const StatusCallback status = [start]() -> std::optional<qor::update231::Status> {
        if (GetTickCount64() - start < 1500) return qor::update231::Status{2, 5, 0, 0, 0};  // refused by the rules
        return current();
    };
    EXPECT_EQ(run(L"observe-raw", {}, status), 28u);
}

TEST_F(HostStart, NoHandOverOptionsWithoutTheirSources) {
    // Without readiness and status the host gets only the section.
    EXPECT_EQ(run(L"handles 0"), 2u) << "no ready event was named";
}

}  // namespace
