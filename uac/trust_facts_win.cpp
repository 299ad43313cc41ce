/*
 * Fetches the facts the trust checks need from the Windows token, pipe, session and service APIs
 * and reduces them to plain structs. Nothing is judged here: session_usable() runs the query and
 * leaves the decision to session_usable_from(). system_trust_facts() ties the implementations
 * together with the system security reader in one bundle of references. Failures to open or query
 * come back as false with the Windows error, while a token detail that cannot be read just keeps
 * its default.
 */
#include "uac/trust_facts.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>

#include "foundation/unique_handle.h"
#include "uac/broker_service_control.h"
#include "uac/installation.h"
#include "uac/system_wts.h"

namespace qor::uac {
namespace {

// WTSSessionInfoEx and the offsets of WTSINFOEXW that the checks read
// (mingw's headers do not declare them): Level at 0, then the level-1
// record, 8-aligned for its LARGE_INTEGER members: SessionId at 8,
// SessionState at 12, SessionFlags at 16.
constexpr int kWtsSessionInfoEx = 25;

class SystemProcessFacts final : public ProcessFacts {
public:
    bool token(HANDLE process, TokenFacts& out, std::uint32_t& error) override {
        HANDLE raw = nullptr;
        if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) {
            error = GetLastError();
            return false;
        }
        const UniqueKernelHandle token(raw);
        // Starts from defaults, so values from an earlier call cannot linger in a field whose
        // query below comes back too short. Such a gap still ends in true; only failing to open
        // the token gives false.
        out = TokenFacts{};
        const std::vector<std::uint8_t> user = query_token_information(token.get(), TokenUser);
        // The SID pointer leads into the queried buffer, so it is copied while that vector is
        // alive. The same holds for the label and the groups.
        if (user.size() >= sizeof(TOKEN_USER)) out.user = copy_sid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
        const std::vector<std::uint8_t> elevation = query_token_information(token.get(), TokenElevation);
        if (elevation.size() >= sizeof(TOKEN_ELEVATION)) {
            out.elevated = reinterpret_cast<const TOKEN_ELEVATION*>(elevation.data())->TokenIsElevated != 0;
        }
        const std::vector<std::uint8_t> label = query_token_information(token.get(), TokenIntegrityLevel);
        if (label.size() >= sizeof(TOKEN_MANDATORY_LABEL)) {
            out.integrity_label = copy_sid(reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid);
        }
        const std::vector<std::uint8_t> groups = query_token_information(token.get(), TokenGroups);
        if (groups.size() >= sizeof(TOKEN_GROUPS)) {
            const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
            // Bounds the loop by the bytes really received as well as by GroupCount. In a 64-bit
            // build the array starts at 8 and an entry takes 16 bytes, so 200 bytes allow (200 -
            // 8) / 16 = 12 entries.
            const std::size_t fits = (groups.size() - offsetof(TOKEN_GROUPS, Groups)) / sizeof(SID_AND_ATTRIBUTES);
            for (DWORD i = 0; i < list->GroupCount && i < fits; ++i) {
                const auto sid = copy_sid(list->Groups[i].Sid);
                // The attributes are kept, not just the membership, because a filtered UAC token
                // still lists Administrators, but as deny-only.
                if (sid && sd::is_administrators(*sid)) out.administrators_attributes = list->Groups[i].Attributes;
            }
        }
        const std::vector<std::uint8_t> session = query_token_information(token.get(), TokenSessionId);
        if (session.size() >= sizeof(DWORD)) std::memcpy(&out.session_id, session.data(), sizeof(DWORD));
        const std::vector<std::uint8_t> statistics = query_token_information(token.get(), TokenStatistics);
        if (statistics.size() >= sizeof(TOKEN_STATISTICS)) {
            const LUID id = reinterpret_cast<const TOKEN_STATISTICS*>(statistics.data())->AuthenticationId;
            // Joins the LUID's halves into one number: HighPart 1 and LowPart 0x3E7A1 give
            // 0x10003E7A1.
            out.logon_id = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.HighPart)) << 32) | id.LowPart;
        }
        return true;
    }

    bool pipe_server(HANDLE pipe, std::uint32_t& process_id, std::uint32_t& session_id, std::uint32_t& error) override {
        ULONG pid = 0;
        ULONG session = 0;
        // Both queries must succeed before either output is written, so a failure leaves the
        // caller's values alone.
        if (!GetNamedPipeServerProcessId(pipe, &pid) || !GetNamedPipeServerSessionId(pipe, &session)) {
            error = GetLastError();
            return false;
        }
        process_id = pid;
        session_id = session;
        return true;
    }

    bool process_session(std::uint32_t process_id, std::uint32_t& session_id, std::uint32_t& error) override {
        DWORD session = 0;
        if (!ProcessIdToSessionId(process_id, &session)) {
            error = GetLastError();
            return false;
        }
        session_id = session;
        return true;
    }
};

class SystemSessionFacts final : public SessionFacts {
public:
    bool query(std::uint32_t session_id, SessionInfo& out, std::uint32_t& error) override {
        LPWSTR buffer = nullptr;
        DWORD bytes = 0;
        const SystemWts* wts = system_wts();
        if (!wts) {
            error = GetLastError() ? GetLastError() : ERROR_PROC_NOT_FOUND;
            return false;
        }
        if (!wts->query(WTS_CURRENT_SERVER_HANDLE, session_id, static_cast<WTS_INFO_CLASS>(kWtsSessionInfoEx), &buffer,
                        &bytes)) {
            error = GetLastError();
            return false;
        }
        out = SessionInfo{};
        // The size is reported even when it is below kSessionInfoBytes. The query then still
        // succeeds, with level, state and flags at their defaults, and the size shows that they
        // were not read.
        out.bytes = buffer ? bytes : 0;
        if (buffer && bytes >= kSessionInfoBytes) {
            const auto* raw = reinterpret_cast<const std::uint8_t*>(buffer);
            // Copied by offset with memcpy, because the buffer is typed as text and the record has
            // no declared struct here.
            std::memcpy(&out.level, raw, 4);
            std::memcpy(&out.state, raw + 12, 4);
            std::memcpy(&out.flags, raw + 16, 4);
        }
        // Has to follow the copies above, and uses the WTS function that belongs to the query, not
        // LocalFree.
        if (buffer) wts->free(buffer);
        return true;
    }
};

class SystemServiceFacts final : public ServiceFacts {
public:
    // The uac:: prefix is essential: without it the name would find this member and call itself
    // without end.
    bool broker_service_installed() override { return uac::broker_service_installed(); }
};

}  // namespace

// The query's result and error are passed on together, so a failed query reaches
// session_usable_from() as such, and not as a session with default values.
bool session_usable(std::uint32_t session_id, Failure* failure, TrustFacts& facts) {
    SessionInfo info;
    std::uint32_t error = 0;
    const bool queried = facts.sessions.query(session_id, info, error);
    return session_usable_from(queried, error, info, failure);
}

TrustFacts& system_trust_facts() {
    static SystemProcessFacts processes;
    static SystemSessionFacts sessions;
    static SystemServiceFacts services;
    // The bundle holds references, so the objects it names are static too and are declared before
    // it.
    static TrustFacts facts{system_security_reader(), processes, sessions, services};
    return facts;
}

}  // namespace qor::uac
