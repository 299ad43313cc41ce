#include "host/status_record.h"

#include <cstring>

#include "host/command_line.h"

namespace {

std::uint32_t load_u32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

void StatusRecordReader::discard() noexcept {
    ++change_count;
    accumulated = 0;
    has_status = false;
}

bool read_status_record(StatusRecordReader& reader, std::span<const std::uint8_t> bytes) noexcept {
    if (reader.records >= status_record_limit || reader.accumulated > status_record_size ||
        bytes.size() > status_record_size - reader.accumulated) {
        reader.discard();
        return false;
    }
    if (!bytes.empty()) std::memcpy(reader.buffer.data() + reader.accumulated, bytes.data(), bytes.size());
    reader.accumulated += bytes.size();
    if (reader.accumulated < status_record_size) return true;

    const std::uint8_t* p = reader.buffer.data();
    qor::update231::Status status;
    status.kind = load_u32(p + 8);
    status.phase = load_u32(p + 12);
    status.outcome = load_u32(p + 16);
    status.code = load_u32(p + 20);
    status.http_status = load_u32(p + 24);
    if (load_u32(p) != status_record_magic || load_u32(p + 4) != status_record_version ||
        !qor::update231::is_valid_status(status)) {
        reader.discard();
        return false;
    }
    reader.last_status = status;
    reader.has_status = true;
    ++reader.records;
    ++reader.change_count;
    reader.accumulated = 0;
    return true;
}

qor::Json update_status_json(const qor::update231::Status& status) {
    if (!qor::update231::is_valid_status(status)) return qor::Json();
    return qor::Json{
        {"schema", 1},
        {"state", status.kind},
        {"stage", status.phase},
        {"recovery", status.outcome},
        {"native", status.code},
        {"http", status.http_status},
    };
}

void add_update_status231(qor::Json& list, const std::optional<qor::update231::Status>& status) {
    if (list.is_object()) list.make_object().erase("hostUpdateStatus231");
    list["hostUpdateStatusVersion231"] = qor::Json(1);
    if (status && qor::update231::is_valid_status(*status)) list["hostUpdateStatus231"] = update_status_json(*status);
}

std::wstring observation_pipe_name(std::uint32_t pid, std::wstring_view token) {
    if (pid == 0 || !is_lower_hex_text(token, 32)) return {};
    std::wstring name = L"\\\\.\\pipe\\VLNUpdateObservation231-";
    name += std::to_wstring(pid);
    name += L'-';
    name += token;
    return name;
}
