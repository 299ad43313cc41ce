// Records of the launcher's update observation pipe: 28-byte StatusRecords
// ("VUS1", version 1, the five Status words), gathered from a byte stream
// that may arrive in pieces, and the JSON form announced to the operator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "update/update_status.h"

inline constexpr std::uint32_t status_record_magic = 0x31535556;  // "VUS1" little-endian
inline constexpr std::uint32_t status_record_version = 1;
inline constexpr std::size_t status_record_size = 28;
// A pipe carries at most this many records.
inline constexpr std::uint32_t status_record_limit = 2;

struct StatusRecordReader {
    std::array<std::uint8_t, status_record_size> buffer{};
    std::uint64_t accumulated = 0;  // bytes of the record being gathered
    std::uint32_t records = 0;      // valid records accepted
    qor::update231::Status last_status{};
    bool has_status = false;
    // Advanced on every accepted record, every refused one and every discard,
    // so a reader of last_status can tell that something happened.
    std::uint64_t change_count = 0;

    // Drops a partial record and the last status.
    void discard() noexcept;
};

// Feeds bytes read from the pipe. False is a protocol violation (a third
// record, more bytes than the record still needs, a bad header or status);
// the partial record and the last status are gone then.
bool read_status_record(StatusRecordReader& reader, std::span<const std::uint8_t> bytes) noexcept;

// {"schema":1,"state","stage","recovery","native","http"}, or null for a
// status the rules refuse.
qor::Json update_status_json(const qor::update231::Status& status);

// Sets "hostUpdateStatusVersion231": 1 on the monitor list and
// "hostUpdateStatus231" when a valid status is known.
void add_update_status231(qor::Json& list, const std::optional<qor::update231::Status>& status);

// "\\.\pipe\VLNUpdateObservation231-<pid>-<token>"; empty for pid 0 or a
// token that is not 32 characters of "0"-"9" and "a"-"f".
std::wstring observation_pipe_name(std::uint32_t pid, std::wstring_view token);
