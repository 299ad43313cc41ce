// Test data: a second deployment's update endpoint and manifest key, which
// the release-data check builds through VLN_RELEASE_DATA_DIR. Not a key of
// anybody's: the blob is a fixed pattern.
#include "update/update_deployment.h"

namespace vlupdate::core220 {

extern const std::string_view built_in_update_host = "updates.release-data-check.invalid";
extern const std::uint16_t built_in_update_port = 8443;
extern const std::string_view built_in_manifest_key_id = "rdc-check-0001-01";
extern const std::string_view built_in_manifest_public_key =
    "4543533120000000"
    "1111111111111111111111111111111111111111111111111111111111111111"
    "2222222222222222222222222222222222222222222222222222222222222222";

}  // namespace vlupdate::core220
