/*
 * Answers the trust checks from values the tests have set, kept in maps behind one mutex per
 * class. Descriptors are stored by file identity, tokens and process sessions by process id, and
 * session states by session id. A test sets its values first; a query for something not set fails
 * with a Windows error code. Handles are still real, since file identities and process ids come
 * from Windows. The helpers at the end build typical tokens and give an installation tree its
 * descriptors.
 */
#include "uac/trust_facts_testing.h"

#include "foundation/unique_handle.h"
#include "uac/installation_paths.h"
#include "uac/sddl.h"

namespace qor::uac::testing {
namespace {

// SDDL is ASCII, so a character from 0x80 up has no place in it; it becomes '?' instead of being
// cut down to a byte that could pass for another letter.
std::string narrow(std::wstring_view text) {
    std::string out;
    for (const wchar_t c : text) out += static_cast<char>(c < 0x80 ? c : '?');
    return out;
}

// Volume serial and the two halves of the file index name the file itself, not the handle or path,
// so what is assigned through one handle is found through another handle to the same file.
bool identity_of(HANDLE object, std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(object, &info)) return false;
    out = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

}  // namespace

bool RecordingSecurity::read(HANDLE object, sd::SecurityDescriptor& out, std::uint32_t& error) {
    Identity identity;
    if (!identity_of(object, identity)) {
        error = GetLastError();
        return false;
    }
    std::lock_guard lock(mutex_);
    const auto found = assigned_.find(identity);
    if (found == assigned_.end()) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    out = found->second;
    return true;
}

std::uint32_t RecordingSecurity::assign(HANDLE object, std::wstring_view sddl) {
    // The text is parsed before the lock is taken and before any entry is made, so bad SDDL leaves
    // the map unchanged.
    auto descriptor = sd::parse_sddl(narrow(sddl));
    if (!descriptor) return ERROR_INVALID_PARAMETER;
    // With Windows' usual file mapping, GRGX becomes 0x120089 | 0x1200A0 = 0x1200A9, so checks see
    // specific rights, as they would on a stored file.
    if (descriptor->dacl) descriptor->dacl = sd::map_generic_acl(*descriptor->dacl, sd::kFileGenericMapping);
    Identity identity;
    if (!identity_of(object, identity)) return GetLastError();
    std::lock_guard lock(mutex_);
    // Merges into what is already stored, or into a new entry. Assigning "O:BU" after
    // "O:BAD:P(...)" changes the owner and keeps the protected DACL. List and control are replaced
    // together, so the protected bit belongs to the list beside it.
    sd::SecurityDescriptor& stored = assigned_[identity];
    if (descriptor->owner) stored.owner = descriptor->owner;
    if (descriptor->control & sd::kDaclPresent) {
        stored.dacl = descriptor->dacl;
        stored.control = descriptor->control;
    }
    return 0;
}

std::uint32_t RecordingSecurity::assign_path(const std::wstring& path, std::wstring_view sddl) {
    // Backup semantics are needed to open a folder at all, and the reparse flag opens a link
    // itself, not its target. The rights asked for cover reading the file identity and no access
    // to the content.
    const UniqueKernelHandle object(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                nullptr));
    if (!object) return GetLastError();
    return assign(object.get(), sddl);
}

// A token set for this very process id wins over the one for all others; with neither, access is
// denied.
bool ScriptedProcesses::token(HANDLE process, TokenFacts& out, std::uint32_t& error) {
    std::lock_guard lock(mutex_);
    const auto found = tokens_.find(GetProcessId(process));
    if (found != tokens_.end()) {
        out = found->second;
        return true;
    }
    if (others_) {
        out = *others_;
        return true;
    }
    error = ERROR_ACCESS_DENIED;
    return false;
}

// The process id is asked of the real pipe, while the session is the scripted one. Both outputs
// are written only once both answers are there.
bool ScriptedProcesses::pipe_server(HANDLE pipe, std::uint32_t& process_id, std::uint32_t& session_id,
                                    std::uint32_t& error) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid)) {
        error = GetLastError();
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!server_session_) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    process_id = pid;
    session_id = *server_session_;
    return true;
}

