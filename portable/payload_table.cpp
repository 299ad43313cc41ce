#include "portable/payload_table.h"

#include <string>
#include <vector>

#include "portable/launcher_failure.h"
#include "portable/run_record_rules.h"
#include "foundation/ascii_case.h"

void check_payload_table(std::span<const EmbeddedFile> table) {
    std::vector<std::uint64_t> seen_ids;
    std::array<bool, embedded_file_count> matched{};
    for (const auto& entry : table) {
        bool id_seen = false;
        for (auto id : seen_ids) id_seen = id_seen || id == entry.resource_id;
        if (entry.relative_path.empty() || entry.resource_id < 101 || entry.resource_id > 4096 || id_seen) {
            throw_failure(L"내장 파일 식별자가 올바르지 않습니다.", 13);
        }
        std::size_t match = allowed_embedded_paths.size();
        for (std::size_t i = 0; i < allowed_embedded_paths.size(); ++i) {
            if (qor::equal_ignoring_ascii_case(entry.relative_path, allowed_embedded_paths[i])) {
                match = i;
                break;
            }
        }
        if (match == allowed_embedded_paths.size() || matched[match]) {
            throw_failure(L"내장 파일 경로가 허용 목록과 다릅니다.", 13);
        }
        seen_ids.push_back(entry.resource_id);
        matched[match] = true;
    }
}

void compare_digest(std::span<const std::uint8_t, 32> digest, std::string_view expected) {
    if (expected.size() != 64) throw_failure(L"내장 파일 검증 정보가 올바르지 않습니다.", 13);
    static constexpr char hex[] = "0123456789abcdef";
    std::string actual;
    actual.reserve(64);
    for (auto byte : digest) {
        actual.push_back(hex[byte >> 4]);
        actual.push_back(hex[byte & 0x0F]);
    }
    std::string wanted(expected);
    for (auto& c : wanted) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    if (actual != wanted) {
        throw_failure(L"내장 파일이 현재 실행 파일의 버전과 일치하지 않아 실행 또는 정리하지 않습니다.", 13);
    }
}
