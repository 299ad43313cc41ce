// A run folder as an armed reservation leaves it, for the tests of the
// service's checks and of the clean-up after a resume (test programs only):
// the eight protected runtime files, the origin record, the hold and the
// sealed lease of an armed reservation that names them, all protected
// through the recording security reader (Wine stores no descriptors).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "reboot/record_files.h"
#include "reboot/runtime_checks.h"
#include "reboot/sample_lease_testing.h"
#include "uac/trust_facts_testing.h"

namespace qor::host::reboot::testing {

inline const std::wstring kPreparedRunId = L"0123456789abcdef0123456789abcdef";

inline bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A path in the temporary folder that no other test program uses.
inline std::wstring temporary_path(const wchar_t* prefix) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    return std::wstring(base) + prefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64());
}

class PreparedRun : public ::testing::Test {
public:
    void SetUp() override {
        run_.root = temporary_path(L"vln-prepared-");
        run_.runId = kPreparedRunId;
        for (const wchar_t* folder : {L"", L"\\assets", L"\\assets\\fonts"}) {
            ASSERT_TRUE(CreateDirectoryW((run_.root + folder).c_str(), nullptr));
        }
        std::array<std::string, kRuntimeFileCount> digests;
        for (std::size_t i = 0; i < kRuntimeFileCount; ++i) {
            protect_new(runtime_files[i].data(), "runtime file " + std::to_string(i));
            digests[i] = file_sha256_hex(run_.file(runtime_files[i].data()), facts_.facts);
            ASSERT_EQ(digests[i].size(), 64u);
        }
        lease_ = sample_lease(kPreparedRunId, digests);
        lease_.hold.state = static_cast<std::uint32_t>(HoldState::armed);
        ASSERT_TRUE(lease_.valid(std::u16string(kPreparedRunId.begin(), kPreparedRunId.end())));
        const OriginRecord& o = lease_.origin;
        protect_new(kOriginFileName, std::string(reinterpret_cast<const char*>(&o), sizeof o));
        const HoldRecord& h = lease_.hold;
        protect_new(kHoldFileName, std::string(reinterpret_cast<const char*>(&h), sizeof h));
        ASSERT_TRUE(write_lease(lease_, false, run_, facts_.facts));
    }
    void TearDown() override {
        for (const wchar_t* name : {kOriginFileName, kHoldFileName, kLeaseFileName, L"reboot-diagnostics.bin"}) {
            DeleteFileW(run_.file(name).c_str());
        }
        for (const std::wstring_view file : runtime_files) DeleteFileW(run_.file(file.data()).c_str());
        for (const wchar_t* folder : {L"\\assets\\fonts", L"\\assets", L""}) {
            RemoveDirectoryW((run_.root + folder).c_str());
        }
    }
    void protect_new(const wchar_t* name, const std::string& bytes) {
        ASSERT_TRUE(write_protected_file(run_.file(name), bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                         false, facts_.facts));
    }
    bool has(const wchar_t* name) const { return exists(run_.file(name)); }

    RunLocation run_;
    uac::testing::TestTrustFacts facts_;
    LeaseRecord lease_{};
};

}  // namespace qor::host::reboot::testing
