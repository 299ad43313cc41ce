// Test data: a second deployment's official-origin release data, which the
// release-data check builds through VLN_RELEASE_DATA_DIR. The manifests are
// markers, not signed texts: the check compares what a build carries.
#include "files/official_release.h"

namespace qor::direct::files::official229 {

extern const std::array<std::string_view, 4> built_in_own_program_manifests = {
    R"json({"check":"own host windows-x64"})json", R"json({"check":"own viewer windows-x64"})json",
    R"json({"check":"own host windows-x86"})json", R"json({"check":"own viewer windows-x86"})json"};
extern const std::string_view own_programs_public_key =
    "4543533120000000"
    "3333333333333333333333333333333333333333333333333333333333333333"
    "4444444444444444444444444444444444444444444444444444444444444444";
extern const std::wstring_view own_programs_download_origin = L"https://updates.release-data-check.invalid";

extern const std::array<std::string_view, 2> built_in_sibling_manifests = {
    R"json({"check":"sibling first"})json", R"json({"check":"sibling second"})json"};
extern const std::string_view sibling_public_key =
    "4543533120000000"
    "5555555555555555555555555555555555555555555555555555555555555555"
    "6666666666666666666666666666666666666666666666666666666666666666";
extern const std::wstring_view sibling_download_origin = L"https://sibling.release-data-check.invalid";

extern const std::wstring_view published_manifest_host = L"published.release-data-check.invalid";
extern const std::uint16_t published_manifest_port = 9443;

}  // namespace qor::direct::files::official229
