#include "reboot/root_binding.h"

#include <algorithm>
#include <cstring>

#include "foundation/ascii_case.h"
#include "reboot/reboot_records.h"

namespace qor::host::reboot::root229 {
namespace {

// The text before the first NUL, when the field holds one and only NULs
// follow it.
template <typename Char>
bool padded_text(const Char* field, std::size_t width, std::basic_string_view<Char>& out) {
    std::size_t length = 0;
    while (length < width && field[length] != 0) ++length;
    if (length == width) return false;
    for (std::size_t i = length; i < width; ++i) {
        if (field[i] != 0) return false;
    }
    out = std::basic_string_view<Char>(field, length);
    return true;
}

bool pinned_identity(const FileIdentity& identity) { return identity.reserved == 0 && identity.valid(); }

}  // namespace

bool is_plain_absolute_path(std::u16string_view path) {
    if (path.size() < 4 || path.size() > 2047) return false;
    const char16_t drive = path[0];
    if (!((drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z')) || path[1] != u':' ||
        path[2] != u'\\' || path.back() == u'\\') {
        return false;
    }
    std::size_t start = 3;
    for (std::size_t i = 3; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'\\') {
            const char16_t c = path[i];
            if (c < 0x20 || std::u16string_view(u"\"*/:<>?|").find(c) != std::u16string_view::npos) return false;
            continue;
        }
        const std::u16string_view component = path.substr(start, i - start);
        if (component.empty() || component == u"." || component == u".." || component.back() == u'.' ||
            component.back() == u' ') {
            return false;
        }
        start = i + 1;
    }
    return true;
}

bool same_path(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size() || a.size() >= 32768) return false;
    return qor::equal_ignoring_ascii_case(a, b);
}

bool check_root_binding(const RootBinding& record, const ExpectedBinding& expected) {
    std::u16string_view program_files, run_id;
    std::string_view reboot_id;
    if (!padded_text(record.programFilesPath, kProgramFilesChars, program_files) ||
        !padded_text(record.runId, std::size(record.runId), run_id) ||
        !padded_text(record.rebootId, std::size(record.rebootId), reboot_id)) {
        return false;
    }
    if (std::memcmp(record.magic, RootBinding::kMagic.data(), 8) != 0 || record.version != RootBinding::kVersion ||
        record.size != RootBinding::kSize) {
        return false;
    }
    for (std::uint32_t word : record.reserved4) {
        if (word != 0) return false;
    }
    if (!is_plain_absolute_path(program_files) || !is_plain_absolute_path(expected.programFiles) ||
        !same_path(program_files, expected.programFiles)) {
        return false;
    }
    if (!record_text::lower_hex(run_id, 32) || !record_text::lower_hex(expected.runId, 32) ||
        run_id != expected.runId) {
        return false;
    }
    if (!record_text::lower_hex(reboot_id, 32) || !record_text::lower_hex(expected.rebootId, 32) ||
        reboot_id != expected.rebootId) {
        return false;
    }
    if (!pinned_identity(record.programFilesIdentity) || !pinned_identity(record.imageIdentity) ||
        !(record.programFilesIdentity == expected.programFilesIdentity) ||
        !(record.imageIdentity == expected.imageIdentity)) {
        return false;
    }
    if (record.reserved2 != 0 || record.serviceProcessId == 0 || record.hostProcessId == 0 ||
        record.hostProcessId == record.serviceProcessId || record.hostSessionId == 0 ||
        record.serviceCreationTime == 0 || record.hostCreationTime == 0 ||
        record.serviceCreationTime > record.hostCreationTime) {
        return false;
    }
    if (record.serviceProcessId != expected.serviceProcessId || record.hostProcessId != expected.hostProcessId ||
        record.hostSessionId != expected.hostSessionId || record.serviceCreationTime != expected.serviceCreationTime ||
        record.hostCreationTime != expected.hostCreationTime) {
        return false;
    }
    if (record.notBefore == 0 || record.notBefore >= record.notAfter ||
        record.notAfter - record.notBefore > RootBinding::kMaxWindowSeconds || record.notBefore != expected.notBefore ||
        record.notAfter != expected.notAfter) {
        return false;
    }
    return record.notBefore <= expected.now && expected.now < record.notAfter;
}

void fill_root_binding(RootBinding& out, const ExpectedBinding& values) {
    out = RootBinding{};
    std::memcpy(out.magic, RootBinding::kMagic.data(), 8);
    out.version = RootBinding::kVersion;
    out.size = RootBinding::kSize;
    std::memcpy(out.programFilesPath, values.programFiles.data(),
                std::min(values.programFiles.size(), kProgramFilesChars - 1) * sizeof(char16_t));
    std::memcpy(out.runId, values.runId.data(), std::min<std::size_t>(values.runId.size(), 32) * sizeof(char16_t));
    std::memcpy(out.rebootId, values.rebootId.data(), std::min<std::size_t>(values.rebootId.size(), 32));
    out.programFilesIdentity = values.programFilesIdentity;
    out.imageIdentity = values.imageIdentity;
    out.serviceProcessId = values.serviceProcessId;
    out.hostProcessId = values.hostProcessId;
    out.hostSessionId = values.hostSessionId;
    out.serviceCreationTime = values.serviceCreationTime;
    out.hostCreationTime = values.hostCreationTime;
    out.notBefore = values.notBefore;
    out.notAfter = values.notAfter;
}

}  // namespace qor::host::reboot::root229
