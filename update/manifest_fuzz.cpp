// Any envelope through the manifest rules, with a signature check that
// accepts everything so the payload's rules are reached too.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vlupdate::core220;
    static const ManifestKey key{"fuzz", std::vector<std::uint8_t>(72, 1)};
    const SignatureCheck accept_all = [](const ManifestKey&, std::string_view, const std::vector<std::uint8_t>&) {
        return true;
    };
    try {
        verify_manifest_at(std::string_view(reinterpret_cast<const char*>(data), size), "host", "2.3.9", 50, false,
                           1800000000, key, accept_all);
    } catch (const nlohmann::json::exception&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
