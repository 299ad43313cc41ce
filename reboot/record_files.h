// The reboot records on disk: protected files in the run folder, written
// exclusively, read whole after the protection test, the lease sealed with
// DPAPI in machine scope. No operation throws for an expected failure.
//
// Each operation has a form for an explicit run location (the run folder
// and its run id) and the trust facts to ask, and the form the programs use,
// which takes this process's run folder and the system's answers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "reboot/reboot_records.h"
#include "reboot/trust_check_forms.h"
#include "uac/trust_facts.h"

namespace qor::host::reboot {

// "O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)": SYSTEM and Administrators only.
inline constexpr const wchar_t* kRecordFileSddl = L"O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

inline constexpr const wchar_t* kOriginFileName = L"reboot-origin.bin";
inline constexpr const wchar_t* kHoldFileName = L"reboot-hold.bin";
inline constexpr const wchar_t* kLeaseFileName = L"reboot-lease.bin";

struct RunLocation {
    std::wstring root;   // the run folder, "...\VLN Remote Support Portable\<run id>"
    std::wstring runId;  // its 32 lower-case hex characters
    std::wstring file(const wchar_t* name) const { return root + L"\\" + name; }
};
// This process's run folder and run id (empty outside a portable run).
RunLocation this_run();

struct ResumeFailure {
    const char* reason = nullptr;
    std::uint32_t win32Error = 0;
};

// A new file (replace false: CREATE_NEW) or the rewrite of a protected one
// (replace true: the existing file must pass the protection test and is
// rewritten in place, cut to the new length and flushed; it keeps its own
// security and identity, and no temporary file is made beside it).
bool write_protected_file(const std::wstring& path, const void* bytes, std::uint32_t size, bool replace,
                          uac::TrustFacts& facts = uac::system_trust_facts());
// True for a file that is gone afterwards or was never there (but false when
// its folder is missing); a file failing the protection test stays.
bool delete_protected_file(const std::wstring& path, uac::TrustFacts& facts = uac::system_trust_facts());

bool read_origin_record(const std::wstring& path, OriginRecord& out, FileCheckFailure* failure = nullptr,
                        uac::TrustFacts& facts = uac::system_trust_facts());

// SHA-256 of a protected file of 1 byte to 32 MiB as 64 hex characters;
// empty when it cannot be opened, tested or read.
std::string file_sha256_hex(const std::wstring& path, uac::TrustFacts& facts = uac::system_trust_facts());

// Seals the lease for this machine with the run id as entropy and writes it
// to "reboot-lease.bin".
bool write_lease(const LeaseRecord& lease, bool replace, const RunLocation& run,
                 uac::TrustFacts& facts = uac::system_trust_facts());
bool write_lease(const LeaseRecord& lease, bool replace);
// Opens the sealed lease; true only for a valid lease of the run whose
// first runtime digest is VLN-Host.exe's in the run folder now.
bool read_lease(LeaseRecord& out, const RunLocation& run, uac::TrustFacts& facts = uac::system_trust_facts());
bool read_lease(LeaseRecord& out);

// The run's origin record, read from its protected file and valid for the
// run; the runtime location is checked first (check_runtime_location).
bool load_origin_record(OriginRecord& out, ResumeFailure* failure = nullptr);
// The same without the location check, for an already checked location.
bool load_origin_record_at(const RunLocation& run, OriginRecord& out, ResumeFailure* failure,
                           uac::TrustFacts& facts);

}  // namespace qor::host::reboot
