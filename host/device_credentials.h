// The PC's permanent identity for the support server: a device id and a
// device secret, each 64 lower-case hex characters, made once per Windows
// user and kept in the per-user data folder. The id is a plain text file;
// the secret is a long-lived credential and is kept as a DPAPI blob (user
// scope) in a file only the user and SYSTEM may open. Windows build only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/credential_rule.h"

inline constexpr std::wstring_view device_id_file_name = L"host-device-id.txt";
inline constexpr std::wstring_view device_secret_file_name = L"host-device-secret.txt";

// How a credential is kept on disk.
enum class CredentialStorage {
    plain,      // the 64 characters and nothing else
    protected_  // a DPAPI blob behind a record header, in a user-only file
};

// The per-user folder "VLN Remote Support" under the local application data
// folder, made when missing. Empty when the known folder cannot be read:
// credentials never fall back to another folder.
std::filesystem::path credential_folder();

// The credential of one file in credential_folder(); a filled cache is
// returned without touching the file.
DeviceCredential device_credential(std::string& cache, std::wstring_view file_name, CredentialStorage storage);
DeviceCredential load_or_create_credential(std::string& cache, const std::filesystem::path& path,
                                           CredentialStorage storage);

// Reads at most limit + 1 bytes of a regular file, so a longer file shows as
// too long; missing gives absent, anything but a readable regular file
// unusable.
CredentialFileRead read_credential_file(const std::filesystem::path& path, std::size_t limit);

// Temporary file beside the target (CREATE_NEW, write-through), one write,
// flush, rename without replacing an existing target.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The secret's record: header "VLNS", version 1, total size (u32 each,
// little-endian), then the DPAPI blob of the value.
std::string protect_credential(std::string_view value);
// The value inside a record, or empty when the record or its blob is not
// ours or not this user's.
std::string unprotect_credential(std::string_view record);
// The record written atomically with a DACL of only the current user and
// SYSTEM; replace_existing is set only when a plain file of an earlier build
// is rewritten.
bool write_protected_file_atomically(const std::filesystem::path& path, std::string_view record,
                                     bool replace_existing);
// "D:P(A;;FA;;;SY)(A;;FA;;;<user SID>)", or empty when the token cannot be read.
std::wstring user_only_file_sddl();

// The computer name as UTF-8, "고객 PC" when it cannot be read.
std::string device_name();
