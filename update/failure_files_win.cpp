#include "update/failure_files_win.h"

#include <windows.h>

#include "update/failure_holder.h"
#include "update/strict_json.h"
#include "update/update_failure.h"
#include "update/update_pins_win.h"
#include "update/update_pipes_win.h"
#include "update/update_process_win.h"
#include "update/update_roles.h"
#include "update/update_security_win.h"
#include "update/update_staging_win.h"

namespace vlupdate::core220 {

void store_failure(const std::wstring& staging_folder, const FailureRecord& record) {
    failure_holder().hold(record, staging_folder);
    write_failure_files(staging_folder, record, L"", nullptr);
}

void record_failure(const std::wstring& staging_folder, const FailureRecord& record) {
    FailureRecord merged = record;
    const std::optional<FailureRecord> worker = read_worker_failure(staging_folder, record);
    if (worker && worker->valid() && worker->origin == 2) merged = *worker;
    failure_holder().hold(merged, staging_folder);
    write_failure_files(staging_folder, record, L"", nullptr);
    if (!(merged == record)) write_last_failure(merged, nullptr, L"");
}

void read_last_failure(std::string_view role, std::string_view version) {
    const Handle token = open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
    const std::wstring sid = token_user_sid(token.get());
    const std::wstring folder = state_folder(role, nullptr);
    require_private_folder(folder, sid);
    const FolderChain chain = pin_folder_chain(folder);
    const std::string text = read_bounded_file(folder + L"\\last-failure.json", kFailureFileLimit);
    std::optional<FailureRecord> record;
    try {
        const nlohmann::json value = strict220(text, kFailureFileLimit);
        require(value.is_object() && value.size() == 10, 13);
        require(value.at("role").get<std::string>() == role, 13);
        require(value.at("currentVersion").get<std::string>() == version, 13);
        const std::string target = value.at("targetVersion").get<std::string>();
        require(valid_version_text(target) && parse_version(target) >= parse_version(version), 13);
        record = parse_failure_record(text, role, version, target);
    } catch (const native220::Failure&) {
        throw;
    } catch (const std::exception&) {
        throw native220::Failure(13);
    }
    require(record.has_value(), 13);
    failure_holder().hold_if_empty(*record, L"");
    // The restored program reports what happened to the update it replaced
    // the new one with, not "no activity".
    publish_held_failure(0);
}

}  // namespace vlupdate::core220
