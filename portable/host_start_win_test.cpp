#include "portable/host_start_win.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/unique_handle.h"
#include "portable/host_stand_in_events.h"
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

// How far the stand-in has read the observation pipe, from the events it
// sets (host_stand_in_events.h).
class StandInProgress {
public:
    StandInProgress() {
        for (std::uint32_t stage = 0; stage < events_.size(); ++stage) {
            events_[stage].reset(
                CreateEventW(nullptr, TRUE, FALSE, stand_in_read_event_name(GetCurrentProcessId(), stage).c_str()));
            ResetEvent(events_[stage].get());
        }
    }
    bool valid() const {
        for (const auto& event : events_) {
            if (!event) return false;
        }
        return true;
    }
    bool opened() const { return reached(0); }
    bool has_read(std::uint32_t records) const { return reached(records); }

private:
    bool reached(std::uint32_t stage) const { return WaitForSingleObject(events_[stage].get(), 0) == WAIT_OBJECT_0; }
    std::array<qor::UniqueKernelHandle, 3> events_;
};

// Checking until the host has read it, then the current version until the
// host has read that, then a third status that must never be written.
StatusCallback changing_status(const std::shared_ptr<StandInProgress>& host) {
    return [host]() -> std::optional<qor::update231::Status> {
        if (!host->has_read(1)) return checking();
        if (!host->has_read(2)) return current();
        return not_found();
    };
}

TEST_F(HostStart, ObservationCarriesTwoRecordsToTheHostsClient) {
    const auto host = std::make_shared<StandInProgress>();
    ASSERT_TRUE(host->valid());
    EXPECT_EQ(run(L"observe", {}, changing_status(host)), 2u | (3u << 8));
}

TEST_F(HostStart, ObservationNeverWritesAThirdRecord) {
    const auto host = std::make_shared<StandInProgress>();
    ASSERT_TRUE(host->valid());
    EXPECT_EQ(run(L"observe-raw", {}, changing_status(host)), 56u);
    EXPECT_TRUE(host->has_read(2));
}

TEST_F(HostStart, InvalidAndRepeatedStatusesAreNotWritten) {
    const auto host = std::make_shared<StandInProgress>();
    ASSERT_TRUE(host->valid());
    // The refused status is offered from the start until the host has had the
    // pipe open for two of the server's 500 ms steps, so that the server has
    // looked at it with the host connected.
    std::uint64_t opened_at = 0;
    const StatusCallback status = [host, opened_at]() mutable -> std::optional<qor::update231::Status> {
        if (opened_at == 0 && host->opened()) opened_at = GetTickCount64();
        if (opened_at == 0 || GetTickCount64() - opened_at < 1000) {
            return qor::update231::Status{2, 5, 0, 0, 0};  // refused by the rules
        }
        return current();
    };
    EXPECT_EQ(run(L"observe-raw", {}, status), 28u);
    EXPECT_TRUE(host->opened());
}

TEST_F(HostStart, NoHandOverOptionsWithoutTheirSources) {
    // Without readiness and status the host gets only the section.
    EXPECT_EQ(run(L"handles 0"), 2u) << "no ready event was named";
}

}  // namespace
