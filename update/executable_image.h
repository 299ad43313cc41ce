// Shape checks of a candidate program file: a 64-bit x64 Windows executable
// (not a DLL) of at least 64 KiB, whose fixed version resource says exactly
// the manifest's version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/update_roles.h"

namespace vlupdate::core220 {

// The runtime error "update_validation_failed" unless the bytes are a PE32+
// x64 executable image of at least 65536 bytes.
void require_executable_image(const std::uint8_t* bytes, std::size_t size);

// The file version major.minor.patch of the fixed file information block that
// the version resource gives at "\": Failure(13) unless the block is at least
// 52 bytes with the signature 0xFEEF04BD and a fourth part of 0. The product
// version is not read.
Version fixed_file_version(const std::uint8_t* block, std::size_t size);

// The file version of a VS_VERSIONINFO resource as a module carries it (the
// resource data itself: its length, a value of at least 52 bytes, the key
// "VS_VERSION_INFO", then the fixed file information block on the next
// 32-bit boundary); Failure(13) for any other shape.
Version resource_file_version(const std::uint8_t* resource, std::size_t size);

// Failure(13) unless the block's file version is exactly `version`.
void check_fixed_file_version(const std::uint8_t* block, std::size_t size, std::string_view version);

}  // namespace vlupdate::core220
