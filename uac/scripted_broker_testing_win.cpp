#include "uac/scripted_broker_testing.h"

#include <atomic>

#include "uac/broker_pipe.h"
#include "uac/broker_protocol.h"

namespace qor::uac::testing {
namespace {

std::wstring fresh_pipe_name() {
    static std::atomic<unsigned> serial{0};
    return L"\\\\.\\pipe\\VLNScriptedBroker-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(serial.fetch_add(1));
}

}  // namespace

ScriptedAnswer reply_frame(const Json& reply) { return {ScriptedAnswer::Kind::frame, reply.dump()}; }

ScriptedBroker::ScriptedBroker(Script script, std::optional<std::string> greeting)
    : script_(std::move(script)), greeting_(std::move(greeting)), name_(fresh_pipe_name()),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    server_ = create_pipe_server(name_, kBrokerPipeSddl, nullptr);
    client_ = open_pipe_client(name_, nullptr);
    if (server_ && client_ && connect_pipe_client(server_.get(), stop_.get(), nullptr, 5000)) {
        thread_ = std::thread([this] { serve(); });
    }
}

ScriptedBroker::~ScriptedBroker() { stop(); }

UniqueKernelHandle ScriptedBroker::take_client() { return std::move(client_); }

std::vector<Json> ScriptedBroker::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedBroker::stop() {
    if (stop_) SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

void ScriptedBroker::serve() {
    if (greeting_ && !write_frame(server_.get(), *greeting_, stop_.get(), nullptr, kFrameTimeoutMs, nullptr)) return;
    while (true) {
        std::string text;
        if (!read_frame(server_.get(), kMaxRequestBytes, stop_.get(), nullptr, INFINITE, kFrameTimeoutMs, text,
                        nullptr)) {
            return;
        }
        Json request;
        try {
            request = Json::parse(text);
        } catch (const std::exception&) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        ScriptedAnswer answer = script_(request);
        switch (answer.kind) {
        case ScriptedAnswer::Kind::frame:
            if (!write_frame(server_.get(), answer.bytes, stop_.get(), nullptr, kFrameTimeoutMs, nullptr)) return;
            break;
        case ScriptedAnswer::Kind::raw:
            if (!transfer_exact(server_.get(), answer.bytes.data(), static_cast<std::uint32_t>(answer.bytes.size()),
                                TransferDirection::write, stop_.get(), nullptr, kFrameTimeoutMs, nullptr)) {
                return;
            }
            break;
        case ScriptedAnswer::Kind::hang: WaitForSingleObject(stop_.get(), INFINITE); return;
        case ScriptedAnswer::Kind::close: server_.reset(); return;
        }
    }
}

}  // namespace qor::uac::testing
