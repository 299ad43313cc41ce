// The update endpoint of the deployed service and its manifest verification
// key. The key below is a stand-in until the service's release signing key is
// issued: its private half was never kept, so no manifest verifies against it
// and a shipped program keeps its version. Replace it with the release key's
// public half (the blob "ECS1", 32, X, Y in hex) before a release is signed.
#include "update/update_deployment.h"

namespace vlupdate::core220 {

extern const std::string_view built_in_update_host = "update.vln-support.co.kr";
extern const std::uint16_t built_in_update_port = 443;
extern const std::string_view built_in_manifest_key_id = "aci-dghmoy-1461-25";
extern const std::string_view built_in_manifest_public_key =
    "454353312000000036e02346269ec2dcbfaeab3bce68eb255fa70c05ac0f55ed436714dd6a566c66487e394de23458571bc96407a7c0301348319a267e8b5d787ae9350485fd252a";

}  // namespace vlupdate::core220
