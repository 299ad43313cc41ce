// Test-only: prints the release data this build's shipped programs carry,
// one "name=value" line each, so that the release-data check can compare a
// build made with a deployment's folder against that folder; never shipped.
#include <cstdio>
#include <string>
#include <string_view>

#include "files/official_release.h"
#include "update/update_deployment.h"

namespace {

void line(const char* name, std::string_view value) {
    std::printf("%s=%.*s\n", name, static_cast<int>(value.size()), value.data());
}

// The origins and hosts are ASCII.
void line(const char* name, std::wstring_view value) { line(name, std::string(value.begin(), value.end())); }

}  // namespace

int main() {
    namespace update = vlupdate::core220;
    namespace official = qor::direct::files::official229;
    line("update_host", update::built_in_update_host);
    line("update_port", std::to_string(update::built_in_update_port));
    line("manifest_key_id", update::built_in_manifest_key_id);
    line("manifest_public_key", update::built_in_manifest_public_key);
    for (std::string_view manifest : official::built_in_own_program_manifests) line("own_program_manifest", manifest);
    line("own_programs_public_key", official::own_programs_public_key);
    line("own_programs_download_origin", official::own_programs_download_origin);
    for (std::string_view manifest : official::built_in_sibling_manifests) line("sibling_manifest", manifest);
    line("sibling_public_key", official::sibling_public_key);
    line("sibling_download_origin", official::sibling_download_origin);
    line("published_manifest_host", official::published_manifest_host);
    line("published_manifest_port", std::to_string(official::published_manifest_port));
    return 0;
}
