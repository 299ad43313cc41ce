// The official-origin check against the development server over real HTTPS
// (its test CA trusted inside the Wine prefix only): the published
// manifest's fetch and its faults, the match, and the save of a received
// program with its official source. Started by run-official-tests.sh, which
// signs the published manifest with the build's sibling test key.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/attachment_job_win.h"
#include "files/attachment_service_testing_win.h"
#include "files/file_services.h"
#include "files/transfer_testing_win.h"
#include "foundation/base64.h"
#include "files/official_check_win.h"
#include "files/official_signature_win.h"
#include "files/outgoing_file_win.h"
#include "files/published_manifest_fetch_win.h"
#include "files/temp_folder_testing_win.h"
#include "foundation/https_client.h"
#include <nlohmann/json.hpp>

namespace qor::direct::files::official229 {
namespace {

using Clock = std::chrono::steady_clock;

// Before every built-in manifest's expiry (May 2027), whatever the date of the run.
constexpr std::uint64_t kBuiltInNow = 1800000000;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sha256_of(std::string_view bytes) {
    auto digest = make_sha256_state();
    digest->update(bytes);
    return digest->finish_hex();
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class OfficialServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (environment("VLN_TEST_API_PORT").empty()) GTEST_SKIP() << "needs run-official-tests.sh";
        port_ = static_cast<std::uint16_t>(std::stoi(environment("VLN_TEST_API_PORT")));
        data_ = environment("VLN_OFFICIAL_DATA");
        origin_ = L"https://localhost:" + std::to_wstring(port_);
        for (int i = 0; i < 2; ++i) sibling_texts_.push_back(read_file(data_ + "/builtin-sibling-" + std::to_string(i) + ".json"));
        for (int i = 0; i < 4; ++i) own_texts_.push_back(read_file(data_ + "/builtin-own-" + std::to_string(i) + ".json"));
        sibling_key_ = read_file(data_ + "/sibling_public_key.hex").substr(0, 144);
        own_key_ = read_file(data_ + "/own_public_key.hex").substr(0, 144);
    }

    std::string program(const std::string& name) const { return read_file(data_ + "/programs/" + name); }
    FileIdentity identity_of(const std::string& bytes) const {
        return *make_file_identity(bytes.size(), sha256_of(bytes));
    }

    ManifestFamily family(const std::vector<std::string>& texts, const std::string& key) const {
        return ManifestFamily{std::vector<std::string_view>(texts.begin(), texts.end()), origin_,
                              ManifestTrust{key, cng_manifest_signature_check}};
    }
    PublishedEndpoint endpoint(std::wstring_view path) const { return PublishedEndpoint{L"localhost", port_, path}; }
    std::wstring mode_path(const std::wstring& mode) const {
        return L"/api/program-updates/v1/test/published/" + mode;
    }

    // The published checks of a program, with their own cache, the
    // manifest from `path` and the system's clocks.
    OfficialMatcher published_matcher(PublishedManifestCache& cache, std::wstring path) const {
        return [this, &cache, path](const FileIdentity& identity, const std::atomic<bool>& cancelled) {
            const PublishedSource source{&cache, [this, path](const std::atomic<bool>& stop) {
                                             return read_published_manifest(endpoint(path), stop);
                                         }};
            return match_published(identity, cancelled, family(sibling_texts_, sibling_key_),
                                   OfficialClock{unix_now, [] { return GetTickCount64(); }}, source);
        };
    }

    int requests() const {
        qor::vln::ApiHosts hosts{L"localhost", L"localhost", port_};
        qor::StopSource stop;
        const qor::vln::Response answer = qor::vln::call_api(hosts, L"GET", L"/api/program-updates/v1/test/published-requests",
                                                             "", "", "", "", "", stop.get_token());
        if (!answer.complete) return -1;
        const auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
        return parsed.is_object() && parsed.contains("requests") ? parsed["requests"].get<int>() : -1;
    }

