// A real server connection without a server: a plain TCP connection to a
// listener on 127.0.0.1 that the self-test itself holds, so a check can see
// what the host writes to its server and that a refused message never
// leaves.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "foundation/connection.h"

namespace selftest {

class LoopbackConnection {
public:
    // Throws std::runtime_error when the loopback pair cannot be made.
    LoopbackConnection();
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // The host's side, open and unverified (plain text on loopback).
    const std::shared_ptr<qor::Connection>& connection() const { return connection_; }
    // The next line the host wrote, without its line break, or nothing when
    // none arrived within `within`.
    std::optional<std::string> next_line(std::chrono::milliseconds within);

private:
    qor::NetworkRuntime runtime_;
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET server_side_ = INVALID_SOCKET;
    std::shared_ptr<qor::Connection> connection_ = std::make_shared<qor::Connection>();
    std::string received_;
};

}  // namespace selftest
