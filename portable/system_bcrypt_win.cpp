#include "portable/system_bcrypt.h"


namespace {

template <typename F>
bool find(HMODULE module, const char* name, F& slot) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return slot != nullptr;
}

const SystemBcrypt* load() noexcept {
    static SystemBcrypt functions;
    // Never freed: the functions stay valid for the process lifetime.
    HMODULE module = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    const bool all = find(module, "BCryptOpenAlgorithmProvider", functions.open_algorithm_provider) &&
                     find(module, "BCryptCloseAlgorithmProvider", functions.close_algorithm_provider) &&
                     find(module, "BCryptGetProperty", functions.get_property) &&
                     find(module, "BCryptCreateHash", functions.create_hash) &&
                     find(module, "BCryptHashData", functions.hash_data) &&
                     find(module, "BCryptFinishHash", functions.finish_hash) &&
                     find(module, "BCryptDestroyHash", functions.destroy_hash) &&
                     find(module, "BCryptGenRandom", functions.gen_random);
    return all ? &functions : nullptr;
}

}  // namespace

const SystemBcrypt* system_bcrypt() noexcept {
    static const SystemBcrypt* loaded = load();
    return loaded;
}