    std::uint16_t port_ = 0;
    std::string data_;
    std::wstring origin_;
    std::vector<std::string> sibling_texts_;
    std::vector<std::string> own_texts_;
    std::string sibling_key_;
    std::string own_key_;
};

TEST_F(OfficialServer, TheFetchTakesOnlyAWholeBodyWithinItsLimits) {
    const std::string manifest = read_file(data_ + "/published/manifest.json");
    struct Case {
        std::wstring path;
        std::optional<std::size_t> size;  // none: no body
    };
    const std::vector<Case> cases = {
        {std::wstring(published_manifest_path), manifest.size()},
        {mode_path(L"no-length"), manifest.size()},
        {mode_path(L"limit"), 16384},           // without Content-Length
        {mode_path(L"over-limit"), std::nullopt},  // 16385 bytes without Content-Length
        {mode_path(L"large-length"), std::nullopt},  // Content-Length 20000
        {mode_path(L"short"), std::nullopt},         // Content-Length 100, 99 bytes
        {mode_path(L"empty"), 0},
        {mode_path(L"not-found"), std::nullopt},
        {mode_path(L"redirect"), std::nullopt},  // never followed
    };
    const std::atomic<bool> cancelled{false};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        const auto body = read_published_manifest(endpoint(c.path), cancelled);
        ASSERT_EQ(body.has_value(), c.size.has_value());
        if (body) {
            EXPECT_EQ(body->size(), *c.size);
        }
    }
    EXPECT_EQ(read_published_manifest(endpoint(published_manifest_path), cancelled).value_or(""), manifest);
    // Every context is given back once WinHTTP has closed its request.
    EXPECT_TRUE(wait_until([] { return live_fetch_contexts() == 0; }, std::chrono::seconds(5)));
}

TEST_F(OfficialServer, ASlowAnswerEndsAtTheDeadlineAndACancelAtOnce) {
    const std::atomic<bool> never{false};
    const auto start = Clock::now();
    EXPECT_FALSE(read_published_manifest(endpoint(mode_path(L"trickle")), never));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::milliseconds(3500));

    std::atomic<bool> cancelled{false};
    const int before = requests();
    std::optional<std::string> body = std::string("not yet");
    Clock::time_point ended;
    std::thread fetch([&] {
        body = read_published_manifest(endpoint(mode_path(L"trickle")), cancelled);
        ended = Clock::now();
    });
    ASSERT_TRUE(wait_until([&] { return requests() > before; }, std::chrono::seconds(3)));
    const auto cancelled_at = Clock::now();
    cancelled.store(true);
    fetch.join();
    EXPECT_FALSE(body);
    EXPECT_LT(ended - cancelled_at, std::chrono::milliseconds(200));
    EXPECT_TRUE(wait_until([] { return live_fetch_contexts() == 0; }, std::chrono::seconds(5)));
}

TEST_F(OfficialServer, AFifthFetchAtOnceIsRefused) {
    std::atomic<bool> cancelled{false};
    std::vector<std::thread> fetches;
    const int before = requests();
    for (int i = 0; i < max_live_fetch_contexts; ++i) {
        fetches.emplace_back([&] { read_published_manifest(endpoint(mode_path(L"trickle")), cancelled); });
    }
    ASSERT_TRUE(wait_until([&] { return requests() == before + max_live_fetch_contexts; }, std::chrono::seconds(2)));
    EXPECT_EQ(live_fetch_contexts(), max_live_fetch_contexts);
    const auto start = Clock::now();
    EXPECT_FALSE(read_published_manifest(endpoint(published_manifest_path), cancelled));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    cancelled.store(true);
    for (std::thread& t : fetches) t.join();
    EXPECT_EQ(requests(), before + max_live_fetch_contexts);  // the refused one never asked
    EXPECT_TRUE(wait_until([] { return live_fetch_contexts() == 0; }, std::chrono::seconds(5)));
}

TEST_F(OfficialServer, APublishedReleaseMatchesAndAnotherProgramDoesNot) {
    const std::atomic<bool> cancelled{false};
    PublishedManifestCache cache;
    const OfficialMatcher match = published_matcher(cache, std::wstring(published_manifest_path));
    const std::string published = program("sibling-published.exe");
    const int before = requests();
    const auto found = match(identity_of(published), cancelled);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->download_address, origin_ + L"/api/program-updates/v1/files/" +
                                           std::wstring(found->sha256.begin(), found->sha256.end()) + L".exe");
    EXPECT_EQ(found->sha256, sha256_of(published));
    EXPECT_EQ(found->version, "2.1.30");
    EXPECT_EQ(found->bytes, published.size());
    // A second program within 30 s is checked against the cached manifest.
    EXPECT_FALSE(match(identity_of(program("own-host-windows-x64-2.3.3.exe")), cancelled));
    EXPECT_TRUE(match(identity_of(published), cancelled));
    EXPECT_EQ(requests(), before + 1);
}

