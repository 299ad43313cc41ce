/*
 * Encrypts and decrypts single messages with AES-GCM through Windows CNG. The constructor sets up
 * provider, chaining mode and key, or throws; after that seal and open each make one complete CNG
 * call under the shared mutex. Both build their parameters with mode_info and report failure as an
 * empty vector instead of throwing for it.
 */
#include "direct/udp_cipher_win.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "direct/udp_datagram.h"

namespace qor::udp {
namespace {

// The result only borrows the three buffers, so they must outlive the CNG call. The tag is written
// when encrypting and read when decrypting; the casts are there because the structure has no const
// pointers.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO mode_info(std::span<const std::uint8_t> header, std::span<const std::uint8_t> nonce,
                                                std::uint8_t* tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = const_cast<PUCHAR>(nonce.data());
    info.cbNonce = static_cast<ULONG>(nonce.size());
    info.pbAuthData = const_cast<PUCHAR>(header.data());
    info.cbAuthData = static_cast<ULONG>(header.size());
    info.pbTag = tag;
    info.cbTag = static_cast<ULONG>(kTagSize);
    return info;
}

}  // namespace

GcmCipher::GcmCipher(std::span<const std::uint8_t> key) {
    // The chaining mode has to be set on the provider before the key is generated, because the key
    // takes its mode from there. sizeof gives the size of the wide string in bytes, terminator
    // included.
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(provider_.put(), BCRYPT_AES_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(::BCryptSetProperty(provider_.get(), BCRYPT_CHAINING_MODE,
                                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                            sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
        throw std::runtime_error("UDP AES-GCM 초기화에 실패했습니다.");
    }
    DWORD object_length = 0;
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(::BCryptGetProperty(provider_.get(), BCRYPT_OBJECT_LENGTH,
                                            reinterpret_cast<PUCHAR>(&object_length), sizeof(object_length), &written,
                                            0))) {
        throw std::runtime_error("UDP AES-GCM 초기화에 실패했습니다.");
    }
    // CNG keeps the key's state in this buffer, so it must exist before the key and stay in place
    // as long as the key is used.
    key_object_ = SecretBytes(object_length);
    // CNG would also take 16 or 24 bytes and pick AES-128 or AES-192; the size test admits AES-256
    // only.
    if (key.size() != 32 ||
        !BCRYPT_SUCCESS(::BCryptGenerateSymmetricKey(provider_.get(), key_.put(), key_object_.data(), object_length,
                                                     const_cast<PUCHAR>(key.data()),
                                                     static_cast<ULONG>(key.size()), 0))) {
        throw std::runtime_error("UDP 세션키를 적용하지 못했습니다.");
    }
}

// A nonce must never be used twice with the same key, or GCM loses its protection; the caller has
// to see to that. Even an empty plaintext yields the 16 tag bytes, so an empty result always means
// failure.
std::vector<std::uint8_t> GcmCipher::seal(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> header,
                                          std::span<const std::uint8_t> nonce) const {
    if (nonce.size() != kNonceSize) return {};
    std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = mode_info(header, nonce, out.data() + plaintext.size());
    ULONG written = 0;
    std::lock_guard lock(mutex_);
    // CNG wants a non-null output buffer even for an empty plaintext.
    std::uint8_t none = 0;
    // The IV arguments stay null because the nonce travels in info. The output size leaves out the
    // tag, which CNG writes through info.pbTag.
    const NTSTATUS status =
        ::BCryptEncrypt(key_.get(), const_cast<PUCHAR>(plaintext.data()), static_cast<ULONG>(plaintext.size()), &info,
                        nullptr, 0, plaintext.empty() ? &none : out.data(), static_cast<ULONG>(plaintext.size()),
                        &written, 0);
    if (!BCRYPT_SUCCESS(status) || written != plaintext.size()) return {};
    return out;
}

// Sealed input of exactly 16 bytes gives an empty vector even when its tag verifies. Media from
// classify_datagram has at least 29 sealed bytes, so there an empty result means refusal.
std::vector<std::uint8_t> GcmCipher::open(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> header,
                                          std::span<const std::uint8_t> nonce) const {
    if (sealed.size() < kTagSize || nonce.size() != kNonceSize) return {};
    const std::size_t length = sealed.size() - kTagSize;
    std::uint8_t tag[kTagSize];
    std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(length), sealed.end(), tag);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = mode_info(header, nonce, tag);
    std::vector<std::uint8_t> out(length);
    std::uint8_t none = 0;
    ULONG written = 0;
    std::lock_guard lock(mutex_);
    const NTSTATUS status =
        ::BCryptDecrypt(key_.get(), const_cast<PUCHAR>(sealed.data()), static_cast<ULONG>(length), &info, nullptr, 0,
                        length == 0 ? &none : out.data(), static_cast<ULONG>(length), &written, 0);
    // When the tag does not verify, out is dropped, so unverified plaintext never reaches the
    // caller.
    if (!BCRYPT_SUCCESS(status) || written != length) return {};
    return out;
}

}  // namespace qor::udp
