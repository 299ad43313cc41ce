// A file's or folder's identity as the resume checks pin it: the volume
// serial and the 64-bit file index, then a word that stays 0.
#pragma once

#include <cstdint>

namespace qor::host::reboot::root229 {

struct FileIdentity {
    std::uint32_t volumeSerial = 0;
    std::uint32_t indexHigh = 0;
    std::uint32_t indexLow = 0;
    std::uint32_t reserved = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    bool valid() const { return indexHigh != 0 || indexLow != 0; }
};

}  // namespace qor::host::reboot::root229