TEST_F(OfficialServer, EveryFaultOfThePublishedManifestIsNoMatch) {
    const std::atomic<bool> cancelled{false};
    const FileIdentity published = identity_of(program("sibling-published.exe"));
    for (const wchar_t* mode : {L"wrong-signature", L"over-limit", L"short", L"not-found", L"redirect", L"empty", L"trickle"}) {
        SCOPED_TRACE(std::string(mode, mode + wcslen(mode)));
        PublishedManifestCache cache;
        const auto start = Clock::now();
        EXPECT_FALSE(published_matcher(cache, mode_path(mode))(published, cancelled));
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
        // The failed attempt counts for 30 s: the next answers at once, without asking.
        const int before = requests();
        EXPECT_FALSE(published_matcher(cache, mode_path(mode))(published, cancelled));
        EXPECT_EQ(requests(), before);
    }
}

TEST_F(OfficialServer, ABuiltInSiblingReleaseNeedsNoNetwork) {
    const std::atomic<bool> cancelled{false};
    PublishedManifestCache cache;
    const PublishedSource nowhere{&cache, [](const std::atomic<bool>&) -> std::optional<std::string> {
                                      ADD_FAILURE() << "fetched";
                                      return std::nullopt;
                                  }};
    const OfficialClock at_built_in{[] { return kBuiltInNow; }, [] { return GetTickCount64(); }};
    const auto found = match_published(identity_of(program("sibling-orbit-aid-windows-x64-2.1.24.exe")), cancelled,
                                       family(sibling_texts_, sibling_key_), at_built_in, nowhere);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "2.1.24");
    EXPECT_EQ(found->sequence, 125u);
}

// The whole save of a received program through the attachment job.
class OfficialSave : public OfficialServer {
protected:
    struct Saved {
        SaveJob::Outcome outcome;
        std::vector<std::wstring> calls;
    };
    Saved save(const std::string& name, const std::string& bytes, AttachmentScript::Save mode,
               OfficialChecks official) {
        Folder folder(L"official");
        AttachmentScript script;
        script.save = mode;
        IncomingRefusal why{};
        std::unique_ptr<IncomingFile> file =
            open_incoming_file_in(folder.path(), {}, name, "0123456789abcdef0123456789abcdef", why);
        EXPECT_NE(file, nullptr);
        EXPECT_TRUE(file->write(bytes));
        EXPECT_TRUE(file->seal());
        auto job = AttachmentJob::start(std::move(file), bytes.size(), sha256_of(bytes), script.factory(),
                                        std::move(official));
        EXPECT_NE(job, nullptr);
        EXPECT_TRUE(wait_until([&] { return job->done(); }, std::chrono::seconds(10)));
        Saved saved{job->finish(), {}};
        std::lock_guard lock(script.mutex);
        saved.calls = script.calls;
        return saved;
    }
    OfficialChecks checks(PublishedManifestCache& cache, std::wstring path) const {
        OfficialChecks official;
        official.published = published_matcher(cache, std::move(path));
        official.builtin = [this](const FileIdentity& identity, const std::atomic<bool>& cancelled) {
            return match_builtin(identity, cancelled, family(own_texts_, own_key_),
                                 OfficialClock{[] { return kBuiltInNow; }, [] { return GetTickCount64(); }});
        };
        official.unix_now = [] { return kBuiltInNow; };
        return official;
    }
    static bool has_source(const Saved& saved) {
        for (const std::wstring& call : saved.calls) {
            if (call.rfind(L"SetSource:", 0) == 0) return true;
        }
        return false;
    }
};

TEST_F(OfficialSave, APublishedProgramIsSavedWithItsOfficialSource) {
    PublishedManifestCache cache;
    const std::string bytes = program("sibling-published.exe");
    const Saved saved = save("Orbit Aid Setup.EXE", bytes, AttachmentScript::Save::pass,
                             checks(cache, std::wstring(published_manifest_path)));
    EXPECT_TRUE(saved.outcome.verified);
    ASSERT_TRUE(saved.outcome.published_match);
    const std::wstring address = saved.outcome.published_match->download_address;
    const std::vector<std::wstring> expected_tail = {L"SetSource:" + address, L"CheckPolicy", L"Save"};
    ASSERT_GE(saved.calls.size(), 3u);
    EXPECT_EQ(std::vector<std::wstring>(saved.calls.end() - 3, saved.calls.end()), expected_tail);
    EXPECT_EQ(address.rfind(origin_ + L"/api/program-updates/v1/files/", 0), 0u);
}

