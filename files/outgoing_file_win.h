// What a file to send is on Windows: its source opened for reading with its
// folders pinned, and a CNG SHA-256 state.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "files/transfer_engine.h"

namespace qor::direct::files {

// A started CNG SHA-256, or nothing when CNG refused.
std::unique_ptr<Sha256State> make_sha256_state();

// A disk file, neither a directory nor a reparse point, with exactly one link.
bool is_plain_local_file(HANDLE file);

// Opens one file to send with every check; nothing and `error` set (the
// customer's words) when it may not be sent. The state carries the engine's
// session and route epoch.
std::unique_ptr<FileState> open_outgoing_file(const std::wstring& path, const std::string& session,
                                              std::uint64_t epoch, std::wstring& error);

}  // namespace qor::direct::files
