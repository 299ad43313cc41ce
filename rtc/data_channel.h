// One WebRTC data channel (RFC 8831) of a peer connection. Its callbacks run
// on the connection's callback thread, in order, never inside a call of the
// user; an event that comes before its callback is set is kept and handed
// to the callback when it is set (messages in order, waiting for onMessage;
// the open, the close and an error once each). Every method may be called from any thread, also from inside a
// callback; a callback that had started may still run while resetCallbacks
// returns, none starts afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rtc/configuration.h"

namespace rtc {

using binary = std::vector<std::byte>;
using message_variant = std::variant<binary, std::string>;

namespace impl {
class PeerCore;
class SctpTransport;
class CallbackQueue;
}  // namespace impl

class DataChannel : public std::enable_shared_from_this<DataChannel> {
public:
    ~DataChannel();  // closes it
    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;

    std::string label() const;
    std::string protocol() const;
    Reliability reliability() const;
    std::optional<std::uint16_t> id() const;

    void onOpen(std::function<void()> callback);
    void onClosed(std::function<void()> callback);
    void onError(std::function<void(std::string)> callback);
    void onMessage(std::function<void(message_variant)> callback);
    void resetCallbacks();

    bool isOpen() const;
    bool isClosed() const;
    // min(this side's a=max-message-size, the other side's): 65536 when the
    // other side gave none, the largest value when both take any size.
    std::size_t maxMessageSize() const;
    // Bytes send() accepted and SCTP has not taken yet.
    std::size_t bufferedAmount() const;
    // Throws std::runtime_error when the channel is not open and
    // std::invalid_argument when the message exceeds maxMessageSize().
    // True when SCTP took the message at once.
    bool send(message_variant message);
    bool send(const std::byte* data, std::size_t size);
    // Resets the channel's stream; onClosed follows.
    void close();

private:
    friend class impl::PeerCore;
    struct Key {};

public:
    DataChannel(Key, std::weak_ptr<impl::PeerCore> peer, std::shared_ptr<impl::CallbackQueue> queue,
                std::string label, DataChannelInit init, std::size_t local_max_message_size);

private:
    enum class Event { none, open, closed, error, message };
    struct Pending {
        Event event = Event::none;
        message_variant message;
        std::string error;
    };
    // Library side, from the connection.
    void attach(std::uint16_t stream, const std::shared_ptr<impl::SctpTransport>& sctp, std::size_t max_message_size);
    void set_open();
    void set_closed(bool reset_stream);
    void fail(std::string error);
    void received(message_variant message);
    bool send_payload(const std::uint8_t* data, std::size_t size, bool text);
    void push(Pending event);
    void drain();

    const std::weak_ptr<impl::PeerCore> peer_;
    const std::shared_ptr<impl::CallbackQueue> queue_;
    const std::string label_;
    const DataChannelInit init_;

    mutable std::mutex mutex_;  // guards the state
    std::size_t max_message_size_;
    std::optional<std::uint16_t> stream_;
    std::weak_ptr<impl::SctpTransport> sctp_;
    bool open_ = false;
    bool closed_ = false;

    mutable std::mutex callback_mutex_;  // guards the callbacks and the pending events
    std::function<void()> on_open_;
    std::function<void()> on_closed_;
    std::function<void(std::string)> on_error_;
    std::function<void(message_variant)> on_message_;
    std::deque<Pending> pending_;  // messages wait for onMessage; the others never block them
    bool stored_open_ = false;
    bool stored_closed_ = false;
    std::optional<std::string> stored_error_;
};

}  // namespace rtc
