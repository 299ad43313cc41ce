#include "portable/run_cleanup_testing.h"

#include <cstring>

#include "portable/launcher_identity.h"
#include "portable/payload_table.h"
#include "portable/run_cleanup_win.h"
#include "portable/run_folder_acl.h"
#include "reboot/record_files.h"

namespace fs = std::filesystem;
namespace rr = qor::host::reboot;

namespace portable_testing {

namespace {

constexpr char16_t customer_sid[] = u"S-1-5-21-1004336348-1177238915-682003330-1001";

template <std::size_t N>
void put(char16_t (&field)[N], std::wstring_view text) {
    for (std::size_t i = 0; i < text.size() && i + 1 < N; ++i) field[i] = static_cast<char16_t>(text[i]);
}
template <std::size_t N>
void put(char16_t (&field)[N], std::u16string_view text) {
    std::copy(text.begin(), text.end(), field);
}
template <std::size_t N>
void put(char (&field)[N], std::string_view text) {
    std::memcpy(field, text.data(), text.size());
}

}  // namespace

Failure failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure;
    }
    return Failure{0, L""};
}

std::uint32_t RecordedRunFolderSecurity::read(HANDLE object, qor::uac::sd::SecurityDescriptor& out) {
    std::uint32_t error = 0;
    return recording_.read(object, out, error) ? 0 : (error ? error : 13);
}

void RecordedRunFolderSecurity::created_with(HANDLE object, std::wstring_view sddl) { recording_.assign(object, sddl); }

rr::OriginRecord origin_for(const std::wstring& run_id) {
    rr::OriginRecord o{};
    std::memcpy(o.magic, "VORIGIN1", 8);
    o.version = 1;
    o.size = 480;
    put(o.runId, run_id);
    put(o.userSid, std::u16string_view(customer_sid));
    o.windowsSessionId = 1;
    o.processId = 4242;
    o.creationTime = 0x01DB0000AAAABBBBull;
    o.logonId = 0x3E7F1;
    return o;
}

rr::HoldRecord hold_for(const std::wstring& run_id, std::uint32_t state, std::uint64_t not_before) {
    rr::HoldRecord h{};
    std::memcpy(h.magic, "VLNHOLD1", 8);
    h.version = 1;
    h.size = 592;
    h.state = state;
    put(h.runId, run_id);
    put(h.userSid, std::u16string_view(customer_sid));
    put(h.rebootId, "fedcba9876543210fedcba9876543210");
    put(h.runtimeDigest, embedded_files[0].digest);
    h.notBefore = not_before;
    h.notAfter = not_before + 600;
    if (state == 2) {
        h.hostCreationTime = 0x01DB5555CCCC0000ull;
        h.hostProcessId = 5150;
        h.hostSessionId = 1;
    }
    return h;
}

rr::LeaseRecord lease_for(const std::wstring& run_id, const rr::HoldRecord& hold) {
    rr::LeaseRecord l{};
    std::memcpy(l.magic, "VGLEASE1", 8);
    l.version = 2;
    l.size = 2880;
    l.origin = origin_for(run_id);
    l.hold = hold;
    l.bootRecordId = 7000;
    l.bootTime = 0x01DB5555AAAA0000ull;
    if (hold.state == 2) {
        l.resumeBootRecordId = 7010;
        l.resumeBootTime = 0x01DB5555BBBB0000ull;
        l.resumeLogonId = 0x3E800;
    }
    put(l.sessionId, "session-41f0");
    put(l.operatorId, "op-7");
    put(l.supportId, "123-456");
    put(l.operatorName, "operator");
    const std::string hex64(64, 'a');
    put(l.resumeToken, hex64);
    put(l.deviceId, hex64);
    put(l.deviceSecret, hex64);
    for (std::size_t i = 0; i < rr::kRuntimeFileCount; ++i) {
        for (const auto& entry : embedded_files) {
            if (entry.relative_path == rr::runtime_files[i]) put(l.runtimeDigests[i], entry.digest);
        }
    }
    return l;
}

FabricatedRun::FabricatedRun() : run_id(random_token()) {
    base = program_files_folder() / portable_base_folder_name;
    folder = base / run_id;
    // Program Files and the base folder as an installation leaves them;
    // the run folder itself does not exist yet, so that part is refused.
    CreateDirectoryW(base.c_str(), nullptr);
    qor::uac::testing::protect_portable_installation(trust.security, program_files_folder().wstring(),
                                                     folder.wstring());
    trust.processes.set_other_processes_token(qor::uac::testing::local_system_token());
}

FabricatedRun::~FabricatedRun() {
    const qor::UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    for (const std::wstring& name : services_) {
        const qor::UniqueService service(OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
        if (service) DeleteService(service.get());
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void FabricatedRun::place_all() { place_first(embedded_files.size()); }

void FabricatedRun::place_first(std::size_t count) {
    const qor::UniqueKernelHandle run = open_protected_folder(folder, run_folder_sddl, true, L"", security);
    std::vector<qor::UniqueKernelHandle> pins;
    for (const wchar_t* sub : {L"assets", L"assets\\fonts"}) {
        pins.push_back(open_protected_folder(folder / sub, run_folder_sddl, true, L"", security));
        created_folders.push_back(folder / sub);
    }
    for (std::size_t i = 0; i < count; ++i) {
        pins.push_back(place_embedded_file(folder, embedded_files[i], run_folder_sddl, security));
        placed.push_back(&embedded_files[i]);
    }
}

bool FabricatedRun::write_record(const wchar_t* name, const void* bytes, std::uint32_t size) {
    return rr::write_protected_file((folder / name).wstring(), bytes, size, false, trust.facts);
}

bool FabricatedRun::write_lease(const rr::LeaseRecord& lease) {
    return rr::write_lease(lease, false, rr::RunLocation{folder.wstring(), run_id}, trust.facts);
}

bool FabricatedRun::create_service(const std::wstring& name, const std::wstring& binary_path, DWORD start_type) {
    const qor::UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const qor::UniqueService service(CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                                    SERVICE_WIN32_OWN_PROCESS, start_type, SERVICE_ERROR_NORMAL,
                                                    binary_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (service) services_.push_back(name);
    return service.valid();
}

bool FabricatedRun::service_exists(const std::wstring& name) const {
    const qor::UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const qor::UniqueService service(OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
    return service.valid();
}

std::vector<std::wstring> FabricatedRun::remaining() const {
    std::vector<std::wstring> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
        names.push_back(fs::relative(it->path(), folder).wstring());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace portable_testing
