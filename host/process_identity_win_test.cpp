#include "host/process_identity.h"

#include <gtest/gtest.h>

#include <cwctype>

#include "host/command_line.h"
#include "host/host_testing.h"
#include "reboot/process_checks.h"

namespace {

TEST(ProcessIdentity, StartUpHelpers) {
    EXPECT_TRUE(harden_dll_search(false));
    const std::wstring sid = current_user_sid_string();
    EXPECT_TRUE(wstarts_with(sid, L"S-1-"));
    EXPECT_EQ(instance_mutex_name(), L"Global\\VLN.Host." + sid);

    const std::wstring name = L"Global\\VLN.Host.test." + host_testing::random_token();
    InstanceMutex first = create_instance_mutex(name);
    EXPECT_TRUE(first.created);
    InstanceMutex second = create_instance_mutex(name);
    EXPECT_FALSE(second.created);
    EXPECT_NE(process_creation_time(GetCurrentProcess()), 0u);
    EXPECT_EQ(process_creation_time(nullptr), 0u);
}

TEST(ProcessIdentity, ExpectedProcessChecks) {
    host_testing::Child child = host_testing::start(host_testing::fixture_program(), {L"sleep", L"20000"});
    ASSERT_TRUE(child);
    const std::wstring image = process_image_path(child.process.get());
    ASSERT_FALSE(image.empty());
    const std::uint64_t created = process_creation_time(child.process.get());
    ASSERT_NE(created, 0u);
    EXPECT_TRUE(process_runs_as_current_user(child.process.get()));

    EXPECT_TRUE(is_expected_process(child.process.get(), child.pid, created, image));
    EXPECT_TRUE(is_expected_process(child.process.get(), child.pid, 0, image));
    std::wstring upper = image;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    EXPECT_TRUE(is_expected_process(child.process.get(), child.pid, created, upper));

    struct Refusal {
        const char* name;
        HANDLE process;
        std::uint32_t pid;
        std::uint64_t created;
        std::wstring image;
    };
    const std::vector<Refusal> refusals = {
        {"null handle", nullptr, child.pid, created, image},
        {"pid 0", child.process.get(), 0, created, image},
        {"other pid", child.process.get(), child.pid + 4, created, image},
        {"other creation time", child.process.get(), child.pid, created + 1, image},
        {"other image", child.process.get(), child.pid, created, image + L"x"},
    };
    for (const Refusal& r : refusals) {
        SetLastError(0);
        EXPECT_FALSE(is_expected_process(r.process, r.pid, r.created, r.image)) << r.name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << r.name;
    }

    // A peer that has ended fails even when everything else matches.
    TerminateProcess(child.process.get(), 0);
    WaitForSingleObject(child.process.get(), 10000);
    SetLastError(0);
    EXPECT_FALSE(is_expected_process(child.process.get(), child.pid, created, image));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
