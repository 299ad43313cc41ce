// Deployment configuration of the update engine, linked into each program
// like the service's host names: update/update_endpoint_deployment.cpp for the
// deployed service; the development build links the one generated with the
// development server's test key (update/make_test_key.sh).
#pragma once

#include <cstdint>
#include <string_view>

namespace vlupdate::core220 {

// Host name and HTTPS port of the update endpoint.
extern const std::string_view built_in_update_host;
extern const std::uint16_t built_in_update_port;
// The manifest verification key: its id and the 144 hex digits of its
// 72-byte public key blob ("ECS1", 32, X, Y).
extern const std::string_view built_in_manifest_key_id;
extern const std::string_view built_in_manifest_public_key;

}  // namespace vlupdate::core220
