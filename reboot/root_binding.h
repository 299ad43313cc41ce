// The record by which the reboot-resume service tells the resumed host what
// it proved after the restart: the Program Files folder and the image it
// pinned, both processes, and the return window. Sent raw as the first
// message of the resume pipe; little-endian, zero-filled, no padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reboot/file_identity.h"

namespace qor::host::reboot {

inline constexpr std::size_t kProgramFilesChars = 2048;

struct RootBinding {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
    char16_t programFilesPath[kProgramFilesChars];
    char16_t runId[33];
    char rebootId[33];
    std::uint8_t reserved1;  // not looked at
    root229::FileIdentity programFilesIdentity;
    root229::FileIdentity imageIdentity;
    std::uint32_t serviceProcessId;
    std::uint32_t reserved2;  // must be 0
    std::uint32_t hostProcessId;
    std::uint32_t hostSessionId;
    std::uint32_t reserved3;  // not looked at
    std::uint64_t serviceCreationTime;  // FILETIME
    std::uint64_t hostCreationTime;     // FILETIME
    std::uint64_t notBefore;            // Unix seconds
    std::uint64_t notAfter;
    std::uint32_t reserved4[4];  // must be 0

    static constexpr std::string_view kMagic{"VLNROOT1", 8};
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::uint32_t kSize = 4312;
    static constexpr std::uint64_t kMaxWindowSeconds = 900;
};

static_assert(sizeof(RootBinding) == 4312);
static_assert(offsetof(RootBinding, programFilesPath) == 16);
static_assert(offsetof(RootBinding, runId) == 4112);
static_assert(offsetof(RootBinding, rebootId) == 4178);
static_assert(offsetof(RootBinding, reserved1) == 4211);
static_assert(offsetof(RootBinding, programFilesIdentity) == 4212);
static_assert(offsetof(RootBinding, imageIdentity) == 4228);
static_assert(offsetof(RootBinding, serviceProcessId) == 4244);
static_assert(offsetof(RootBinding, reserved2) == 4248);
static_assert(offsetof(RootBinding, hostProcessId) == 4252);
static_assert(offsetof(RootBinding, hostSessionId) == 4256);
static_assert(offsetof(RootBinding, reserved3) == 4260);
static_assert(offsetof(RootBinding, serviceCreationTime) == 4264);
static_assert(offsetof(RootBinding, hostCreationTime) == 4272);
static_assert(offsetof(RootBinding, notBefore) == 4280);
static_assert(offsetof(RootBinding, notAfter) == 4288);
static_assert(offsetof(RootBinding, reserved4) == 4296);

namespace root229 {

// What a record must say, as the checking side sees it.
struct ExpectedBinding {
    std::u16string_view programFiles;
    std::u16string_view runId;
    std::string_view rebootId;
    FileIdentity programFilesIdentity;
    FileIdentity imageIdentity;
    std::uint32_t serviceProcessId = 0;
    std::uint32_t hostProcessId = 0;
    std::uint32_t hostSessionId = 0;
    std::uint64_t serviceCreationTime = 0;
    std::uint64_t hostCreationTime = 0;
    std::uint64_t notBefore = 0;
    std::uint64_t notAfter = 0;
    std::uint64_t now = 0;  // Unix seconds
};

// A Program Files path: "X:\" and plain components, 4..2047 characters.
bool is_plain_absolute_path(std::u16string_view path);

// Equal length below 32768 and equal ignoring ASCII letter case; other
// characters must match exactly, so this can only refuse more than the
// system's own case folding would.
bool same_path(std::u16string_view a, std::u16string_view b);

// Every rule of the record against the expected values; records nothing.
bool check_root_binding(const RootBinding& record, const ExpectedBinding& expected);

// A zero-filled record with the given values, which the checks can then
// judge (the service's record, before it is sent).
void fill_root_binding(RootBinding& out, const ExpectedBinding& values);

}  // namespace root229
}  // namespace qor::host::reboot
