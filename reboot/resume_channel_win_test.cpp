#include "reboot/resume_channel.h"

#include <gtest/gtest.h>

namespace qor::host::reboot {
namespace {

TEST(ResumeChannel, BrokerPipeOnlyAfterAGrantAndNoServiceOutsideARun) {
    EXPECT_EQ(resume_broker_pipe_name(), L"") << "a host that was not resumed";
    EXPECT_FALSE(resume_broker_available());
    EXPECT_EQ(resume_broker_pipe_name_for(L"0123456789abcdef0123456789abcdef"),
              L"\\\\.\\pipe\\VLNRebootBrokerV1-0123456789abcdef0123456789abcdef");
    // The test program is no portable run: nothing passes as its service,
    // not even this very process.
    EXPECT_FALSE(verify_resume_service_process(GetCurrentProcess(), GetCurrentProcessId()));
    EXPECT_FALSE(verify_resume_service_process(nullptr, 0));

    ResumeChannelState state;
    state.resumed = true;
    state.brokerPipeName = resume_broker_pipe_name_for(L"0123456789abcdef0123456789abcdef");
    state.rebootId = "fedcba9876543210fedcba9876543210";
    ResumeChannel::publish(state);
    EXPECT_TRUE(resume_broker_available());
    EXPECT_EQ(resume_broker_pipe_name(), state.brokerPipeName);
    EXPECT_EQ(ResumeChannel::snapshot().rebootId, state.rebootId);
    ResumeChannel::publish({});
}

}  // namespace
}  // namespace qor::host::reboot
