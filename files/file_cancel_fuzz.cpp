// Any text the server may send as a manager cancel, and any report or result
// read back: the checks never crash, and what they accept survives its own
// writer unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "files/file_cancel.h"
#include "files/file_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kSession = "0123456789abcdef0123456789abcdef";
    namespace files = qor::direct::files;
    qor::Json message;
    try {
        message = qor::Json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (...) {
        return 0;
    }
    FileCancelRequest request;
    if (parse_file_cancel_request(message, kSession, request) &&
        files::make_file_cancel_result(request, "denied").is_null()) {
        std::abort();
    }
    std::string result;
    if (files::parse_file_cancel_result(message, kSession, request, result) &&
        !(files::make_file_cancel_result(request, result) == message)) {
        std::abort();
    }
    std::vector<files::status227::TransferStatus> entries;
    std::uint32_t sequence = 0;
    if (files::status227::validate_file_status(message, kSession, entries, sequence)) {
        qor::Json::Elements rebuilt;
        for (const auto& entry : entries) rebuilt.push_back(files::status227::make_transfer_status(entry));
        if (!(files::status227::make_file_status(kSession, sequence, std::move(rebuilt)) == message)) std::abort();
    }
    return 0;
}
