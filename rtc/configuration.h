// The settings of a peer connection and of a data channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rtc {

// A STUN server (no TURN: relayed candidates are never used).
struct IceServer {
    IceServer(std::string hostname_, std::uint16_t port_ = 3478) : hostname(std::move(hostname_)), port(port_) {}
    std::string hostname;
    std::uint16_t port;
};

struct Configuration {
    std::vector<IceServer> iceServers;  // the first one is used
    // Off: setRemoteDescription answers an offer and createDataChannel
    // makes the offer by themselves.
    bool disableAutoNegotiation = false;
    bool enableIceTcp = false;                     // must stay off: ICE runs over UDP only
    bool disableFingerprintVerification = false;   // must stay off: the DTLS peer is always checked
    std::optional<std::size_t> maxMessageSize;     // what this side accepts (a=max-message-size)
    std::uint16_t portRangeBegin = 1024;
    std::uint16_t portRangeEnd = 65535;
    std::optional<std::string> bindAddress;        // gather on this numeric address only
};

struct Reliability {
    bool unordered = false;
    std::optional<std::chrono::milliseconds> maxPacketLifeTime;
    std::optional<unsigned int> maxRetransmits;
};

struct DataChannelInit {
    Reliability reliability;
    bool negotiated = false;           // true: no DCEP, both sides create it with the same id
    std::optional<std::uint16_t> id;   // only with negotiated
    std::string protocol;
};

enum class LogLevel { None, Fatal, Error, Warning, Info, Debug, Verbose };

// The library writes no log of its own; the level is kept for those that
// ask (usrsctp's debug output stays off at every level).
void InitLogger(LogLevel level);
LogLevel logLevel();

}  // namespace rtc
