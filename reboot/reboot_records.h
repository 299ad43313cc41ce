// The three fixed-size records by which a reboot reservation survives the
// restart: the origin (who the customer is), the hold (the reservation's
// identity, window and progress) and the lease (everything the resumed host
// needs, stored sealed). Little-endian, natural alignment, no padding: the
// structs are the bytes on disk and on the resume pipe.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reboot/grant.h"

namespace qor::host::reboot {

static_assert(std::endian::native == std::endian::little, "the records are little-endian in memory");

inline constexpr std::size_t kRunIdChars = 33;    // 32 hex characters and the NUL
inline constexpr std::size_t kSidChars = 184;     // at most 183 characters and the NUL
inline constexpr std::size_t kHexDigestBytes = 65;

struct OriginRecord {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
    char16_t runId[kRunIdChars];
    char16_t userSid[kSidChars];
    std::uint16_t reserved1;
    std::uint32_t windowsSessionId;
    std::uint32_t processId;
    std::uint32_t reserved2;
    std::uint64_t creationTime;
    std::uint64_t logonId;

    static constexpr std::string_view kMagic{"VORIGIN1", 8};
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint32_t kSize = 480;

    bool valid(std::u16string_view expected_run_id) const;
};

enum class HoldState : std::uint32_t { prepared = 0, armed = 1, host_started = 2 };

struct HoldRecord {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
    std::uint32_t state;  // HoldState
    std::uint32_t reserved1;
    char16_t runId[kRunIdChars];
    char16_t userSid[kSidChars];
    char rebootId[33];
    char runtimeDigest[kHexDigestBytes];
    std::uint32_t reserved2;
    std::uint64_t notBefore;
    std::uint64_t notAfter;
    std::uint64_t hostCreationTime;
    std::uint32_t hostProcessId;
    std::uint32_t hostSessionId;

    static constexpr std::string_view kMagic{"VLNHOLD1", 8};
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint32_t kSize = 592;
    static constexpr std::uint64_t kMaxWindowSeconds = 900;

    bool valid(std::u16string_view expected_run_id) const;
};

inline constexpr std::size_t kRuntimeFileCount = 8;

struct LeaseRecord {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
    OriginRecord origin;
    HoldRecord hold;
    std::uint64_t bootRecordId;
    std::uint64_t bootTime;
    std::uint64_t resumeBootRecordId;
    std::uint64_t resumeBootTime;
    std::uint64_t resumeLogonId;
    char sessionId[129];
    char operatorId[129];
    char supportId[8];
    char operatorName[769];
    char resumeToken[kHexDigestBytes];
    char deviceId[kHexDigestBytes];
    char deviceSecret[kHexDigestBytes];
    char runtimeDigests[kRuntimeFileCount][kHexDigestBytes];
    std::uint16_t reserved;

    static constexpr std::string_view kMagic{"VGLEASE1", 8};
    static constexpr std::uint32_t kVersion = 2;
    static constexpr std::uint32_t kSize = 2880;

