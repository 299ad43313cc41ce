#include "uac/broker_client_testing.h"

namespace qor::uac {

void BrokerClientTesting::adopt_pipe(BrokerClient& client, UniqueKernelHandle pipe) {
    const BrokerTurns::Turn turn = client.turns_.acquire(BrokerTurns::Kind::normal);
    client.pipe_ = std::move(pipe);
}

std::size_t BrokerClientTesting::waiting(BrokerClient& client, BrokerTurns::Kind kind) {
    return client.turns_.waiting(kind);
}

}  // namespace qor::uac
