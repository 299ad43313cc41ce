// The pipe I/O of the broker and worker pipes (the reboot-resume pipes use
// the same transfers and accept): exact overlapped transfers
// that a stop event and a peer process's end interrupt, frames on top of
// them, accepting a client, and creating and opening the pipe ends. Every
// wait is bounded by its time-out except where INFINITE is asked for; even
// then a frame whose first byte has arrived must complete within 5000 ms.
// Errors: 995 stop event, 109 peer ended or nothing moved, 1460 deadline, 13
// bad frame length or more bytes than asked, else the failing call's error.
// A failed transfer leaves the stream in an unknown place: close the pipe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/unique_handle.h"

namespace qor::uac {

// The broker pipe of this edition: the portable run's when this process is
// one, else the installed one.
std::wstring broker_pipe_name();

enum class TransferDirection { read, write };

bool transfer_exact(HANDLE pipe, void* buffer, std::uint32_t count, TransferDirection direction, HANDLE stop_event,
                    HANDLE peer_process, std::uint32_t timeout_ms, std::uint32_t* error);

// The 4-byte length and the text, each with the full time-out.
bool write_frame(HANDLE pipe, std::string_view text, HANDLE stop_event, HANDLE peer_process, std::uint32_t timeout_ms,
                 std::uint32_t* error);
// A frame of 1..bound bytes; the text's time-out counts from the moment the
// length was complete.
bool read_frame(HANDLE pipe, std::uint32_t bound, HANDLE stop_event, HANDLE peer_process,
                std::uint32_t length_timeout_ms, std::uint32_t text_timeout_ms, std::string& text,
                std::uint32_t* error);

// Waits for a client on a server end (ConnectNamedPipe, overlapped).
bool connect_pipe_client(HANDLE server_pipe, HANDLE stop_event, HANDLE peer_process, std::uint32_t timeout_ms);

// A server end: duplex, overlapped, first and only instance, byte mode,
// remote clients refused, 64 KiB buffers, the descriptor from SDDL, not
// inheritable. Invalid with the error on failure.
UniqueKernelHandle create_pipe_server(std::wstring_view name, std::wstring_view sddl, std::uint32_t* error);
// A client end that lets the server identify but never impersonate it.
UniqueKernelHandle open_pipe_client(std::wstring_view name, std::uint32_t* error);

}  // namespace qor::uac
