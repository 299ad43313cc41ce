#include "portable/run_artefacts_win.h"

#include <dpapi.h>

#include <array>
#include <cstring>

#include "foundation/secret_bytes.h"
#include "portable/launcher_failure.h"
#include "portable/payload_table.h"
#include "portable/run_record_rules.h"
#include "reboot/protected_handle.h"

namespace fs = std::filesystem;
namespace rr = qor::host::reboot;

namespace {

constexpr std::array<const wchar_t*, 4> record_names{L"reboot-origin.bin", L"reboot-hold.bin", L"reboot-lease.bin",
                                                     L"reboot-diagnostics.bin"};
constexpr DWORD lease_file_limit = 65536;

void fixed_header(char (&magic)[8], std::string_view text, std::uint32_t& version, std::uint32_t v,
                  std::uint32_t& size, std::uint32_t s) {
    std::memcpy(magic, text.data(), sizeof magic);
    version = v;
    size = s;
}

void read_exact(HANDLE file, void* out, std::uint32_t size) {
    LARGE_INTEGER length{};
    DWORD read = 0;
    if (!GetFileSizeEx(file, &length) || length.QuadPart != size || !ReadFile(file, out, size, &read, nullptr) ||
        read != size) {
        throw_failure(L"재접속 메타데이터의 크기 또는 내용이 달라 보존했습니다.", 13);
    }
}

void read_lease(HANDLE file, const std::wstring& run_id, rr::LeaseRecord& out) {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file, &length) || length.QuadPart < 1 || length.QuadPart > lease_file_limit) {
        throw_failure(L"재접속 보호 레코드 크기가 달라 보존했습니다.", 13);
    }
    const DWORD size = static_cast<DWORD>(length.QuadPart);
    qor::SecretBytes sealed(size);
    DWORD read = 0;
    if (!ReadFile(file, sealed.data(), size, &read, nullptr) || read != size) {
        const DWORD error = GetLastError();
        throw_failure(L"재접속 보호 레코드를 읽지 못했습니다.", read != size && error == 0 ? ERROR_HANDLE_EOF : error);
    }
    DATA_BLOB blob{size, sealed.data()};
    DATA_BLOB entropy{static_cast<DWORD>(run_id.size() * sizeof(wchar_t)),
                      reinterpret_cast<BYTE*>(const_cast<wchar_t*>(run_id.data()))};
    DATA_BLOB plain{};
    if (!CryptUnprotectData(&blob, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) {
        throw_failure(L"재접속 보호 레코드가 이 실행과 달라 보존했습니다.", 13);
    }
    const bool whole = plain.cbData == sizeof out;
    if (whole) std::memcpy(&out, plain.pbData, sizeof out);
    qor::secure_wipe(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    if (!whole) throw_failure(L"재접속 보호 레코드 형식이 달라 보존했습니다.", 13);
}

void cross_check(const RebootArtefacts& found, const std::wstring& run_id) {
    const std::u16string_view id(reinterpret_cast<const char16_t*>(run_id.data()), run_id.size());
    if (found.origin_found && !found.origin.valid(id)) {
        throw_failure(L"원래 사용자 증명이 올바르지 않아 보존했습니다.", 13);
    }
    if (found.hold_found != found.lease_found) throw_failure(L"재접속 메타데이터가 불완전하여 보존했습니다.", 13);
    if (!found.hold_found) return;
    if (!found.origin_found) throw_failure(L"재접속 메타데이터가 불완전하여 보존했습니다.", 13);
    if (!found.lease.valid(id) || !found.hold.valid(id) || !origin_records_match(found.lease.origin, found.origin) ||
        !hold_records_equal(found.hold, found.lease.hold)) {
        throw_failure(L"재접속 레코드의 실행 또는 사용자 결속이 달라 보존했습니다.", 13);
    }
    std::array<BuiltInDigest, embedded_file_count> built_in{};
    for (std::size_t i = 0; i < embedded_file_count; ++i) {
        built_in[i] = {embedded_files[i].relative_path, embedded_files[i].digest};
    }
    if (!lease_digests_are_built_in(found.lease, built_in.data(), built_in.size())) {
        throw_failure(L"재접속 파일 버전이 현재 버전과 달라 보존했습니다.", 13);
    }
}

}  // namespace

RebootArtefacts::RebootArtefacts() {
    fixed_header(origin.magic, rr::OriginRecord::kMagic, origin.version, rr::OriginRecord::kVersion, origin.size,
                 rr::OriginRecord::kSize);
    fixed_header(hold.magic, rr::HoldRecord::kMagic, hold.version, rr::HoldRecord::kVersion, hold.size,
                 rr::HoldRecord::kSize);
    fixed_header(lease.magic, rr::LeaseRecord::kMagic, lease.version, rr::LeaseRecord::kVersion, lease.size,
                 rr::LeaseRecord::kSize);
    diagnostics = rr::DiagnosticsRecord::make(1, 0, 0, 0, 0);
}

RebootArtefacts::~RebootArtefacts() { close_and_wipe(); }

void RebootArtefacts::close_and_wipe() noexcept {
    handles.clear();
    names.clear();
    qor::secure_wipe(&lease, sizeof lease);
}

bool cleanup_target_exists(const fs::path& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    throw_failure(L"정리 대상 존재 여부를 확인하지 못했습니다.", error);
}

void check_reboot_artefacts(const fs::path& run_folder, const std::wstring& run_id, RebootArtefacts& out,
                            LauncherFacts& facts) {
    for (const wchar_t* name : record_names) {
        const fs::path path = run_folder / name;
        if (!cleanup_target_exists(path)) continue;
        qor::UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ | DELETE | READ_CONTROL, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) throw_failure(L"재접속 메타데이터가 사용 중이거나 고정되지 않아 보존했습니다.", GetLastError());
        check_pinned_path(file.get(), path, false);
        if (!rr::is_protected_handle(file.get(), false, nullptr, facts.trust)) {
            throw_failure(L"재접속 메타데이터 권한이 달라 보존했습니다.", 5);
        }
        const std::wstring_view which(name);
        if (which == L"reboot-origin.bin") {
            read_exact(file.get(), &out.origin, sizeof out.origin);
            out.origin_found = true;
        } else if (which == L"reboot-hold.bin") {
            read_exact(file.get(), &out.hold, sizeof out.hold);
            out.hold_found = true;
        } else if (which == L"reboot-lease.bin") {
            read_lease(file.get(), run_id, out.lease);
            out.lease_found = true;
        } else {
            read_exact(file.get(), &out.diagnostics, sizeof out.diagnostics);
            if (!out.diagnostics.valid()) throw_failure(L"복귀 진단 형식이 불확실하여 보존했습니다.", 13);
            out.diagnostics_found = true;
        }
        out.handles.push_back(std::move(file));
        out.names.emplace_back(name);
    }
    cross_check(out, run_id);
}
