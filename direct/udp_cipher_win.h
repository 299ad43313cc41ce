// AES-256-GCM of the UDP screen relay through CNG: one key per session,
// a 12-byte nonce and a 16-byte tag per datagram, the datagram's 21-byte
// header as authenticated data.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "foundation/secret_bytes.h"
#include "foundation/unique_handle.h"

namespace qor::udp {

class GcmCipher {
public:
    // Throws std::runtime_error with the Korean text of what failed.
    explicit GcmCipher(std::span<const std::uint8_t> key);
    GcmCipher(const GcmCipher&) = delete;
    GcmCipher& operator=(const GcmCipher&) = delete;

    // Ciphertext followed by the tag; empty on a CNG failure or a nonce that
    // is not 12 bytes.
    std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> header,
                                   std::span<const std::uint8_t> nonce) const;
    // The plaintext; empty when the input is shorter than the tag, the nonce
    // is not 12 bytes or the tag does not verify.
    std::vector<std::uint8_t> open(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> header,
                                   std::span<const std::uint8_t> nonce) const;

private:
    UniqueAlgorithm provider_;
    SecretBytes key_object_;
    UniqueCryptKey key_;
    // CNG does not promise that one key may be used by two threads at once.
    mutable std::mutex mutex_;
};

}  // namespace qor::udp
