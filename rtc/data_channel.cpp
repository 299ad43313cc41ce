#include "rtc/data_channel.h"

#include <cstring>
#include <stdexcept>

#include "rtc/callback_queue.h"
#include "rtc/dcep_message.h"
#include "rtc/sctp_transport.h"

namespace rtc {

DataChannel::DataChannel(Key, std::weak_ptr<impl::PeerCore> peer, std::shared_ptr<impl::CallbackQueue> queue,
                         std::string label, DataChannelInit init, std::size_t local_max_message_size)
    : peer_(std::move(peer)), queue_(std::move(queue)), label_(std::move(label)), init_(std::move(init)),
      max_message_size_(local_max_message_size) {}

DataChannel::~DataChannel() { close(); }

std::string DataChannel::label() const { return label_; }
std::string DataChannel::protocol() const { return init_.protocol; }
Reliability DataChannel::reliability() const { return init_.reliability; }

std::optional<std::uint16_t> DataChannel::id() const {
    std::lock_guard lock(mutex_);
    return stream_;
}

void DataChannel::onOpen(std::function<void()> callback) {
    Pending replay;
    {
        std::lock_guard lock(callback_mutex_);
        on_open_ = std::move(callback);
        if (on_open_ && stored_open_) replay.event = Event::open, stored_open_ = false;
    }
    push(std::move(replay));
}

void DataChannel::onClosed(std::function<void()> callback) {
    Pending replay;
    {
        std::lock_guard lock(callback_mutex_);
        on_closed_ = std::move(callback);
        if (on_closed_ && stored_closed_) replay.event = Event::closed, stored_closed_ = false;
    }
    push(std::move(replay));
}

void DataChannel::onError(std::function<void(std::string)> callback) {
    Pending replay;
    {
        std::lock_guard lock(callback_mutex_);
        on_error_ = std::move(callback);
        if (on_error_ && stored_error_) replay = {Event::error, {}, std::move(*stored_error_)}, stored_error_.reset();
    }
    push(std::move(replay));
}

void DataChannel::onMessage(std::function<void(message_variant)> callback) {
    {
        std::lock_guard lock(callback_mutex_);
        on_message_ = std::move(callback);
    }
    push({});
}

void DataChannel::resetCallbacks() {
    std::lock_guard lock(callback_mutex_);
    on_open_ = nullptr;
    on_closed_ = nullptr;
    on_error_ = nullptr;
    on_message_ = nullptr;
    pending_.clear();
    stored_open_ = stored_closed_ = false;
    stored_error_.reset();
}

bool DataChannel::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_ && !closed_;
}

bool DataChannel::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t DataChannel::maxMessageSize() const {
    std::lock_guard lock(mutex_);
    return max_message_size_;
}

std::size_t DataChannel::bufferedAmount() const {
    std::shared_ptr<impl::SctpTransport> sctp;
    std::uint16_t stream;
    {
        std::lock_guard lock(mutex_);
        if (!stream_) return 0;
        stream = *stream_;
        sctp = sctp_.lock();
    }
    return sctp ? static_cast<std::size_t>(sctp->buffered_amount(stream)) : 0;
}

bool DataChannel::send(message_variant message) {
    if (auto* text = std::get_if<std::string>(&message)) {
        return send_payload(reinterpret_cast<const std::uint8_t*>(text->data()), text->size(), true);
    }
    const auto& bytes = std::get<binary>(message);
    return send_payload(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), false);
}

bool DataChannel::send(const std::byte* data, std::size_t size) {
    return send_payload(reinterpret_cast<const std::uint8_t*>(data), size, false);
}