void ScriptedProcesses::set_token(std::uint32_t process_id, TokenFacts token) {
    std::lock_guard lock(mutex_);
    tokens_[process_id] = std::move(token);
}

void ScriptedProcesses::set_other_processes_token(TokenFacts token) {
    std::lock_guard lock(mutex_);
    others_ = std::move(token);
}

void ScriptedProcesses::set_server_session(std::uint32_t session_id) {
    std::lock_guard lock(mutex_);
    server_session_ = session_id;
}

bool ScriptedProcesses::process_session(std::uint32_t process_id, std::uint32_t& session_id, std::uint32_t& error) {
    std::lock_guard lock(mutex_);
    const auto found = process_sessions_.find(process_id);
    if (found == process_sessions_.end()) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    session_id = found->second;
    return true;
}

void ScriptedProcesses::set_process_session(std::uint32_t process_id, std::uint32_t session_id) {
    std::lock_guard lock(mutex_);
    process_sessions_[process_id] = session_id;
}

bool ScriptedSessions::query(std::uint32_t session_id, SessionInfo& out, std::uint32_t& error) {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(session_id);
    if (found == sessions_.end()) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    out = found->second;
    return true;
}

void ScriptedSessions::set(std::uint32_t session_id, SessionInfo info) {
    std::lock_guard lock(mutex_);
    sessions_[session_id] = info;
}

// Session 1 and the S-1-16-12288 label (high integrity) set this token apart from
// local_system_token(), which has session 0 and S-1-16-16384 (system integrity). In both,
// Administrators is an enabled group.
TokenFacts elevated_administrator_token() {
    TokenFacts token;
    token.user = sd::parse_sid_text("S-1-5-21-1004336348-1177238915-682003330-1001");
    token.elevated = true;
    token.integrity_label = sd::parse_sid_text("S-1-16-12288");
    token.administrators_attributes = kGroupEnabled | 0x3;
    token.session_id = 1;
    token.logon_id = 0x3E7A1;
    return token;
}

TokenFacts local_system_token() {
    TokenFacts token;
    token.user = sd::local_system_sid();
    token.elevated = true;
    token.integrity_label = sd::parse_sid_text("S-1-16-16384");
    token.administrators_attributes = kGroupEnabled | 0x3;
    token.session_id = 0;
    token.logon_id = 0x3E7;
    return token;
}

// Works from the outer folder inwards and returns the first error, leaving earlier assignments in
// place. The folders and the image must already exist, because assign_path() opens each one.
std::uint32_t protect_portable_installation(RecordingSecurity& security, const std::wstring& program_files,
                                            const std::wstring& run_folder) {
    const std::wstring ti = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    // SYSTEM and Administrators get 0x1301BF on the folder itself, which is full access (0x1F01FF)
    // without 0xC0040: changing the DACL, changing the owner and deleting children. Their GA
    // entries are inherit-only (IO), so they grant nothing on this folder.
    const std::wstring windows_folder = L"O:" + ti + L"D:PAI(A;;FA;;;" + ti +
                                        L")(A;OICIIO;GA;;;CO)(A;;0x1301BF;;;SY)(A;;0x1301BF;;;BA)(A;;0x1200A9;;;BU)"
                                        L"(A;OICIIO;GA;;;SY)(A;OICIIO;GA;;;BA)(A;OICIIO;GXGR;;;BU)";
    const std::wstring protected_folder = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200A9;;;BU)";
    // No inheritance flags here, unlike the folder text above, since a file has no children to
    // pass entries to.
    const std::wstring image = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GRGX;;;BU)";
    if (const std::uint32_t e = security.assign_path(program_files, windows_folder)) return e;
    if (const std::uint32_t e = security.assign_path(join_path(program_files, kPortableFolderName), protected_folder)) {
        return e;
    }
    if (const std::uint32_t e = security.assign_path(run_folder, protected_folder)) return e;
    return security.assign_path(join_path(run_folder, kHostImageName), image);
}

}  // namespace qor::uac::testing
