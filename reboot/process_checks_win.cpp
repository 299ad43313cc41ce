#include "reboot/process_checks.h"

#include <vector>

#include "foundation/unique_handle.h"

namespace {

bool read_token_user(HANDLE token, std::vector<unsigned char>& buffer) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0 || size > 65536) return false;
    buffer.assign(size, 0);
    return GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != FALSE;
}

}  // namespace

bool process_runs_as_current_user(HANDLE process) {
    qor::UniqueKernelHandle peer_token, own_token;
    if (!OpenProcessToken(process, TOKEN_QUERY, peer_token.put())) return false;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own_token.put())) return false;
    std::vector<unsigned char> peer, own;
    if (!read_token_user(peer_token.get(), peer) || !read_token_user(own_token.get(), own)) return false;
    return EqualSid(reinterpret_cast<TOKEN_USER*>(peer.data())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(own.data())->User.Sid) != FALSE;
}

std::wstring process_image_path(HANDLE process) {
    std::vector<wchar_t> path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &length)) return {};
    return std::wstring(path.data(), length);
}
