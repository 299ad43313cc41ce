#include "host/samepc_names.h"

namespace {

std::wstring pair_suffix(const SamePc214Pair& pair, bool viewer_side) {
    return std::to_wstring(pair.viewer_pid) + L"." + pair.token + (viewer_side ? L".viewer" : L".host");
}

}  // namespace

std::wstring samepc214_mutex_name(const SamePc214Pair& pair, bool viewer_side) {
    return L"Local\\VLN.SamePc214." + pair_suffix(pair, viewer_side);
}

std::wstring samepc214_pipe_name(const SamePc214Pair& pair, bool viewer_side) {
    return L"\\\\.\\pipe\\VLN.SamePc214." + pair_suffix(pair, viewer_side);
}
