#include "reboot/resume_channel.h"

#include <mutex>
#include <vector>

#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "reboot/process_checks.h"
#include "reboot/protected_handle.h"
#include "reboot/record_files.h"
#include "reboot/runtime_checks.h"
#include "reboot/verified_resume_state.h"
#include "uac/installation.h"

namespace qor::host::reboot {

namespace {

std::mutex& channel_mutex() {
    static std::mutex mutex;
    return mutex;
}

ResumeChannelState& channel() {
    static ResumeChannelState state;
    return state;
}

bool same_text(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && a.size() == b.size() &&
           CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
               CSTR_EQUAL;
}

bool running(HANDLE process) { return process && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

UniqueKernelHandle open_folder(const std::wstring& path) {
    UniqueKernelHandle folder(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!folder || !GetFileInformationByHandle(folder.get(), &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !same_text(handle_final_path(folder.get()), path)) {
        return {};
    }
    return folder;
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

struct ServiceReading {
    bool configured = false;
    bool running = false;
    std::uint32_t processId = 0;
};

ServiceReading read_service(SC_HANDLE service, const std::wstring& command_line) {
    ServiceReading reading;
    reading.configured = resume_service_config_ok(service, true, command_line);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                             &needed)) {
        reading.running = status.dwCurrentState == SERVICE_RUNNING;
        reading.processId = status.dwProcessId;
    }
    return reading;
}

std::wstring parent(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

void ResumeChannel::publish(ResumeChannelState state) {
    std::lock_guard lock(channel_mutex());
    ResumeChannelState& current = channel();
    if (current.servicePin && current.servicePin != state.servicePin) CloseHandle(current.servicePin);
    current = std::move(state);
}

ResumeChannelState ResumeChannel::snapshot() {
    std::lock_guard lock(channel_mutex());
    return channel();
}

std::wstring resume_broker_pipe_name_for(const std::wstring& run_id) {
    return L"\\\\.\\pipe\\VLNRebootBrokerV1-" + run_id;
}

std::wstring resume_broker_pipe_name() {
    std::lock_guard lock(channel_mutex());
    return channel().resumed ? channel().brokerPipeName : std::wstring();
}

bool resume_broker_available() {
    std::lock_guard lock(channel_mutex());
    return channel().resumed;
}

std::wstring handle_final_path(HANDLE file) {
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), 32768, 0);
    if (length == 0 || length >= 32768) return {};
    buffer.resize(length);
    if (buffer.rfind(L"\\\\?\\", 0) == 0) buffer.erase(0, 4);
    return buffer;
}

bool verify_resume_service_process(HANDLE process, std::uint32_t process_id, uac::TrustFacts& facts) {
    const std::wstring run_id = portable_run_id();
    if (run_id.size() != 32 || run_id.find_first_not_of(L"0123456789abcdef") != std::wstring::npos) return false;
    if (!check_runtime_location(nullptr, facts)) return false;
    OriginRecord origin{};
    if (!load_origin_record_at(this_run(), origin, nullptr, facts)) return false;
    if (!process || process == INVALID_HANDLE_VALUE || process_id == 0 || GetProcessId(process) != process_id) {
        return false;
    }
    const std::uint64_t first_time = root229::process_creation_time(process);
    std::uint32_t session = 0xFFFFFFFF, session_error = 0;
    if (first_time == 0 || !facts.processes.process_session(process_id, session, session_error) || session != 0 ||
        !running(process)) {
        return false;
    }
    const std::wstring root = uac::installation_root();
    const std::wstring image = root + L"\\VLN-Host.exe";
    if (!same_text(process_image_path(process), image) || !same_text(process_image_path(GetCurrentProcess()), image)) {
        return false;
    }
    const UniqueKernelHandle program_files = open_folder(parent(parent(root)));
    const UniqueKernelHandle portable = program_files ? open_folder(parent(root)) : UniqueKernelHandle();
    const UniqueKernelHandle run = portable ? open_folder(root) : UniqueKernelHandle();
    if (!run || !check_runtime_location(nullptr, facts)) return false;
    auto open_image = [](const std::wstring& path) {
        return UniqueKernelHandle(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    const UniqueKernelHandle expected = open_image(image);
    const UniqueKernelHandle own = open_image(process_image_path(GetCurrentProcess()));
    if (!expected || !own || !is_protected_handle(expected.get(), false, nullptr, facts) ||
        !is_protected_handle(own.get(), false, nullptr, facts) || !same_text(handle_final_path(expected.get()), image) ||
        !same_text(handle_final_path(own.get()), image) || !same_file(expected.get(), own.get())) {
        return false;
    }
    const std::string image_digest = file_sha256_hex(image, facts);
    std::wstring expected_digest = utf8_to_utf16(image_digest);
    const ResumeChannelState pinned = ResumeChannel::snapshot();
    if (pinned.resumed) {
        if (!running(pinned.servicePin)) return false;
        expected_digest = pinned.runtimeDigest;
    }
    const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const UniqueService service(manager ? OpenServiceW(manager.get(), resume_service_name(run_id).c_str(),
                                                       SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)
                                        : nullptr);
    if (!service) return false;
    const std::wstring command_line = resume_service_command_line(root);
    const ServiceReading first = read_service(service.get(), command_line);
    const bool still_running = running(process);
    const std::uint64_t second_time = root229::process_creation_time(process);
    const ServiceReading second = read_service(service.get(), command_line);
    return record_text::lower_hex(image_digest, 64) && expected_digest == utf8_to_utf16(image_digest) &&
           first.configured && first.running && second.configured && second.running && still_running &&
           first.processId == process_id && second.processId == process_id && first_time == second_time &&
           (!pinned.resumed || (pinned.servicePid == process_id && pinned.serviceCreationTime == first_time));
}

}  // namespace qor::host::reboot
