// The ICE transport's start and stop: a transport the layer above stopped
// (it closed meanwhile) never starts its thread or calls a callback.
#include "rtc/ice_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace rtc::impl {
namespace {

using namespace std::chrono_literals;

TEST(IceTransport, AStartAfterItsStopRunsNothing) {
    auto called = std::make_shared<std::promise<void>>();
    std::future<void> first_call = called->get_future();
    IceTransport::Config config;
    config.bind_address = SocketAddress::from_numeric("127.0.0.1", 0);
    IceTransport transport(config);
    transport.stop();
    IceTransport::Callbacks callbacks;
    // Every callback a started thread would make: its host candidate first.
    callbacks.local_candidate = [called](const Candidate&) { try { called->set_value(); } catch (...) {} };
    callbacks.gathering_done = [called] { try { called->set_value(); } catch (...) {} };
    callbacks.state_changed = [called](IceState) { try { called->set_value(); } catch (...) {} };
    transport.start(std::move(callbacks));
    // A quiet window: a thread that started reports its host candidate at once.
    EXPECT_EQ(first_call.wait_for(1s), std::future_status::timeout);
}

}  // namespace
}  // namespace rtc::impl
