// The outside harness of the exit hand-over child: every fixture runs in its
// own VLN-Host with an inherited section, reports through the ready event,
// leaves the state it promised in the section, and holds (or not) until the
// stop event is set.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/exit_section.h"
#include "host/host_testing.h"

namespace {

struct FixtureCase {
    const wchar_t* name;
    std::uint32_t state;
    bool holds;
};

struct InheritedSection {
    qor::UniqueKernelHandle section;
    std::uint32_t* words = nullptr;

    InheritedSection() {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, exit_section_size, nullptr));
        if (section) words = static_cast<std::uint32_t*>(MapViewOfFile(section.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (words) initialise_exit_section(words);
    }
    ~InheritedSection() {
        if (words) UnmapViewOfFile(words);
    }
};

TEST(Exit216Child, EachFixtureLeavesItsStateAndHoldsAsPromised) {
    // The operator's close returns the host to its list and tells the
    // launcher nothing; the fixture then closes the window itself and holds.
    const std::vector<FixtureCase> cases = {
        {L"operator-normal", exit_state_open, true},       {L"operator-block", exit_state_open, true},
        {L"customer-normal", exit_state_end_requested, false}, {L"customer-block", exit_state_end_requested, true},
        {L"local-normal", exit_state_end_requested, false},    {L"local-block", exit_state_end_requested, true},
        {L"query-inhibit", exit_state_closing, true},      {L"reboot-inhibit", exit_state_closing, true},
        {L"unarmed-block", exit_state_open, true},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        InheritedSection section;
        ASSERT_NE(section.words, nullptr);
        const std::wstring token = host_testing::random_token();
        const std::wstring base = L"Local\\VLNExit216Fixture_" + token;
        qor::UniqueKernelHandle ready(CreateEventW(nullptr, TRUE, FALSE, (base + L"_ready").c_str()));
        qor::UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, (base + L"_stop").c_str()));
        ASSERT_TRUE(ready.valid() && stop.valid());
        host_testing::Child child = host_testing::start(
            host_testing::host_program(),
            {L"--vln-exit216-child", host_testing::decimal(section.section.get()), c.name, token},
            {section.section.get()});
        ASSERT_TRUE(child);

        const HANDLE waits[] = {ready.get(), child.process.get()};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 30000);
        ASSERT_EQ(woke, WAIT_OBJECT_0) << "the child ended or hung before it was ready, exit "
                                       << host_testing::wait_exit(child, 0);
        EXPECT_EQ(load_exit_state(section.words), c.state);
        if (c.holds) {
            // A holding child must still be there for the harness to release.
            EXPECT_EQ(WaitForSingleObject(child.process.get(), 500), static_cast<DWORD>(WAIT_TIMEOUT));
            SetEvent(stop.get());
        }
        EXPECT_EQ(host_testing::wait_exit(child, 30000), 0u);
    }
}

}  // namespace
