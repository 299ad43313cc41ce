// Checks of the files the launcher carries: each embedded resource against
// the built-in table, and a written file against a table digest.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "portable/payload_table.h"
#include "portable/system_bcrypt.h"

// One SHA-256 computation over CNG. Every failure is a Failure (13).
class Sha256Hash {
public:
    Sha256Hash();
    Sha256Hash(const Sha256Hash&) = delete;
    Sha256Hash& operator=(const Sha256Hash&) = delete;
    ~Sha256Hash();

    void update(const void* bytes, std::uint32_t count);
    void finish_and_compare(std::string_view expected);

private:
    const SystemBcrypt* cng_;
    BCRYPT_ALG_HANDLE provider_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    std::vector<std::uint8_t> object_;
};

// Read-only bytes of a verified resource inside the loaded module.
struct ResourceView {
    const std::uint8_t* bytes = nullptr;
    std::uint32_t size = 0;
};

// Finds, measures and hashes one resource of this module; 1812 when it is
// missing, 13 for a bad size or digest.
ResourceView check_embedded_resource(const EmbeddedFile& entry);

// The table's own check, then every resource in table order.
void verify_payload();

// Hashes an open file from its start and compares; the position is at the
// start again afterwards.
void verify_open_file(HANDLE file, std::string_view expected);
