#include "reboot/verified_resume_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/unique_handle.h"
#include "reboot/ended_process_testing.h"

namespace qor::host::reboot::root229 {
namespace {

struct HeldProcess : Verified::Proof {
    explicit HeldProcess(HANDLE h, bool* released) : process(h), released_(released) {}
    ~HeldProcess() override {
        if (released_) *released_ = true;
    }
    UniqueKernelHandle process;
    bool* released_;
};

// A state whose service is the given process (owned by the state's proof).
Verified::State state_for(HANDLE service, bool* released = nullptr) {
    Verified::State state;
    state.proof = std::make_unique<HeldProcess>(service, released);
    state.serviceProcess = service;
    state.serviceCreationTime = process_creation_time(service);
    state.programFiles = L"C:\\Program Files";
    state.processId = GetCurrentProcessId();
    state.creationTime = process_creation_time(GetCurrentProcess());
    state.valid = true;
    return state;
}

HANDLE own_process() {
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
}

HANDLE ended_child() { return testing::ended_process(0).release(); }

TEST(VerifiedResumeState, PathOnlyWhileTheServiceRuns) {
    EXPECT_EQ(Verified::program_files(), std::nullopt);
    ASSERT_TRUE(Verified::install(state_for(own_process())));
    EXPECT_EQ(Verified::program_files(), L"C:\\Program Files");
    std::optional<std::wstring> other_thread;
    std::thread reader([&] { other_thread = Verified::program_files(); });
    reader.join();
    EXPECT_EQ(other_thread, L"C:\\Program Files");

    // A second state is refused and released at once.
    bool second_released = false;
    EXPECT_FALSE(Verified::install(state_for(own_process(), &second_released)));
    EXPECT_TRUE(second_released);

    Verified::reset();
    EXPECT_EQ(Verified::program_files(), std::nullopt);

    const HANDLE ended = ended_child();
    ASSERT_NE(ended, nullptr);
    ASSERT_TRUE(Verified::install(state_for(ended)));
    EXPECT_EQ(Verified::program_files(), std::nullopt) << "the service has exited";
    Verified::reset();

    Verified::State foreign = state_for(own_process());
    foreign.processId += 4;
    ASSERT_TRUE(Verified::install(std::move(foreign)));
    EXPECT_EQ(Verified::program_files(), std::nullopt) << "a state of another process";
    Verified::reset();
}

}  // namespace
}  // namespace qor::host::reboot::root229
