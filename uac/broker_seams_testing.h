// Test implementations of the broker's seams (test programs only): the
// worker started suspended with CreateProcessW and recorded as LocalSystem in
// the test trust facts, a chosen own session, a SendSAS that only counts,
// and consent prompts set by flag.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "uac/broker_seams.h"
#include "uac/trust_facts_testing.h"

namespace qor::uac::testing {

class PlainStart final : public PrivilegedStart {
public:
    explicit PlainStart(ScriptedProcesses& processes) : processes_(processes) {}
    bool start_suspended(const std::wstring& image, std::wstring command_line, const std::wstring& folder,
                         std::uint32_t session_id, PROCESS_INFORMATION& out, std::uint32_t& error) override;
    bool enable_start_privileges() override { return true; }
    bool own_session(std::uint32_t& session_id) override {
        session_id = session;
        return true;
    }
    std::uint32_t session = 0;

private:
    ScriptedProcesses& processes_;
};

// Records what the broker does with SendSAS, in order: "load", "send" and
// "free", each followed by " impersonating" or " as itself" after the
// thread's identity at that moment (the thread has its own token only while
// impersonating).
class CountingSas final : public SasSender {
public:
    std::unique_ptr<SasEntry> load() override;
    std::vector<std::string> steps();
    void record(const char* step);
    bool present = true;
    std::atomic<int> sent{0};

private:
    std::mutex mutex_;
    std::vector<std::string> steps_;
};

class FlagDesktop final : public DesktopProbe {
public:
    bool consent_prompt_running(std::uint32_t) override { return consent_running; }
    bool consent_window_in_foreground(std::uint32_t) override { return consent_foreground; }
    bool consent_running = false;
    bool consent_foreground = false;
};

struct TestBrokerSeams {
    TestTrustFacts trust;
    PlainStart start{trust.processes};
    CountingSas sas;
    FlagDesktop desktop;
    BrokerSeams seams{trust.facts, start, sas, desktop};
};

}  // namespace qor::uac::testing
