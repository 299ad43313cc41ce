#include "portable/payload_win.h"

#include <bcrypt.h>

#include <array>
#include <utility>

#include "portable/launcher_failure.h"
#include "portable/system_bcrypt.h"

namespace {

// The largest resource the table may describe; the host is about 10 MB.
constexpr DWORD max_resource_size = 64u * 1024 * 1024;
// BCRYPT_OBJECT_LENGTH of SHA-256 is a few hundred bytes; more is not CNG.
constexpr DWORD max_hash_object_size = 65536;
constexpr DWORD file_read_chunk = 65536;

}  // namespace

Sha256Hash::Sha256Hash() : cng_(system_bcrypt()) {
    if (!cng_ || !BCRYPT_SUCCESS(cng_->open_algorithm_provider(&provider_, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        provider_ = nullptr;
        throw_failure(L"파일 검증을 준비하지 못했습니다.", 13);
    }
    DWORD object_length = 0;
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(cng_->get_property(provider_, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_length),
                                          sizeof(object_length), &written, 0)) ||
        object_length < 1 || object_length > max_hash_object_size) {
        cng_->close_algorithm_provider(std::exchange(provider_, nullptr), 0);
        throw_failure(L"파일 검증 정보가 올바르지 않습니다.", 13);
    }
    object_.assign(object_length, 0);
    if (!BCRYPT_SUCCESS(cng_->create_hash(provider_, &hash_, object_.data(), object_length, nullptr, 0, 0))) {
        hash_ = nullptr;
        cng_->close_algorithm_provider(std::exchange(provider_, nullptr), 0);
        throw_failure(L"파일 검증을 시작하지 못했습니다.", 13);
    }
}

Sha256Hash::~Sha256Hash() {
    if (hash_) cng_->destroy_hash(hash_);
    if (provider_) cng_->close_algorithm_provider(provider_, 0);
}

void Sha256Hash::update(const void* bytes, std::uint32_t count) {
    if (!BCRYPT_SUCCESS(cng_->hash_data(hash_, static_cast<PUCHAR>(const_cast<void*>(bytes)), count, 0))) {
        throw_failure(L"파일 무결성 검증에 실패했습니다.", 13);
    }
}

void Sha256Hash::finish_and_compare(std::string_view expected) {
    if (expected.size() != 64) throw_failure(L"내장 파일 검증 정보가 올바르지 않습니다.", 13);
    std::array<std::uint8_t, 32> digest{};
    if (!BCRYPT_SUCCESS(cng_->finish_hash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        throw_failure(L"파일 검증 결과를 얻지 못했습니다.", 13);
    }
    compare_digest(digest, expected);
}

ResourceView check_embedded_resource(const EmbeddedFile& entry) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(static_cast<WORD>(entry.resource_id)), RT_RCDATA);
    if (!found) throw_failure(L"필요한 내장 파일이 없습니다.", 1812);
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes || size < 1 || size > max_resource_size) throw_failure(L"내장 파일 크기가 올바르지 않습니다.", 13);
    Sha256Hash hash;
    hash.update(bytes, size);
    hash.finish_and_compare(entry.digest);
    return {static_cast<const std::uint8_t*>(bytes), size};
}

void verify_payload() {
    check_payload_table(embedded_files);
    for (const auto& entry : embedded_files) check_embedded_resource(entry);
}

void verify_open_file(HANDLE file, std::string_view expected) {
    Sha256Hash hash;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        throw_failure(L"검증 파일 위치를 찾지 못했습니다.", GetLastError());
    }
    std::vector<std::uint8_t> buffer(file_read_chunk, 0);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), file_read_chunk, &read, nullptr)) {
            throw_failure(L"검증 파일을 읽지 못했습니다.", GetLastError());
        }
        if (read == 0) break;
        hash.update(buffer.data(), read);
    }
    hash.finish_and_compare(expected);
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        throw_failure(L"검증 파일 위치를 복구하지 못했습니다.", GetLastError());
    }
}
