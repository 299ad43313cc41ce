#include "reboot/boot_proof.h"

#include <gtest/gtest.h>

namespace qor::host::reboot {
namespace {

TEST(BootProof, QueriesNameTheKernelBootEvent) {
    EXPECT_EQ(newest_boot_event_xpath(),
              L"*[System[Provider[@Name='Microsoft-Windows-Kernel-General' and "
              L"@Guid='{a68ca8b7-004f-d7b6-a698-07e2de0f1f5d}'] and EventID=12]]");
    EXPECT_EQ(boot_event_xpath(18446744073709551615ull),
              L"*[System[Provider[@Name='Microsoft-Windows-Kernel-General' and "
              L"@Guid='{a68ca8b7-004f-d7b6-a698-07e2de0f1f5d}'] and EventID=12 and "
              L"EventRecordID=18446744073709551615]]");
}

TEST(BootProof, OnlyTheKernelBootEventOfTheSystemLogIsAccepted) {
    RenderedBootEvent good{6, 120, true, 7000, true, 0x01DB000000000000ull, true,
                           L"{a68ca8b7-004f-d7b6-a698-07e2de0f1f5d}", true, 12, true, L"System", true,
                           L"Microsoft-Windows-Kernel-General"};
    EXPECT_EQ(judge_rendered_boot_event(good).status, BootProofStatus::found);
    EXPECT_EQ(judge_rendered_boot_event(good).recordId, 7000u);
    struct Case {
        const char* why;
        void (*spoil)(RenderedBootEvent&);
    } cases[] = {
        {"another provider", [](RenderedBootEvent& e) { e.provider = L"Microsoft-Windows-Kernel-Power"; }},
        {"provider's case", [](RenderedBootEvent& e) { e.provider = L"microsoft-windows-kernel-general"; }},
        {"another GUID", [](RenderedBootEvent& e) { e.guid = L"{a68ca8b7-004f-d7b6-a698-07e2de0f1f5e}"; }},
        {"another channel", [](RenderedBootEvent& e) { e.channel = L"Application"; }},
        {"another event id", [](RenderedBootEvent& e) { e.eventId = 13; }},
        {"wrong value type", [](RenderedBootEvent& e) { e.timePresent = false; }},
        {"five values", [](RenderedBootEvent& e) { e.propertyCount = 5; }},
        {"buffer too small", [](RenderedBootEvent& e) { e.bufferUsed = 95; }},
        {"record id 0", [](RenderedBootEvent& e) { e.recordId = 0; }},
        {"time 0", [](RenderedBootEvent& e) { e.timeCreated = 0; }},
    };
    for (const Case& c : cases) {
        RenderedBootEvent e = good;
        c.spoil(e);
        const BootProof proof = judge_rendered_boot_event(e);
        EXPECT_EQ(proof.status, BootProofStatus::not_proven) << c.why;
        EXPECT_EQ(proof.win32Error, 13u) << c.why;
    }
}

TEST(BootProof, ARestartIsProvedOnlyByANewerLaterEventAfterTheRecordedOneStill) {
    const BootIdentity recorded{7000, 500};
    struct Case {
        const char* why;
        BootIdentity recorded;
        BootProof same, newest;
        BootProofStatus status;
        BootIdentity result;
        int queries;
    } cases[] = {
        {"no restart yet", recorded, BootProof::found(recorded), BootProof::found(recorded),
         BootProofStatus::unchanged, recorded, 2},
        {"restarted", recorded, BootProof::found(recorded), BootProof::found({7010, 900}), BootProofStatus::found,
         {7010, 900}, 2},
        {"newer id, earlier time", recorded, BootProof::found(recorded), BootProof::found({7010, 400}),
         BootProofStatus::not_proven, {}, 2},
        {"newer id, same time", recorded, BootProof::found(recorded), BootProof::found({7010, 500}),
         BootProofStatus::not_proven, {}, 2},
        {"older id, later time", recorded, BootProof::found(recorded), BootProof::found({6990, 900}),
         BootProofStatus::not_proven, {}, 2},
        {"log cleared", recorded, BootProof::query_failed(259), {}, BootProofStatus::query_failed, {}, 1},
        {"recorded time differs", recorded, BootProof::found({7000, 501}), {}, BootProofStatus::not_proven, {}, 1},
        {"newest query fails", recorded, BootProof::found(recorded), BootProof::query_failed(0),
         BootProofStatus::query_failed, {}, 2},
        {"recorded id 0", {0, 500}, {}, {}, BootProofStatus::not_proven, {}, 0},
        {"recorded time 0", {7000, 0}, {}, {}, BootProofStatus::not_proven, {}, 0},
    };
    for (const Case& c : cases) {
        int queries = 0;
        const BootProof proof = relate_boot_events(
            c.recorded, [&] { ++queries; return c.same; }, [&] { ++queries; return c.newest; });
        EXPECT_EQ(proof.status, c.status) << c.why;
        EXPECT_EQ(proof.identity(), c.result) << c.why;
        EXPECT_EQ(queries, c.queries) << c.why;
        if (c.status == BootProofStatus::query_failed) {
            EXPECT_EQ(proof.win32Error, c.same.status == BootProofStatus::query_failed ? 259u : 13u) << c.why;
        }
        if (c.status == BootProofStatus::found || c.status == BootProofStatus::unchanged) {
            EXPECT_EQ(proof.win32Error, 0u) << c.why;
        }
    }
}

}  // namespace
}  // namespace qor::host::reboot
