// A broker pipe server played by a test (test programs only): it serves one
// client on a pipe of its own, reads each request frame and answers with
// what the script returns for it: a reply text sent as one frame, raw bytes,
// or nothing (the server then closes its end).
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "foundation/unique_handle.h"

namespace qor::uac::testing {

struct ScriptedAnswer {
    enum class Kind { frame, raw, hang, close } kind = Kind::frame;
    std::string bytes;
};

class ScriptedBroker {
public:
    using Script = std::function<ScriptedAnswer(const Json& request)>;

    // Creates a pipe of a fresh name and connects a client end to it.
    explicit ScriptedBroker(Script script, std::optional<std::string> greeting = std::nullopt);
    ~ScriptedBroker();

    const std::wstring& name() const { return name_; }
    // The client end, for BrokerClientTesting::adopt_pipe (once).
    UniqueKernelHandle take_client();
    std::vector<Json> requests();
    // Ends the serving thread (and a hanging answer).
    void stop();

private:
    void serve();

    Script script_;
    std::optional<std::string> greeting_;
    std::wstring name_;
    UniqueKernelHandle server_;
    UniqueKernelHandle client_;
    UniqueKernelHandle stop_;
    std::mutex mutex_;
    std::vector<Json> requests_;
    std::thread thread_;
};

ScriptedAnswer reply_frame(const Json& reply);

}  // namespace qor::uac::testing
