#include "uac/installation_paths.h"

namespace qor::uac {
namespace {

wchar_t ascii_lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

bool equal_ignoring_ascii_case(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_ascii_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

bool is_run_id(std::wstring_view text) noexcept {
    if (text.size() != 32) return false;
    for (const wchar_t c : text) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

std::wstring join_path(std::wstring_view left, std::wstring_view right) {
    std::wstring out(left);
    if (!out.empty() && out.back() != L'\\' && out.back() != L'/') out += L'\\';
    out += right;
    return out;
}

std::wstring run_id_from_image_path(std::wstring_view image_path, std::wstring_view program_files) {
    if (program_files.size() < 3 || !is_ascii_letter(program_files[0]) || program_files.substr(1, 2) != L":\\") {
        return {};
    }
    if (program_files.find(L'\0') != std::wstring_view::npos || program_files.find(L'/') != std::wstring_view::npos) {
        return {};
    }
    while (!program_files.empty() && program_files.back() == L'\\') program_files.remove_suffix(1);
    if (program_files.size() < 3) return {};
    const std::wstring prefix = std::wstring(program_files) + L"\\" + std::wstring(kPortableFolderName) + L"\\";
    const std::wstring suffix = L"\\" + std::wstring(kHostImageName);
    if (image_path.size() != prefix.size() + 32 + suffix.size()) return {};
    if (!equal_ignoring_ascii_case(image_path.substr(0, prefix.size()), prefix)) return {};
    if (!equal_ignoring_ascii_case(image_path.substr(prefix.size() + 32), suffix)) return {};
    const std::wstring_view run_id = image_path.substr(prefix.size(), 32);
    return is_run_id(run_id) ? std::wstring(run_id) : std::wstring();
}

std::wstring installation_root_for(std::wstring_view image_path, std::wstring_view program_files) {
    const std::wstring run_id = run_id_from_image_path(image_path, program_files);
    if (!run_id.empty()) return join_path(join_path(program_files, kPortableFolderName), run_id);
    return join_path(program_files, kInstalledFolderName);
}

}  // namespace qor::uac
