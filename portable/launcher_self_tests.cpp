#include "portable/launcher_self_tests.h"

#include <string>
#include <string_view>

#include "portable/launcher_command_line.h"
#include "portable/run_record_rules.h"

namespace {

bool parses(std::wstring_view pid, std::wstring_view creation) {
    std::uint32_t p = 0;
    std::uint64_t c = 0;
    return parse_parent_identity(pid, creation, p, c);
}

std::uint32_t result_of(std::uint32_t faults) { return faults == 0 ? 0 : 13; }

}  // namespace

std::uint32_t launcher_reboot_self_test() {
    std::uint32_t faults = 0;
    std::uint32_t pid = 0;
    std::uint64_t creation = 0;
    if (!parse_parent_identity(L"1234", L"133700000000000000", pid, creation) || pid != 1234 ||
        creation != 133700000000000000ull) {
        ++faults;
    }
    for (std::wstring_view bad : {L"0", L"01", L"-1", L"+1", L"1 2", L"4294967296", L"18446744073709551616", L"",
                                  L"1\n"}) {
        if (parses(bad, L"12")) ++faults;
    }
    for (std::wstring_view bad : {L"0", L"01", L"-1", L"1x", L"18446744073709551616", L""}) {
        if (parses(L"12", bad)) ++faults;
    }
    if (!parses(L"4294967295", L"18446744073709551615")) ++faults;

    for (std::wstring_view good : {L"reboot-origin.bin", L"reboot-hold.bin", L"reboot-lease.bin"}) {
        if (!is_reboot_artifact_name(good)) ++faults;
    }
    for (std::wstring_view bad : {L"reboot-token.bin", L"Reboot-origin.bin", L"reboot-origin.bin:secret",
                                  L"..\\reboot-hold.bin", L"assets\\reboot-lease.bin", L"reboot-origin.bin.bak", L""}) {
        if (is_reboot_artifact_name(bad)) ++faults;
    }

    const std::wstring expected =
        L"\"C:\\fixture\\0123456789abcdef0123456789abcdef\\VLN-Host.exe\" --reboot-service";
    if (!is_run_service_config(expected, L"LocalSystem", expected)) ++faults;
    if (!is_run_service_config(expected, L".\\LocalSystem", expected)) ++faults;
    if (is_run_service_config(expected, L"fixture-user", expected)) ++faults;
    if (is_run_service_config(expected + L" --extra", L"LocalSystem", expected)) ++faults;
    if (is_run_service_config(L"\"C:\\different\\VLN-Host.exe\" --reboot-service", L"LocalSystem", expected)) ++faults;
    return result_of(faults);
}

std::uint32_t diagnostics_name_self_test() {
    std::uint32_t faults = 0;
    if (!is_reboot_artifact_name(L"reboot-diagnostics.bin")) ++faults;
    for (std::wstring_view bad : {L"Reboot-diagnostics.bin", L"reboot-diagnostics.bin:stream",
                                  L"reboot-diagnostics.bin.exe", L"assets\\reboot-diagnostics.bin",
                                  L"..\\reboot-diagnostics.bin", L"device-secret.txt"}) {
        if (is_reboot_artifact_name(bad)) ++faults;
    }
    for (std::uint32_t kept : {0u, 2u, 4u}) {
        if (!keeps_diagnostics_for_result(kept)) ++faults;
    }
    for (std::uint32_t removed : {1u, 3u}) {
        if (keeps_diagnostics_for_result(removed)) ++faults;
    }
    return result_of(faults);
}