TEST_F(OfficialSave, AnyOtherProgramOrAFaultySourceIsSavedWithoutOne) {
    struct Case {
        const char* why;
        std::string name;
        std::string bytes;
        std::wstring path;
    };
    const std::string published = program("sibling-published.exe");
    const std::vector<Case> cases = {
        {"not in the manifest", "setup.exe", program("own-viewer-windows-x64-2.3.3.exe"), std::wstring(published_manifest_path)},
        {"not a program", "setup.zip", published, std::wstring(published_manifest_path)},
        {"wrong signature", "setup.exe", published, mode_path(L"wrong-signature")},
        {"too large", "setup.exe", published, mode_path(L"over-limit")},
        {"404", "setup.exe", published, mode_path(L"not-found")},
        {"slow", "setup.exe", published, mode_path(L"trickle")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PublishedManifestCache cache;
        const Saved saved = save(c.name, c.bytes, AttachmentScript::Save::pass, checks(cache, c.path));
        EXPECT_TRUE(saved.outcome.verified);
        EXPECT_FALSE(saved.outcome.published_match);
        EXPECT_FALSE(has_source(saved));
    }
}

TEST_F(OfficialSave, ABlockedOwnProgramIsOfferedItsOfficialDownload) {
    PublishedManifestCache cache;
    const Saved own = save("vlnhost.exe", program("own-host-windows-x86-2.3.3.exe"), AttachmentScript::Save::block,
                           checks(cache, mode_path(L"not-found")));
    EXPECT_TRUE(own.outcome.blocked);
    ASSERT_TRUE(own.outcome.builtin_match);
    EXPECT_EQ(own.outcome.builtin_match->version, "2.3.3");
    EXPECT_EQ(own.outcome.builtin_match->sequence, 44u);
    // An archive of the same bytes takes no part.
    const Saved archive = save("vlnhost.zip", program("own-host-windows-x86-2.3.3.exe"), AttachmentScript::Save::block,
                               checks(cache, mode_path(L"not-found")));
    EXPECT_TRUE(archive.outcome.blocked);
    EXPECT_FALSE(archive.outcome.builtin_match);
}

TEST_F(OfficialSave, TheTransferWindowOffersTheOfficialDownloadOfABlockedOwnProgram) {
    Folder downloads(L"downloads");
    RedirectedDownloads redirect(downloads.path());
    if (!redirect.ok()) GTEST_SKIP() << "the Downloads folder cannot be redirected here";
    constexpr const char* kSession = "0123456789abcdef0123456789abcdef";
    AttachmentScript script;
    script.save = AttachmentScript::Save::block;
    std::vector<std::string> kinds;
    Transfer transfer{[&](const qor::Json& m, bool) {
                          kinds.push_back(m.get("kind").string_or(""));
                          return true;
                      },
                      [](bool) { return std::uint64_t{0}; }, [] { return true; }, ReceivePolicy::save_to_downloads,
                      script.factory()};
    PublishedManifestCache cache;
    transfer.set_official_checks(checks(cache, mode_path(L"not-found")));
    transfer.set_host_gate([] { return true; });
    transfer.set_route(kSession, true, false, false);
    const std::string bytes = program("own-viewer-windows-x86-2.3.3.exe");
    const auto from_peer = [&](qor::Json m) {
        m["session"] = qor::Json(kSession);
        m["id"] = qor::Json("fedcba9876543210fedcba9876543210");
        transfer.handle_message(nullptr, m, false);
    };
    from_peer(qor::Json{{"kind", "file.offer"}, {"name", "vlnviewer.exe"}, {"size", static_cast<double>(bytes.size())},
                        {"flowVersion", 1}});
    for (std::size_t at = 0; at < bytes.size(); at += 16384) {
        from_peer(qor::Json{{"kind", "file.chunk"}, {"offset", static_cast<double>(at)},
                            {"data", qor::base64_encode_bytes(bytes.substr(at, 16384))}});
    }
    from_peer(qor::Json{{"kind", "file.finish"}, {"sha256", sha256_of(bytes)}});
    ASSERT_TRUE(wait_until(
        [&] {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            transfer.pump();
            return !kinds.empty() && kinds.back() == "file.cancel";
        },
        std::chrono::seconds(20)));
    EXPECT_NE(transfer.status_text().find(L"\r\n공식 배포정보 일치 · v2.3.3\r\n"), std::wstring::npos);
    const HWND window = own_transfer_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(window, 4)));
    // A later status without one hides it again.
    transfer.cancel_all(false);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 1)));
    transfer.pump();
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, 4)));
}

}  // namespace
}  // namespace qor::direct::files::official229
