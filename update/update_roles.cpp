#include "update/update_roles.h"

#include <array>
#include <charconv>
#include <regex>

#include "update/update_failure.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

namespace {

constexpr std::array<std::string_view, 5> kRoles = {"host", "viewer", "server", "manager", "collector"};

struct ProgramNames {
    std::wstring_view launcher32;
    std::wstring_view launcher64;
    std::wstring_view installed;
};
// The other programs of the family keep their own fixed names.
constexpr std::array<ProgramNames, 4> kProgramNames = {{
    {L"vlnhost32.exe", L"vlnhost64.exe", L"VLN-Host.exe"},
    {L"vlnviewer32.exe", L"vlnviewer64.exe", L"VLN-Viewer.exe"},
    {L"vlnserver.exe", L"vlnserver.exe", L"VLN-Server.exe"},
    {L"vlnmanager.exe", L"vlnmanager.exe", L"VLN-Server-Manager.exe"},
}};

wchar_t ascii_lower(wchar_t c) noexcept { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }

bool equal_ignoring_ascii_case(std::wstring_view a, std::wstring_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

const std::regex& version_pattern() {
    static const std::regex pattern("(0|[1-9][0-9]{0,4})\\.(0|[1-9][0-9]{0,4})\\.(0|[1-9][0-9]{0,4})");
    return pattern;
}

std::wstring beside_program(std::wstring_view program_path, std::wstring_view prefix, std::string_view nonce) {
    require(is_nonce(nonce), 13);
    std::wstring path(parent_of(program_path));
    path += L'\\';
    path += prefix;
    path += from_utf8(nonce);
    return path;
}

}  // namespace

int role_index(std::string_view role) noexcept {
    for (std::size_t i = 0; i < kRoles.size(); ++i) {
        if (kRoles[i] == role) return static_cast<int>(i);
    }
    return -1;
}

bool valid_role(std::string_view role) noexcept { return role_index(role) >= 0; }

bool valid_version_text(std::string_view text) noexcept {
    return text.size() <= 17 && std::regex_match(text.begin(), text.end(), version_pattern());
}

Version parse_version(std::string_view text) {
    std::match_results<std::string_view::const_iterator> parts;
    require_text(text.size() <= 17 && std::regex_match(text.begin(), text.end(), parts, version_pattern()),
                 kValidationFailed);
    std::uint32_t numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto piece = std::string_view(&*parts[i + 1].first, static_cast<std::size_t>(parts[i + 1].length()));
        std::from_chars(piece.data(), piece.data() + piece.size(), numbers[i]);
    }
    return {numbers[0], numbers[1], numbers[2]};
}

std::string version_text(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

bool is_role_program_name(int index, bool x64, std::wstring_view file_name) noexcept {
    if (index < 0 || index >= static_cast<int>(kProgramNames.size())) return false;
    const ProgramNames& names = kProgramNames[static_cast<std::size_t>(index)];
    return equal_ignoring_ascii_case(file_name, x64 ? names.launcher64 : names.launcher32) ||
           equal_ignoring_ascii_case(file_name, names.installed);
}

bool program_name_matches_role(std::string_view role, std::wstring_view program_path) {
    const int index = role_index(role);
    if (index < 0) return false;
    const std::wstring_view name = file_name_of(program_path);
    if (index < 4) return is_role_program_name(index, true, name);
    static const std::wregex collector(L"vlncollector(-[0-9.]+)?\\.exe", std::regex::icase);
    return std::regex_match(name.begin(), name.end(), collector);
}

bool check_plan_arguments(std::string_view role, std::string_view arguments) noexcept {
    return arguments.empty() || (role == "server" && arguments == "--managed") ||
           (role == "collector" && arguments == "--start-collection");
}

bool accepted_start_arguments(std::string_view role, const std::vector<std::wstring>& arguments,
                              std::wstring& text) {
    text.clear();
    if (arguments.empty()) return true;
    if (arguments.size() != 1) return false;
    if ((role == "server" && arguments[0] == L"--managed") ||
        (role == "collector" && arguments[0] == L"--start-collection")) {
        text = arguments[0];
        return true;
    }
    return false;
}

std::wstring update_pipe_name(std::uint32_t process_id, std::string_view role, std::string_view nonce,
                              bool restart) {
    require(valid_role(role) && process_id != 0 && is_nonce(nonce), 13);
    std::wstring name = L"\\\\.\\pipe\\Velnor.RemoteSupport.Update220.";
    name += from_utf8(role);
    name += L".windows-x64";
    name += restart ? L".Restart." : L".Apply.";
    name += std::to_wstring(process_id);
    name += L'.';
    name += from_utf8(nonce);
    return name;
}

std::wstring_view file_name_of(std::wstring_view path) noexcept {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

std::wstring_view parent_of(std::wstring_view path) noexcept {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? std::wstring_view{} : path.substr(0, slash);
}

std::wstring rollback_folder_name(std::wstring_view program_path, std::string_view nonce) {
    return beside_program(program_path, L".vln-update220-", nonce);
}

std::wstring probe_folder_name(std::wstring_view program_path, std::string_view nonce) {
    return beside_program(program_path, L".vln-update220-probe-", nonce);
}

std::wstring role_title(std::string_view role) {
    if (role == "host") return L"벨노르 원격지원 · 고객용 업데이트";
    if (role == "viewer") return L"벨노르 원격지원 · 상담원용 업데이트";
    if (role == "server") return L"벨노르 원격지원 · 서버 업데이트";
    if (role == "manager") return L"벨노르 원격지원 · 서버 관리자 업데이트";
    return L"벨노르 · 업데이트";
}

}  // namespace vlupdate::core220
