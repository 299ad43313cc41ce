// What travels on the broker pipe (host <-> broker) and the worker pipe
// (broker <-> desktop worker): names, frame bounds, the requests each side
// accepts, the failure reply and how the host reads a reply. The pipe I/O
// itself is broker_pipe.h.
//
// A frame is a 32-bit little-endian byte count N followed by N bytes of
// compact JSON. Writers never send N = 0 or N > 8 MiB; requests are at most
// 4096 bytes on every reading side, only replies may be large (a Base64 JPEG
// of up to 3840 x 2160).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json.h"

namespace qor::uac {

inline constexpr std::wstring_view kInstalledBrokerPipeName = L"\\\\.\\pipe\\VLNDesktopBrokerV1";
inline constexpr std::wstring_view kPortableBrokerPipePrefix = L"\\\\.\\pipe\\VLNDesktopBrokerPortableV1-";
inline constexpr std::wstring_view kWorkerPipePrefix = L"\\\\.\\pipe\\VLNDesktopWorkerV1-";
// LocalSystem full access; interactive users read and write, but without
// FILE_CREATE_PIPE_INSTANCE, so no user process can add an instance.
inline constexpr std::wstring_view kBrokerPipeSddl = L"D:P(A;;FA;;;SY)(A;;0x12019B;;;IU)";
inline constexpr std::wstring_view kWorkerPipeSddl = L"D:P(A;;FA;;;SY)";
inline constexpr std::uint32_t kPipeBufferBytes = 65536;

inline constexpr std::uint32_t kMaxFrameBytes = 0x800000;
inline constexpr std::uint32_t kMaxRequestBytes = 4096;
inline constexpr std::uint32_t kMaxGreetingBytes = 4096;
// Every wait of one frame half, and the time a frame whose first byte has
// arrived gets to complete even where waiting for it was unbounded.
inline constexpr std::uint32_t kFrameTimeoutMs = 5000;

// Windows errors the pipe primitives report (and replies carry).
inline constexpr std::uint32_t kErrorInvalidData = 13;         // ERROR_INVALID_DATA
inline constexpr std::uint32_t kErrorBrokenPipe = 109;         // ERROR_BROKEN_PIPE
inline constexpr std::uint32_t kErrorPipeNotConnected = 233;   // ERROR_PIPE_NOT_CONNECTED
inline constexpr std::uint32_t kErrorOperationAborted = 995;   // ERROR_OPERATION_ABORTED
inline constexpr std::uint32_t kErrorTimeout = 1460;           // ERROR_TIMEOUT

// The broker pipe of an installed host (empty run id) or of a portable run.
std::wstring broker_pipe_name_for(std::wstring_view portable_run_id);

std::array<std::uint8_t, 4> encode_frame_length(std::uint32_t length) noexcept;
std::uint32_t decode_frame_length(const std::array<std::uint8_t, 4>& bytes) noexcept;
// 1..bound; a reader refuses anything else with 13 without reading the text.
constexpr bool frame_length_ok(std::uint32_t length, std::uint32_t bound) noexcept {
    return length >= 1 && length <= bound;
}

// The reason and Windows error a broker-side check refuses with.
struct Failure {
    std::string reason;
    std::uint32_t win32_error = 0;
};
// Fills the slot (when given) with the reason's table code and returns false,
// so a check can refuse and say why in one statement.
bool set_failure(Failure* slot, std::string_view reason, std::uint32_t win32_error);

// {"desktop":"blocked","handled":false,"message","ok":false,"reason","win32Error"};
// a reason outside the table becomes "worker_failed".
Json make_failure_response(std::string message, std::string_view reason, std::uint32_t win32_error);
Json make_failure_response(std::string message, const Failure& failure);

bool is_mouse_button_name(const Json& value) noexcept;

// One of the request shapes the broker and the worker carry out: "capture",
// "input" (with its payload kinds) or "secure.attention230" ("status" or
// "send"). The host checks before it sends, the broker on every request it
// reads, the worker inside every envelope.
bool validate_request(const Json& request) noexcept;

// {"desktop":"normal","ok":true,"type":"connected"}, written by the broker
// once it has checked the host and started its worker.
Json broker_greeting();
// The host looks only at "ok" and "type".
bool is_broker_greeting(const Json& reply) noexcept;

// The host's reading of a parsed reply: an object whose "ok" is a bool and
// "desktop" one of "normal", "uac", "blocked", else false (the caller answers
// "ipc_malformed"). On success "reason" is the table's code ("ok" or
// "worker_failed" when missing or empty, by "ok") and "win32Error" an integer
// in 0..4294967295 (0 for anything else); every other member is kept.
bool normalize_broker_reply(Json& reply);

// The worker envelope's id after `current`: 1..2147483646, then 1 again.
std::uint32_t next_envelope_id(std::uint32_t current) noexcept;

}  // namespace qor::uac