bool DataChannel::send_payload(const std::uint8_t* data, std::size_t size, bool text) {
    std::shared_ptr<impl::SctpTransport> sctp;
    std::uint16_t stream;
    {
        std::lock_guard lock(mutex_);
        if (!open_ || closed_ || !stream_) throw std::runtime_error("DataChannel is not open");
        if (size > max_message_size_) throw std::invalid_argument("Message size exceeds limit");
        stream = *stream_;
        sctp = sctp_.lock();
    }
    if (!sctp) throw std::runtime_error("DataChannel is not open");
    impl::SctpReliability reliability;
    reliability.unordered = init_.reliability.unordered;
    if (init_.reliability.maxRetransmits) reliability.max_retransmits = *init_.reliability.maxRetransmits;
    else if (init_.reliability.maxPacketLifeTime)
        reliability.max_lifetime_ms = static_cast<std::uint32_t>(init_.reliability.maxPacketLifeTime->count());
    // RFC 8831 6.6: an empty message goes as one zero byte of its own type.
    static const std::uint8_t zero = 0;
    bool sent = size == 0
                    ? sctp->send(stream, text ? impl::ppid_string_empty : impl::ppid_binary_empty,
                                 impl::ByteView(&zero, 1), reliability)
                    : sctp->send(stream, text ? impl::ppid_string : impl::ppid_binary, impl::ByteView(data, size),
                                 reliability);
    if (!sent) throw std::runtime_error("DataChannel is not open");
    return sctp->buffered_amount(stream) == 0;
}

void DataChannel::close() {
    std::shared_ptr<impl::SctpTransport> sctp;
    std::optional<std::uint16_t> stream;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        open_ = false;
        stream = stream_;
        sctp = sctp_.lock();
    }
    if (sctp && stream) sctp->reset_stream(*stream);
    push({Event::closed, {}, {}});
}

void DataChannel::attach(std::uint16_t stream, const std::shared_ptr<impl::SctpTransport>& sctp,
                         std::size_t max_message_size) {
    std::lock_guard lock(mutex_);
    stream_ = stream;
    sctp_ = sctp;
    max_message_size_ = max_message_size;
}

void DataChannel::set_open() {
    {
        std::lock_guard lock(mutex_);
        if (open_ || closed_) return;
        open_ = true;
    }
    push({Event::open, {}, {}});
}

void DataChannel::set_closed(bool reset_stream) {
    std::shared_ptr<impl::SctpTransport> sctp;
    std::optional<std::uint16_t> stream;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        open_ = false;
        stream = stream_;
        if (reset_stream) sctp = sctp_.lock();
    }
    if (sctp && stream) sctp->reset_stream(*stream);
    push({Event::closed, {}, {}});
}

void DataChannel::fail(std::string error) { push({Event::error, {}, std::move(error)}); }

void DataChannel::received(message_variant message) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
    }
    push({Event::message, std::move(message), {}});
}

// An empty event only asks for a drain (a callback was set).
void DataChannel::push(Pending event) {
    if (event.event != Event::none) {
        std::lock_guard lock(callback_mutex_);
        pending_.push_back(std::move(event));
    }
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->drain();
    });
}

void DataChannel::drain() {
    std::unique_lock lock(callback_mutex_);
    // An open or close goes to its callback, or is kept for a callback set
    // later (it blocks nothing); false when it was kept.
    const auto deliver_signal = [&](const std::function<void()>& slot, bool& kept) {
        if (!slot) {
            kept = true;
            pending_.pop_front();
            return false;
        }
        auto callback = slot;
        pending_.pop_front();
        lock.unlock();
        callback();
        return true;
    };
    while (!pending_.empty()) {
        Pending& next = pending_.front();
        switch (next.event) {
        case Event::open:
            if (!deliver_signal(on_open_, stored_open_)) continue;
            break;
        case Event::closed:
            if (!deliver_signal(on_closed_, stored_closed_)) continue;
            break;
        case Event::error: {
            if (!on_error_) {
                stored_error_ = std::move(next.error);
                pending_.pop_front();
                continue;
            }
            auto callback = on_error_;
            std::string error = std::move(next.error);
            pending_.pop_front();
            lock.unlock();
            callback(std::move(error));
            break;
        }
        case Event::message: {
            if (!on_message_) return;
            auto callback = on_message_;
            message_variant message = std::move(next.message);
            pending_.pop_front();
            lock.unlock();
            callback(std::move(message));
            break;
        }
        case Event::none:
            pending_.pop_front();
            continue;
        }
        lock.lock();
    }
}

}  // namespace rtc
