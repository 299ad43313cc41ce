/*
 * Decides from names and text alone whether an old staging folder may go; it opens no file and
 * keeps no state between calls. The cleanup pass filters folder names first, then checks the list
 * of entries, then has the two JSON records compared with the running program's path and digest.
 * The name tests answer with a bool, while the entry and record checks throw, each with its own
 * refusal text.
 */
#include "update/legacy_cleanup.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "foundation/ascii_case.h"
#include "update/update_failure.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

constexpr std::wstring_view kPrefix = L".vln-update-";

void deferred(bool ok) { require_text(ok, kCleanupDeferred); }
void rejected(bool ok) { require_text(ok, kMetadataRejected); }

}  // namespace

bool is_legacy_staging_name(std::wstring_view name) noexcept {
    // The length is tested first because the digits are read from index 12 on: 12 prefix
    // characters and 32 digits make 44. Upper-case letters are refused in both parts.
    if (name.size() != 44 || name.substr(0, kPrefix.size()) != kPrefix) return false;
    return std::all_of(name.begin() + 12, name.end(),
                       [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
}

bool legacy_program_name_allowed(std::wstring_view name) noexcept {
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring_view::npos) return false;
    // A program with such a name could not be told from a staging file: "previous.exe" would match
    // the third slot of check_legacy_entries and never the program's own.
    for (const wchar_t* reserved : {L"plan.json", L"applied.json", L"new.exe", L"previous.exe", L"failed.exe"}) {
        if (qor::equal_ignoring_ascii_case(name, reserved)) return false;
    }
    return true;
}

void check_legacy_entries(const std::vector<std::wstring>& names, std::wstring_view program_file_name) {
    deferred(names.size() <= 4);
    const std::wstring_view allowed[] = {L"plan.json", L"applied.json", L"previous.exe", program_file_name};
    bool seen[4] = {};
    for (const std::wstring& name : names) {
        bool matched = false;
        for (std::size_t i = 0; i < 4 && !matched; ++i) {
            if (qor::equal_ignoring_ascii_case(name, allowed[i])) {
                // Names that differ only in case share a slot, so "plan.json" followed by
                // "PLAN.JSON" is refused at the second. An empty list passes.
                deferred(!seen[i]);
                seen[i] = matched = true;
            }
        }
        deferred(matched);
    }
}

LegacyMetadata parse_staging_metadata(std::string_view role, std::string_view plan_text, std::string_view applied_text,
                                      std::string_view program_hash, std::string_view program_path_utf8,
                                      LegacyManifestCheck verify) {
    rejected(role == "host" || role == "viewer" || role == "server");
    rejected(is_sha256_hex(program_hash));
    LegacyMetadata metadata;
    try {
        const nlohmann::json plan = nlohmann::json::parse(plan_text);
        // The seven keys are each read below with at(), which throws when one is missing, so an
        // eighth or a renamed key is refused.
        rejected(plan.is_object() && plan.size() == 7);
        rejected(plan.at("schema").is_number_unsigned() && plan.at("schema").get<std::uint64_t>() == 1);
        rejected(plan.at("role").get<std::string>() == role);
        rejected(plan.at("parentCreation").is_number_unsigned() && plan.at("parentCreation").get<std::uint64_t>() != 0);
        rejected(plan.at("target").get<std::string>() == program_path_utf8);
        const std::string arguments = plan.at("arguments").get<std::string>();
        rejected(arguments.empty() || (role == "server" && arguments == "--managed"));
        metadata.old_hash = plan.at("oldHash").get<std::string>();
        rejected(is_sha256_hex(metadata.old_hash));
        const LegacyManifest manifest = verify(plan.at("manifest").get<std::string>(), role);
        const nlohmann::json applied = nlohmann::json::parse(applied_text);
        rejected(applied.is_object() && applied.size() == 3);
        rejected(applied.at("role").get<std::string>() == role);
        rejected(applied.at("version").get<std::string>() == manifest.version);
        rejected(applied.at("sha256").get<std::string>() == manifest.sha256);
        // Closes the chain: the applied record, the verified manifest and the running program must
        // all name one digest.
        rejected(manifest.sha256 == program_hash);
        metadata.sha256 = manifest.sha256;
    } catch (const std::runtime_error& error) {
        // A refusal from above passes through unchanged. Other errors, such as one thrown by
        // verify or the JSON library, are replaced so that callers see a single text.
        if (std::string_view(error.what()) == kMetadataRejected) throw;
        throw std::runtime_error(kMetadataRejected);
    } catch (const std::exception&) {
        throw std::runtime_error(kMetadataRejected);
    }
    return metadata;
}

}  // namespace vlupdate::core220
