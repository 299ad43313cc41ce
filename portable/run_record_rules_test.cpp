#include "portable/run_record_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

#include "reboot/reboot_records.h"

namespace {

namespace rr = qor::host::reboot;

rr::HoldRecord sample_hold() {
    rr::HoldRecord h{};
    std::memcpy(h.magic, "VLNHOLD1", 8);
    h.version = 1;
    h.size = 592;
    h.state = 1;
    const std::u16string id = u"0123456789abcdef0123456789abcdef";
    std::copy(id.begin(), id.end(), h.runId);
    const std::u16string sid = u"S-1-5-21-1-2-3-1001";
    std::copy(sid.begin(), sid.end(), h.userSid);
    std::memcpy(h.rebootId, "fedcba9876543210fedcba9876543210", 32);
    std::memset(h.runtimeDigest, 'a', 64);
    h.notBefore = 100;
    h.notAfter = 700;
    return h;
}

TEST(RunRecordRules, HoldsDifferInEveryMeaningfulFieldButNotBeyondATerminator) {
    const rr::HoldRecord base = sample_hold();
    EXPECT_TRUE(hold_records_equal(base, base));
    const std::vector<std::function<void(rr::HoldRecord&)>> changes{
        [](rr::HoldRecord& h) { h.magic[7] = '2'; },      [](rr::HoldRecord& h) { h.version = 2; },
        [](rr::HoldRecord& h) { h.size = 593; },          [](rr::HoldRecord& h) { h.state = 2; },
        [](rr::HoldRecord& h) { h.reserved1 = 1; },       [](rr::HoldRecord& h) { h.runId[31] = u'0'; },
        [](rr::HoldRecord& h) { h.userSid[19] = u'9'; },  [](rr::HoldRecord& h) { h.rebootId[0] = '0'; },
        [](rr::HoldRecord& h) { h.runtimeDigest[63] = 'b'; }, [](rr::HoldRecord& h) { h.notBefore = 101; },
        [](rr::HoldRecord& h) { h.notAfter = 701; },      [](rr::HoldRecord& h) { h.hostCreationTime = 1; },
        [](rr::HoldRecord& h) { h.hostProcessId = 1; },   [](rr::HoldRecord& h) { h.hostSessionId = 1; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        rr::HoldRecord other = base;
        changes[i](other);
        EXPECT_FALSE(hold_records_equal(base, other)) << "change " << i;
    }
    rr::HoldRecord tail = base;
    tail.userSid[100] = u'x';  // after the terminator
    EXPECT_TRUE(hold_records_equal(base, tail));
}

TEST(RunRecordRules, LeaseDigestsMustBeTheBuiltInOnesInLeaseOrder) {
    rr::LeaseRecord lease{};
    std::vector<std::string> digests;
    std::vector<BuiltInDigest> built_in;
    for (std::size_t i = 0; i < rr::kRuntimeFileCount; ++i) digests.push_back(std::string(64, static_cast<char>('a' + i)));
    for (std::size_t i = 0; i < rr::kRuntimeFileCount; ++i) {
        std::memcpy(lease.runtimeDigests[i], digests[i].data(), 64);
        built_in.push_back({});
    }
    // The table lists them in reverse and in another letter case.
    std::vector<std::wstring> paths;
    for (std::size_t i = 0; i < rr::kRuntimeFileCount; ++i) {
        std::wstring path(rr::runtime_files[rr::kRuntimeFileCount - 1 - i]);
        for (auto& c : path) c = static_cast<wchar_t>(towupper(c));
        paths.push_back(path);
    }
    for (std::size_t i = 0; i < rr::kRuntimeFileCount; ++i) {
        built_in[i] = {paths[i], digests[rr::kRuntimeFileCount - 1 - i]};
    }
    EXPECT_TRUE(lease_digests_are_built_in(lease, built_in.data(), built_in.size()));
    EXPECT_FALSE(lease_digests_are_built_in(lease, built_in.data(), built_in.size() - 1)) << "a path missing";
    lease.runtimeDigests[3][0] = 'A';
    EXPECT_FALSE(lease_digests_are_built_in(lease, built_in.data(), built_in.size())) << "case counts in digests";
}

}  // namespace
