// Shape checks of a candidate program file: a 64-bit x64 Windows executable
// (not a DLL) of at least 64 KiB, whose fixed version resource says exactly
// the manifest's version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vlupdate::core220 {

// The runtime error "update_validation_failed" unless the bytes are a PE32+
// x64 executable image of at least 65536 bytes.
void require_executable_image(const std::uint8_t* bytes, std::size_t size);

// The fixed file information block that the version resource gives at "\":
// Failure(13) unless it is at least 52 bytes with the signature 0xFEEF04BD and
// a file version of exactly major.minor.patch.0 of `version`. The product
// version is not read.
void check_fixed_file_version(const std::uint8_t* block, std::size_t size, std::string_view version);

}  // namespace vlupdate::core220
