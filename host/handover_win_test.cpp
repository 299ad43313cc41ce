// The hand-over objects in this process, and the ready event through a
// child that runs the host window.
#include <gtest/gtest.h>

#include "host/exit_handover.h"
#include "host/exit_section.h"
#include "host/host_app.h"
#include "host/host_testing.h"

namespace {

HANDLE inheritable_section() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 32, nullptr);
    auto* words = static_cast<std::uint32_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 32));
    initialise_exit_section(words);
    UnmapViewOfFile(words);
    return section;
}

DWORD handle_flags(HANDLE h) {
    DWORD flags = 0;
    GetHandleInformation(h, &flags);
    return flags;
}

class AllowingTrust final : public HandoverTrust {
public:
    bool portable = true, image = true, elevated = true;
    bool is_portable_instance() override { return portable; }
    bool is_expected_host_image() override { return image; }
    bool is_elevated() override { return elevated; }
};

TEST(HandOver, ParsesDecimalHandles) {
    HANDLE h = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(parse_decimal_handle(L"18446744073709551615", h));
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(parse_decimal_handle(L"18446744073709551614", h));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h), UINTPTR_MAX - 1);
    EXPECT_FALSE(parse_decimal_handle(L"0", h));
}

TEST(HandOver, AdoptsTheSectionAndClearsItsInheritance) {
    HANDLE section = inheritable_section();
    Exit216Mapping mapping;
    ASSERT_TRUE(mapping.adopt(section));
    EXPECT_TRUE(mapping.attached);
    EXPECT_EQ(handle_flags(section) & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_FALSE(mapping.adopt(inheritable_section()));  // one section per mapping

    // A second, non-inheritable handle to the same section is refused.
    HANDLE duplicate = nullptr;
    DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS);
    Exit216Mapping other;
    EXPECT_FALSE(other.adopt(duplicate));
    CloseHandle(duplicate);
}

TEST(HandOver, EndRequestsAndClosingThroughHostApp) {
    Exit216Mapping mapping;
    ASSERT_TRUE(mapping.create());
    HostApp app(nullptr, std::nullopt, &mapping);
    app.request_exit216_action(exit_reason_support_ended);
    app.request_exit216_action(exit_reason_window_closed);
    EXPECT_EQ(mapping.view[word_state], exit_state_end_requested);
    EXPECT_EQ(mapping.view[word_reason], exit_reason_support_ended);
    app.mark_exit216_closing();
    EXPECT_EQ(mapping.view[word_state], exit_state_closing);
    EXPECT_TRUE(app.exit216_closing);

    // While a reboot is armed an end request becomes "closing by itself".
    Exit216Mapping second;
    ASSERT_TRUE(second.create());
    HostApp rebooting(nullptr, std::nullopt, &second);
    rebooting.reboot_armed = true;
    rebooting.request_exit216_action(exit_reason_window_closed);
    EXPECT_EQ(second.view[word_state], exit_state_closing);
    EXPECT_EQ(second.view[word_reason], 0u);

    // A section held but not attached is never written.
    HANDLE section = inheritable_section();
    auto* words = static_cast<std::uint32_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 32));
    words[word_state] = exit_state_end_requested;
    Exit216Mapping held;
    EXPECT_FALSE(held.adopt(section));
    HostApp idle(nullptr, std::nullopt, &held);
    idle.mark_exit216_closing();
    EXPECT_EQ(words[word_state], exit_state_end_requested);
    UnmapViewOfFile(words);
}

TEST(HandOver, PortableChecksRefuseWithFive) {
    AllowingTrust trust;
    {
        Exit216Mapping mapping;
        ReadyEventSlot ready;
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE event = CreateEventW(&sa, TRUE, TRUE, nullptr);
        HANDLE section = inheritable_section();
        EXPECT_EQ(adopt_portable_handover(reinterpret_cast<std::uintptr_t>(section), host_testing::decimal(event), trust,
                                          mapping, ready),
                  0u);
        EXPECT_EQ(ready.event, event);
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // reset on adoption
        EXPECT_TRUE(signal_ui_ready_lambda(ready));
        EXPECT_TRUE(ready.signalled);
        EXPECT_EQ(ready.event, nullptr);
        EXPECT_TRUE(signal_ui_ready_lambda(ready));  // once only
    }
    for (int refused = 0; refused < 3; ++refused) {
        AllowingTrust partial;
        (refused == 0 ? partial.portable : refused == 1 ? partial.image : partial.elevated) = false;
        Exit216Mapping mapping;
        ReadyEventSlot ready;
        EXPECT_EQ(adopt_portable_handover(reinterpret_cast<std::uintptr_t>(inheritable_section()), std::nullopt,
                                          partial, mapping, ready),
                  5u);
    }
    Exit216Mapping mapping;
    ReadyEventSlot ready;
    qor::UniqueKernelHandle plain(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(adopt_portable_handover(reinterpret_cast<std::uintptr_t>(inheritable_section()),
                                      host_testing::decimal(plain.get()), trust, mapping, ready),
              5u);
    Exit216Mapping mapping2;
    ReadyEventSlot ready2;
    EXPECT_EQ(adopt_portable_handover(reinterpret_cast<std::uintptr_t>(inheritable_section()), std::wstring(L"x"),
                                      trust, mapping2, ready2),
              5u);
}

TEST(HandOver, HostWindowSetsTheReadyEventOnceVisible) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    qor::UniqueKernelHandle event(CreateEventW(&sa, TRUE, FALSE, nullptr));
    host_testing::Child child =
        host_testing::start(host_testing::fixture_program(), {L"ready-host", host_testing::decimal(event.get())},
                            {event.get()});
    ASSERT_TRUE(child);
    HWND window = nullptr;
    const ULONGLONG end = GetTickCount64() + 15000;
    while (!window && GetTickCount64() < end) {
        for (HWND w = FindWindowW(L"vlnNativeHost", nullptr); w; w = FindWindowExW(nullptr, w, L"vlnNativeHost", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == child.pid) window = w;
        }
        if (!window) Sleep(50);
    }
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WaitForSingleObject(event.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(IsWindowVisible(window));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(host_testing::wait_exit(child, 15000), 0u);
}

}  // namespace
