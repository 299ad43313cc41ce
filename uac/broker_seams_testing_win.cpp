#include "uac/broker_seams_testing.h"

#include "foundation/unique_handle.h"

namespace qor::uac::testing {
namespace {

bool thread_impersonates() {
    UniqueKernelHandle token;
    return OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()) != FALSE;
}

class RecordedSas final : public SasEntry {
public:
    explicit RecordedSas(CountingSas& owner) : owner_(owner) {}
    ~RecordedSas() override { owner_.record("free"); }
    void send() override {
        owner_.record("send");
        ++owner_.sent;
    }

private:
    CountingSas& owner_;
};

}  // namespace

std::unique_ptr<SasEntry> CountingSas::load() {
    record("load");
    if (!present) return nullptr;
    return std::make_unique<RecordedSas>(*this);
}

std::vector<std::string> CountingSas::steps() {
    std::lock_guard lock(mutex_);
    return steps_;
}

void CountingSas::record(const char* step) {
    const char* identity = thread_impersonates() ? " impersonating" : " as itself";
    std::lock_guard lock(mutex_);
    steps_.push_back(std::string(step) + identity);
}

bool PlainStart::start_suspended(const std::wstring& image, std::wstring command_line, const std::wstring& folder,
                                 std::uint32_t, PROCESS_INFORMATION& out, std::uint32_t& error) {
    wchar_t desktop[] = L"winsta0\\default";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    if (!CreateProcessW(image.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                        nullptr, folder.c_str(), &startup, &out)) {
        error = GetLastError();
        return false;
    }
    // The worker runs with the broker's token: LocalSystem on Windows.
    processes_.set_token(out.dwProcessId, local_system_token());
    return true;
}

}  // namespace qor::uac::testing
