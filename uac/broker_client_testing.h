// Test access to a BrokerClient's pipe (test programs only): a test that
// plays the broker on a pipe of its own hands the client its end, as a
// successful connect would.
#pragma once

#include "uac/broker_client.h"

namespace qor::uac {

class BrokerClientTesting {
public:
    static void adopt_pipe(BrokerClient& client, UniqueKernelHandle pipe);
    // Threads waiting for a turn of this kind.
    static std::size_t waiting(BrokerClient& client, BrokerTurns::Kind kind);
};

}  // namespace qor::uac
