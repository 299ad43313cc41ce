#include "update/update_plan.h"

#include <limits>

#include "update/strict_json.h"
#include "update/update_failure.h"
#include "update/update_roles.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

nlohmann::json build_plan(const UpdatePlan& plan) {
    return nlohmann::json{{"schema", 2},
                          {"role", plan.role},
                          {"current", plan.current},
                          {"nonce", plan.nonce},
                          {"oldHash", plan.old_hash},
                          {"manifest", plan.manifest},
                          {"arguments", plan.arguments},
                          {"target", to_utf8(plan.target)},
                          {"parentCreation", plan.parent_creation},
                          {"parentPid", plan.parent_pid},
                          {"floor", plan.floor}};
}

UpdatePlan parse_plan(const nlohmann::json& value, std::wstring_view folder_name, std::string_view role) {
    require(value.is_object() && value.size() == 11, 13);
    // Numeric equality: 2.0 is 2, the text "2" is not.
    const nlohmann::json& schema = value.at("schema");
    require(schema.is_number() && schema == 2, 13);
    require(value.at("role").is_string() && value.at("role").get<std::string>() == role, 13);

    UpdatePlan plan;
    plan.role = std::string(role);
    plan.current = value.at("current").get<std::string>();
    plan.nonce = value.at("nonce").get<std::string>();
    plan.old_hash = value.at("oldHash").get<std::string>();
    plan.manifest = value.at("manifest").get<std::string>();
    plan.arguments = value.at("arguments").get<std::string>();
    plan.target = from_utf8(value.at("target").get<std::string>());

    plan.parent_creation = read_unsigned(value.at("parentCreation"));
    const std::uint64_t pid = read_unsigned(value.at("parentPid"));
    plan.floor = read_unsigned(value.at("floor"));
    require(pid >= 1 && pid <= std::numeric_limits<std::uint32_t>::max(), 13);
    plan.parent_pid = static_cast<std::uint32_t>(pid);

    require(valid_version_text(plan.current), 13);
    require(is_nonce(plan.nonce), 13);
    require(folder_name == from_utf8(plan.nonce), 13);
    require(is_sha256_hex(plan.old_hash), 13);
    require(plan.parent_creation != 0, 13);
    require(plan.floor >= 1 && plan.floor <= kMaxSequence, 13);
    require(program_name_matches_role(role, plan.target), 13);
    require(check_plan_arguments(role, plan.arguments), 13);
    return plan;
}

void check_local_path_form(std::wstring_view path) {
    const auto refuse_unless = [](bool ok) { require_text(ok, kCleanupDeferred); };
    refuse_unless(path.size() >= 4 && path.size() <= 32759);
    const wchar_t drive = path[0];
    refuse_unless(((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')) && path[1] == L':' &&
                  path[2] == L'\\');
    const std::wstring_view rest = path.substr(3);
    refuse_unless(rest.find(L':') == std::wstring_view::npos && path.find(L'/') == std::wstring_view::npos);
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = std::min(rest.find(L'\\', start), rest.size());
        const std::wstring_view part = rest.substr(start, end - start);
        refuse_unless(!part.empty() && part != L"." && part != L".." && part.back() != L'.' && part.back() != L' ');
        start = end + 1;
    }
}

}  // namespace vlupdate::core220
