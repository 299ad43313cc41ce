// HostApp members of reboot and resume.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/json.h"
#include "reboot/reboot_machine.h"
#include "reboot/reboot_services.h"

struct HostRebootState {
    std::mutex reboot_mutex;
    qor::host::reboot::Reservation reservation;
    std::optional<qor::host::reboot::Grant> resume_grant;
    bool reboot215_test = false;
    std::uint64_t fake_unix_seconds = 0;
    std::uint64_t fake_tick_ms = 0;
    std::function<bool(const qor::Json&)> reboot_send_hook;
    std::function<bool(qor::host::reboot::Grant&, std::string&)> reboot_prepare_hook;
    // The machine the reservation prepares, arms and restarts.
    qor::host::reboot::RebootMachine* reboot_machine = &qor::host::reboot::system_reboot_machine();
    // The customer's consent to the current reservation; guarded by
    // reboot_mutex like the reservation and the grant's token.
    std::optional<qor::host::reboot::ConsentRecord> consent;
    bool commit_seen = false;        // "reboot.committed" accepted once
    bool restart_refused = false;    // the restart request was undone while it was being made
    bool reboot_cancelled = false;   // the current reservation has been cancelled once
    bool lease_prepared = false;     // the last preparation succeeded
    std::atomic<bool> claim_sent{false};  // a resumed host's one claim
    std::atomic<bool> resume_mode{false};
    std::atomic<bool> keep_resumed_credentials{false};
    std::atomic<std::uint64_t> ended_support_generation{0};
    bool reboot_resume_supported = false;
    std::atomic<bool> reboot_armed{false};
    std::atomic<bool> restart_accepted{false};
    std::atomic<bool> restart_in_progress{false};
    std::atomic<bool> ending_for_reboot{false};
    std::atomic<bool> server_resume_accepted{false};
    std::atomic<bool> session_resume_offered{false};
    std::atomic<bool> resume_finished{false};
    std::string registered_device_id;
    std::string registered_device_secret;

    ~HostRebootState() { qor::wipe_string(registered_device_secret); }
};
