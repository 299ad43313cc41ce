// Release data of the shipped programs' official-origin check. Stand-ins
// until the release data is issued: the documented versions, sequences and
// times, naming files nobody has. The own programs' key is the support
// product's update key (the update endpoint's, under the same key id), whose
// private half was never kept here, so the own-programs texts (signed by a
// key that was dropped) match nothing; the sibling's key and texts come from
// a key made in memory and dropped. Replace the texts and the sibling's key
// with the issued ones before a release.
#include "files/official_release.h"

namespace qor::direct::files::official229 {

extern const std::array<std::string_view, 4> built_in_own_program_manifests = {
    R"json({"keyId":"aci-dghmoy-1461-25","payload":"{\"schema\":1,\"brand\":\"velnor\",\"role\":\"host\",\"platform\":\"windows-x64\",\"channel\":\"stable\",\"issuedAt\":1795500445,\"expiresAt\":1810966045,\"version\":\"2.3.3\",\"sequence\":44,\"file\":{\"bytes\":65536,\"sha256\":\"26ca6f51cb25af5fe0cfb686194559a860024d7fa8aac06ae63bbd963b203ae8\",\"path\":\"/api/program-updates/v1/files/26ca6f51cb25af5fe0cfb686194559a860024d7fa8aac06ae63bbd963b203ae8.exe\"}}","signature":"2aabcb94336acc3e356df94750528d844fb7ee4fa4123e66c2fef5743e24bf3f50ac777c995dc7697ec6360e0cedc7e4d0df8e7e17f24d52ad56247f7e1d37da"})json",
    R"json({"keyId":"aci-dghmoy-1461-25","payload":"{\"schema\":1,\"brand\":\"velnor\",\"role\":\"viewer\",\"platform\":\"windows-x64\",\"channel\":\"stable\",\"issuedAt\":1795500445,\"expiresAt\":1810966045,\"version\":\"2.3.3\",\"sequence\":44,\"file\":{\"bytes\":65536,\"sha256\":\"8068bdd2522f8f0326243fabdc25988d02ff57742daf541faa981627202ad0ca\",\"path\":\"/api/program-updates/v1/files/8068bdd2522f8f0326243fabdc25988d02ff57742daf541faa981627202ad0ca.exe\"}}","signature":"c23596fc92f3b76330db0edc82352db600da7efac2b6084d3ecc8bb508050444a38c64597d39f814e75383133f5582269e78cf463bb9cc430f7e9060501ee83f"})json",
    R"json({"keyId":"aci-dghmoy-1461-25","payload":"{\"schema\":1,\"brand\":\"velnor\",\"role\":\"host\",\"platform\":\"windows-x86\",\"channel\":\"stable\",\"issuedAt\":1795500445,\"expiresAt\":1810966045,\"version\":\"2.3.3\",\"sequence\":44,\"file\":{\"bytes\":65536,\"sha256\":\"d84210836bd51c6f9848f4536f37dda1881654dc0dbd647d81133cdf5f58ddb0\",\"path\":\"/api/program-updates/v1/files/d84210836bd51c6f9848f4536f37dda1881654dc0dbd647d81133cdf5f58ddb0.exe\"}}","signature":"48849e77c7a0b549fc8042e34d1932f74fe3f2605368eadc3c5801ffa1b38acea4038cdf4981dfde508ae4cecd46bb336a5dc09e0d0e4726e3e5973b69b7f053"})json",
    R"json({"keyId":"aci-dghmoy-1461-25","payload":"{\"schema\":1,\"brand\":\"velnor\",\"role\":\"viewer\",\"platform\":\"windows-x86\",\"channel\":\"stable\",\"issuedAt\":1795500445,\"expiresAt\":1810966045,\"version\":\"2.3.3\",\"sequence\":44,\"file\":{\"bytes\":65536,\"sha256\":\"52f64b6dce10fa7ef8607ce3d15e33bb39ee5b6d07c56be5a640801a16782c56\",\"path\":\"/api/program-updates/v1/files/52f64b6dce10fa7ef8607ce3d15e33bb39ee5b6d07c56be5a640801a16782c56.exe\"}}","signature":"1b9e1e652c3b82b1713806c5fb4120eeaf5cf25412eab5de1c7e29dd212f2af4848bfd6aa917090a255de1eb62fb7ef8d29f79bacc46cbd630d9e5e2e908f510"})json"};
extern const std::string_view own_programs_public_key =
    "454353312000000036e02346269ec2dcbfaeab3bce68eb255fa70c05ac0f55ed436714dd6a566c66487e394de23458571bc96407a7c0301348319a267e8b5d787ae9350485fd252a";
extern const std::wstring_view own_programs_download_origin = L"https://update.vln-support.co.kr";

extern const std::array<std::string_view, 2> built_in_sibling_manifests = {
    R"json({"keyId":"bfw-hsfpd-wzq-njqkkj-0578-93","payload":"{\"schema\":1,\"brand\":\"velnor\",\"role\":\"orbit-aid\",\"platform\":\"windows-x64\",\"channel\":\"stable\",\"issuedAt\":1794880143,\"expiresAt\":1810432143,\"version\":\"2.1.23\",\"sequence\":124,\"file\":{\"bytes\":65536,\"sha256\":\"e50faf0d69e9aee406aaaf60f09ad5805ba9f9c6bb9e05aa56087641e8cc5772\",\"path\":\"/api/program-updates/v1/files/e50faf0d69e9aee406aaaf60f09ad5805ba9f9c6bb9e05aa56087641e8cc5772.exe\"}}","signature":"aecfaa84d7beef9529ca4e0d70b6b2d82837e33e2dd5430e3b594251f7207398286bde15af5876bba7e014b41d763d432e3359eeb2b550f0bc8248886746f945"})json",
    R"json({"keyId":"bfw-hsfpd-wzq-njqkkj-0578-93","payload":"{\"schema\":1,\"brand\":\"velnor\",\"role\":\"orbit-aid\",\"platform\":\"windows-x64\",\"channel\":\"stable\",\"issuedAt\":1794892274,\"expiresAt\":1810444274,\"version\":\"2.1.24\",\"sequence\":125,\"file\":{\"bytes\":65536,\"sha256\":\"9ce61625fd89b839d85a0cf0b3128542178046adcdcaed3c9b609345a386d7a3\",\"path\":\"/api/program-updates/v1/files/9ce61625fd89b839d85a0cf0b3128542178046adcdcaed3c9b609345a386d7a3.exe\"}}","signature":"3079ca97a8b159f43eb22602f8a8190a2ae2637985caa6f4544523be3bd6d477521134f0cec81a677303f9e1e28d7d7525fe88e898e61fd522a1d5931a5f511e"})json"};
extern const std::string_view sibling_public_key =
    "45435331200000003c2b225d5ccd4ffce7b3ecb7aadabda04667519dd17bbc7984227af1ceaf911fae7e550a1d7cb7d1e9c53c1def7b2df5a1fda38862e10c0f9ea72392b4f04106";
extern const std::wstring_view sibling_download_origin = L"https://update.orbit-aid.velnor.co.kr";

extern const std::wstring_view published_manifest_host = L"update.orbit-aid.velnor.co.kr";
extern const std::uint16_t published_manifest_port = 443;

}  // namespace qor::direct::files::official229

