// A published manifest comes from the network: the strict reader, the
// envelope and the payload rules never crash on it, whatever it holds, and
// what opens names exactly the file asked about.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/official_json.h"
#include "files/official_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor::direct::files::official229;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::string key_hex = "4543533120000000" + std::string(128, '0');
    // Every signature passes, so the payload rules are reached.
    const ManifestTrust trust{key_hex, [](const PublicKeyBlob&, std::string_view, const Signature&) { return true; }};
    const FileIdentity identity{100000, std::string(64, 'a')};
    const std::atomic<bool> cancelled{false};
    (void)strict_parse(text);
    for (ManifestSet set : {ManifestSet::sibling, ManifestSet::own_programs}) {
        for (const auto& opened : {open_signed_manifest(identity, text, 1800000000, cancelled, set, trust),
                                   parse_manifest_payload(text, identity, 1800000000, set)}) {
            if (opened && (opened->bytes != identity.size || opened->sha256 != identity.sha256)) std::abort();
        }
    }
    return 0;
}
