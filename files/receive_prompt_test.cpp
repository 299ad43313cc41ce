// The asking receive policy: the prompt's text, and which answers still count
// once the modal prompt and the save dialog return, with whatever reached the
// engine while they were open.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/receive_prompt.h"
#include "files/transfer_engine_testing.h"

namespace qor::direct::files {
namespace {

using qor::Json;
using namespace engine_testing;

constexpr const char* kSecondId = "00000000000000000000000000000002";
constexpr const char* kOtherSession = "99999999999999999999999999999999";

class NullIncoming final : public IncomingFile {
public:
    bool write(std::string_view) override { return true; }
    bool seal() override { return true; }
    bool discard() override { return true; }
    std::wstring target_name() const override { return L"report.pdf"; }
    std::wstring folder() const override { return L"C:\\Users\\me\\Desktop"; }
};

// Answers as scripted; `during` runs while the prompt or the dialog is
// "open", as the modal loop lets messages through.
struct ScriptedDialogs final : ReceiveDialogs {
    bool yes = true;
    std::wstring chosen = L"C:\\Users\\me\\Desktop\\report.pdf";
    std::function<void()> during_prompt;
    std::function<void()> during_dialog;
    std::vector<std::wstring> prompts;
    std::vector<std::wstring> prefills;
    bool confirm(const std::wstring& text) override {
        prompts.push_back(text);
        if (during_prompt) during_prompt();
        return yes;
    }
    std::wstring choose_target(const std::wstring& name) override {
        prefills.push_back(name);
        if (during_dialog) during_dialog();
        return chosen;
    }
};

struct AskHarness : Harness {
    ScriptedDialogs dialogs;
    std::vector<std::wstring> opened;
    AskHarness() {
        engine.set_receive_ports(ReceivePorts{
            ask_receive_port(engine, dialogs,
                             [this](const std::wstring& target, const std::string&,
                                    IncomingRefusal&) -> std::unique_ptr<IncomingFile> {
                                 opened.push_back(target);
                                 return std::make_unique<NullIncoming>();
                             }),
            [] { return std::make_unique<TestDigest>(); }, nullptr, false});
    }
    void offer(const std::string& id) {
        from_peer(Json{{"kind", "file.offer"}, {"id", id}, {"name", "보고서.pdf"}, {"size", 40000}, {"flowVersion", 1}});
    }
    // What went to the peer for `id`, in order: "accept", "cancel" or
    // "cancel:REASON".
    std::vector<std::string> answers(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& [m, direct] : sent) {
            if (m.get("id").string_or("") != id) continue;
            const std::string kind = m.get("kind").string_or("");
            const std::string reason = m.get("reason").string_or("");
            out.push_back(kind.substr(5) + (reason.empty() ? "" : ":" + reason));
        }
        return out;
    }
};

TEST(ReceivePrompt, TextNamesTheFileAndItsSize) {
    EXPECT_EQ(receive_prompt_text("보고서.pdf", 40000),
              L"상대방이 파일을 보내려고 합니다.\n\n보고서.pdf\n크기: 40000 bytes\n\n받으시겠습니까? 저장 위치는 직접 "
              L"선택하며 받은 파일은 자동 실행하지 않습니다.");
}

TEST(ReceivePrompt, OnlyAnAnswerThatStillCountsOpensTheChosenFile) {
    struct Case {
        const char* name;
        bool yes;
        std::wstring chosen;  // empty: the dialog was cancelled
        std::function<void(AskHarness&)> during_prompt;
        std::function<void(AskHarness&)> during_dialog;
        std::vector<std::string> answers;  // to the offer, in order
        bool dialog_shown;
        bool opened;
    };
    const std::wstring desktop = L"C:\\Users\\me\\Desktop\\report.pdf";
    const auto peer_cancels = [](AskHarness& h) { h.from_peer(Json{{"kind", "file.cancel"}, {"id", kPeerId}}); };
    const auto session_changes = [](AskHarness& h) { h.engine.set_route(kOtherSession, true, false, false); };
    const auto route_lost = [](AskHarness& h) { h.route_ok = false; };
    const Case cases[] = {
        {"yes", true, desktop, nullptr, nullptr, {"accept"}, true, true},
        {"no", false, desktop, nullptr, nullptr, {"cancel"}, false, false},
        {"dialog cancelled", true, L"", nullptr, nullptr, {"cancel"}, true, false},
        {"peer cancels during the prompt", true, desktop, peer_cancels, nullptr, {"cancel"}, false, false},
        {"peer cancels during the dialog", true, desktop, nullptr, peer_cancels, {"cancel"}, true, false},
        {"session changes during the prompt", true, desktop, session_changes, nullptr, {}, false, false},
        {"session changes during the dialog", true, desktop, nullptr, session_changes, {}, true, false},
        // Same session: the refusal is still sent (the host drops it while no
        // route carries it).
        {"route lost during the prompt", true, desktop, route_lost, nullptr, {"cancel"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AskHarness h;
        h.dialogs.yes = c.yes;
        h.dialogs.chosen = c.chosen;
        if (c.during_prompt) h.dialogs.during_prompt = [&] { c.during_prompt(h); };
        if (c.during_dialog) h.dialogs.during_dialog = [&] { c.during_dialog(h); };
        h.offer(kPeerId);
        ASSERT_EQ(h.dialogs.prompts.size(), 1u);
        EXPECT_EQ(h.answers(kPeerId), c.answers);
        EXPECT_EQ(h.dialogs.prefills, c.dialog_shown ? std::vector<std::wstring>{L"보고서.pdf"}
                                                    : std::vector<std::wstring>{});
        EXPECT_EQ(h.opened, c.opened ? std::vector<std::wstring>{desktop} : std::vector<std::wstring>{});
        EXPECT_EQ(h.engine.incoming() != nullptr, c.opened);
        EXPECT_FALSE(h.engine.prompt_open());
        // The refusal or the change is no fault of the receive road, and an
        // accepted file the customer placed is not announced as received.
        EXPECT_EQ(h.engine.status_text().find(L"다운로드"), std::wstring::npos);
        EXPECT_EQ(h.engine.status_text().find(L"파일을 받고 있습니다"), std::wstring::npos);
    }
}

TEST(ReceivePrompt, AnOpenPromptTurnsAwayOtherOffersAndHoldsNothingElse) {
    AskHarness h;
    h.dialogs.during_prompt = [&] {
        EXPECT_TRUE(h.engine.prompt_open());
        EXPECT_TRUE(h.engine.busy());
        h.offer(kSecondId);
        h.engine.pump();
    };
    h.offer(kPeerId);
    EXPECT_EQ(h.dialogs.prompts.size(), 1u);  // the second offer never asked
    EXPECT_EQ(h.answers(kSecondId), std::vector<std::string>{"cancel"});
    EXPECT_EQ(h.answers(kPeerId), std::vector<std::string>{"accept"});
    ASSERT_TRUE(h.engine.incoming());
    EXPECT_EQ(h.engine.incoming()->transfer_id, kPeerId);
}

TEST(ReceivePrompt, ARefusedAnswerLeavesTheEngineReadyForTheNextOffer) {
    AskHarness h;
    h.dialogs.yes = false;
    h.offer(kPeerId);
    h.dialogs.yes = true;
    h.now += 3000;
    h.offer(kSecondId);
    EXPECT_EQ(h.answers(kPeerId), std::vector<std::string>{"cancel"});
    EXPECT_EQ(h.answers(kSecondId), std::vector<std::string>{"accept"});
}

}  // namespace
}  // namespace qor::direct::files