    bool valid(std::u16string_view expected_run_id) const;
    void to_grant(Grant& grant) const;
};

static_assert(sizeof(OriginRecord) == 480);
static_assert(offsetof(OriginRecord, version) == 8);
static_assert(offsetof(OriginRecord, size) == 12);
static_assert(offsetof(OriginRecord, runId) == 16);
static_assert(offsetof(OriginRecord, userSid) == 82);
static_assert(offsetof(OriginRecord, reserved1) == 450);
static_assert(offsetof(OriginRecord, windowsSessionId) == 452);
static_assert(offsetof(OriginRecord, processId) == 456);
static_assert(offsetof(OriginRecord, reserved2) == 460);
static_assert(offsetof(OriginRecord, creationTime) == 464);
static_assert(offsetof(OriginRecord, logonId) == 472);

static_assert(sizeof(HoldRecord) == 592);
static_assert(offsetof(HoldRecord, state) == 16);
static_assert(offsetof(HoldRecord, reserved1) == 20);
static_assert(offsetof(HoldRecord, runId) == 24);
static_assert(offsetof(HoldRecord, userSid) == 90);
static_assert(offsetof(HoldRecord, rebootId) == 458);
static_assert(offsetof(HoldRecord, runtimeDigest) == 491);
static_assert(offsetof(HoldRecord, reserved2) == 556);
static_assert(offsetof(HoldRecord, notBefore) == 560);
static_assert(offsetof(HoldRecord, notAfter) == 568);
static_assert(offsetof(HoldRecord, hostCreationTime) == 576);
static_assert(offsetof(HoldRecord, hostProcessId) == 584);
static_assert(offsetof(HoldRecord, hostSessionId) == 588);

static_assert(sizeof(LeaseRecord) == 2880);
static_assert(offsetof(LeaseRecord, origin) == 16);
static_assert(offsetof(LeaseRecord, hold) == 496);
static_assert(offsetof(LeaseRecord, bootRecordId) == 1088);
static_assert(offsetof(LeaseRecord, bootTime) == 1096);
static_assert(offsetof(LeaseRecord, resumeBootRecordId) == 1104);
static_assert(offsetof(LeaseRecord, resumeBootTime) == 1112);
static_assert(offsetof(LeaseRecord, resumeLogonId) == 1120);
static_assert(offsetof(LeaseRecord, sessionId) == 1128);
static_assert(offsetof(LeaseRecord, operatorId) == 1257);
static_assert(offsetof(LeaseRecord, supportId) == 1386);
static_assert(offsetof(LeaseRecord, operatorName) == 1394);
static_assert(offsetof(LeaseRecord, resumeToken) == 2163);
static_assert(offsetof(LeaseRecord, deviceId) == 2228);
static_assert(offsetof(LeaseRecord, deviceSecret) == 2293);
static_assert(offsetof(LeaseRecord, runtimeDigests) == 2358);
static_assert(offsetof(LeaseRecord, reserved) == 2878);

// The eight files of a run folder whose digests the lease keeps, in the
// order of LeaseRecord::runtimeDigests; relative to the run folder.
inline constexpr std::array<std::wstring_view, kRuntimeFileCount> runtime_files{
    L"VLN-Host.exe",
    L"assets\\qorappicon.ico",
    L"assets\\fonts\\NanumSquareR.ttf",
    L"assets\\fonts\\NanumSquareB.ttf",
    L"assets\\fonts\\NanumSquareEB.ttf",
    L"assets\\fonts\\OFL.txt",
    L"assets\\fonts\\FONT_NOTICE.txt",
    L"OPENSSL_LICENSE.txt",
};

// The rules the records' text fields share, for the other checks that apply
// them (the preparation's Grant check).
namespace record_text {
// The field holds a NUL inside its width; the text is what comes before it.
bool terminated(const char* field, std::size_t width);
bool terminated(const char16_t* field, std::size_t width);
std::string_view text(const char* field, std::size_t width);
std::u16string_view text(const char16_t* field, std::size_t width);
// Exactly `length` characters of 0-9 and a-f.
bool lower_hex(std::string_view text, std::size_t length);
bool lower_hex(std::u16string_view text, std::size_t length);
// 1..128 bytes, each 0x21..0x7E.
bool printable_identifier(std::string_view text);
// Three digits, "-", three digits.
bool support_id(std::string_view text);
// No byte below 0x20 nor 0x7F, at most 768 bytes, strictly valid UTF-8.
bool operator_name(std::string_view text);
// Strict UTF-8 as the system's converter with its invalid-character flag
// takes it: no overlong form, no surrogate, nothing above U+10FFFF.
bool strict_utf8(std::string_view text);
// A SID text that is not LocalSystem's.
bool customer_sid(std::u16string_view text);
}  // namespace record_text

}  // namespace qor::host::reboot
