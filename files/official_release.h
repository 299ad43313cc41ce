// Release data of the official-origin check: the built-in signed manifests,
// the two public keys (the key ids are fixed per family), the download
// origins and the server that publishes the sibling product's manifest.
// Deployment configuration: each program links exactly one definition
// (files/official_release_deployment.cpp for the shipped programs; the
// development build's is made in the build tree with test keys by
// files/official_test_data.py and names the development server).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qor::direct::files::official229 {

// Host on windows-x64, viewer on windows-x64, host on windows-x86, viewer on
// windows-x86.
extern const std::array<std::string_view, 4> built_in_own_program_manifests;
extern const std::string_view own_programs_public_key;  // 144 hex digits of the key blob
extern const std::wstring_view own_programs_download_origin;

// The releases 2.1.23 and 2.1.24.
extern const std::array<std::string_view, 2> built_in_sibling_manifests;
extern const std::string_view sibling_public_key;
extern const std::wstring_view sibling_download_origin;

extern const std::wstring_view published_manifest_host;
extern const std::uint16_t published_manifest_port;

}  // namespace qor::direct::files::official229
