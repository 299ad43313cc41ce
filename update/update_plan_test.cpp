#include "update/update_plan.h"

#include <gtest/gtest.h>

#include <functional>

#include "update/strict_json.h"
#include "update/update_failure.h"

namespace vlupdate::core220 {
namespace {

constexpr char kNonce[] = "0123456789abcdef0123456789abcdef";

UpdatePlan sample_plan() {
    UpdatePlan plan;
    plan.role = "host";
    plan.current = "2.3.9";
    plan.nonce = kNonce;
    plan.old_hash = std::string(64, 'a');
    plan.manifest = "{}";
    plan.target = L"C:\\Program Files\\VLN Remote Support\\VLN-Host.exe";
    plan.parent_creation = 133000000000000000ULL;
    plan.parent_pid = 4242;
    plan.floor = 50;
    return plan;
}

// "ok", 13, "number" (update_validation_failed), "json" (the library's error).
std::string outcome(const nlohmann::json& value, const std::wstring& folder = L"0123456789abcdef0123456789abcdef") {
    try {
        parse_plan(value, folder, "host");
        return "ok";
    } catch (const native220::Failure& f) {
        return std::to_string(f.code());
    } catch (const nlohmann::json::exception&) {
        return "json";
    } catch (const std::runtime_error& e) {
        return e.what() == std::string(kValidationFailed) ? "number" : e.what();
    }
}

TEST(UpdatePlan, BuiltPlanIsTheGoldenTextAndReadsBack) {
    const UpdatePlan plan = sample_plan();
    EXPECT_EQ(build_plan(plan).dump(),
              R"({"arguments":"","current":"2.3.9","floor":50,"manifest":"{}","nonce":"0123456789abcdef0123456789abcdef",)"
              R"("oldHash":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","parentCreation":133000000000000000,)"
              R"("parentPid":4242,"role":"host","schema":2,"target":"C:\\Program Files\\VLN Remote Support\\VLN-Host.exe"})");
    EXPECT_EQ(parse_plan(strict220(build_plan(plan).dump(), kPlanLimit), L"0123456789abcdef0123456789abcdef", "host"),
              plan);
}

TEST(UpdatePlan, ReaderRules) {
    using Edit = std::function<void(nlohmann::json&)>;
    struct Case {
        const char* name;
        Edit edit;
        const char* expected;
    };
    const Case cases[] = {
        {"as written", [](nlohmann::json&) {}, "ok"},
        {"twelfth member", [](nlohmann::json& v) { v["extra"] = 1; }, "13"},
        {"misspelled key", [](nlohmann::json& v) { v.erase("floor"); v["flor"] = 50; }, "json"},
        {"schema 2.0", [](nlohmann::json& v) { v["schema"] = 2.0; }, "ok"},
        {"schema \"2\"", [](nlohmann::json& v) { v["schema"] = "2"; }, "13"},
        {"schema 1", [](nlohmann::json& v) { v["schema"] = 1; }, "13"},
        {"other role", [](nlohmann::json& v) { v["role"] = "viewer"; }, "13"},
        {"parentPid 0", [](nlohmann::json& v) { v["parentPid"] = 0u; }, "13"},
        {"parentPid 4294967295", [](nlohmann::json& v) { v["parentPid"] = 4294967295ULL; }, "ok"},
        {"parentPid 4294967296", [](nlohmann::json& v) { v["parentPid"] = 4294967296ULL; }, "13"},
        {"parentPid -1", [](nlohmann::json& v) { v["parentPid"] = -1; }, "number"},
        {"parentPid 1.0", [](nlohmann::json& v) { v["parentPid"] = 1.0; }, "number"},
        {"parentPid \"1\"", [](nlohmann::json& v) { v["parentPid"] = "1"; }, "number"},
        {"parentCreation 0", [](nlohmann::json& v) { v["parentCreation"] = 0u; }, "13"},
        {"parentCreation text", [](nlohmann::json& v) { v["parentCreation"] = "1"; }, "number"},
        {"floor 2^53 - 1", [](nlohmann::json& v) { v["floor"] = 9007199254740991ULL; }, "ok"},
        {"floor 2^53", [](nlohmann::json& v) { v["floor"] = 9007199254740992ULL; }, "13"},
        {"floor 0", [](nlohmann::json& v) { v["floor"] = 0u; }, "13"},
        {"current 01.2.3", [](nlohmann::json& v) { v["current"] = "01.2.3"; }, "13"},
        {"current a number", [](nlohmann::json& v) { v["current"] = 239; }, "json"},
        {"nonce upper case", [](nlohmann::json& v) { v["nonce"] = "0123456789ABCDEF0123456789ABCDEF"; }, "13"},
        {"nonce of another folder", [](nlohmann::json& v) { v["nonce"] = std::string(32, 'f'); }, "13"},
        {"oldHash 63 digits", [](nlohmann::json& v) { v["oldHash"] = std::string(63, 'a'); }, "13"},
        {"target vlnhost64.exe", [](nlohmann::json& v) { v["target"] = "C:\\x\\VLNHOST64.EXE"; }, "ok"},
        {"target vlnhost32.exe", [](nlohmann::json& v) { v["target"] = "C:\\x\\vlnhost32.exe"; }, "13"},
        {"target vlnhost64-old.exe", [](nlohmann::json& v) { v["target"] = "C:\\x\\vlnhost64-old.exe"; }, "13"},
        {"target invalid UTF-8", [](nlohmann::json& v) { v["target"] = "C:\\\xC3\x28\\VLN-Host.exe"; }, "13"},
        {"arguments --managed", [](nlohmann::json& v) { v["arguments"] = "--managed"; }, "13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json value = build_plan(sample_plan());
        c.edit(value);
        EXPECT_EQ(outcome(value), c.expected);
    }
    EXPECT_EQ(outcome(build_plan(sample_plan()), L"0123456789ABCDEF0123456789ABCDEF"), "13");
}

TEST(UpdatePlan, LocalPathForm) {
    const struct {
        const wchar_t* path;
        bool ok;
    } cases[] = {
        {L"C:\\Program Files\\VLN\\VLN-Host.exe", true},
        {L"d:\\a", true},
        {L"C:/Program Files/VLN-Host.exe", false},
        {L"C:\\a/b", false},
        {L"\\\\server\\share\\VLN-Host.exe", false},
        {L"\\\\?\\C:\\VLN-Host.exe", false},
        {L"C:\\a\\..\\VLN-Host.exe", false},
        {L"C:\\a\\.\\VLN-Host.exe", false},
        {L"C:\\a\\\\VLN-Host.exe", false},
        {L"C:\\a\\VLN-Host.exe:stream", false},
        {L"C:\\a.\\VLN-Host.exe", false},
        {L"C:\\a \\VLN-Host.exe", false},
        {L"C:\\a\\", false},
        {L"C:\\", false},
        {L"1:\\abc", false},
        {L"C:abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        if (c.ok) {
            EXPECT_NO_THROW(check_local_path_form(c.path));
        } else {
            EXPECT_THROW(check_local_path_form(c.path), std::runtime_error);
        }
    }
    EXPECT_THROW(check_local_path_form(L"C:\\" + std::wstring(32757, L'a')), std::runtime_error);
    EXPECT_NO_THROW(check_local_path_form(L"C:\\" + std::wstring(32756, L'a')));
}

}  // namespace
}  // namespace vlupdate::core220
