// "host.register" on every connection cycle, with the PC's device id and
// secret, and the server's answers: the registration and the operator list.
#include "foundation/diagnostics_recorder.h"
#include "foundation/secret_bytes.h"
#include "foundation/utilities.h"
#include "host/device_credentials.h"
#include "host/host_app.h"
#include "host/server_messages.h"

namespace {

// Overwrites a string member of a message we built ourselves before the
// message is freed.
void wipe_member(qor::Json& message, std::string_view key) {
    if (const std::string* text = message.get(key).string_ptr()) qor::wipe_string(*const_cast<std::string*>(text));
}

}  // namespace

bool HostApp::send_host_register(const std::shared_ptr<qor::Connection>& connection, std::uint64_t generation) {
    bool reset = false;
    {
        std::lock_guard lock(binding_mutex);
        reset = connection_gate.reset_registration(generation);
        if (reset) {
            binding.clear();
            session_serial.fetch_add(1);
            registered = false;
        }
    }
    if (!reset) {
        connection->close();
        return false;
    }

    DeviceCredential id;
    DeviceCredential secret;
    if (keep_resumed_credentials.load()) {
        std::lock_guard lock(registration_mutex);
        if (is_device_credential(registered_device_id) && is_device_credential(registered_device_secret)) {
            id = {DeviceCredentialStatus::ok, registered_device_id};
            secret = {DeviceCredentialStatus::ok, registered_device_secret};
        } else {
            id = {DeviceCredentialStatus::invalid, {}};
            secret = {DeviceCredentialStatus::invalid, {}};
        }
    } else if (resume_mode.load()) {
        std::lock_guard lock(reboot_mutex);
        if (resume_grant) {
            id = {DeviceCredentialStatus::ok, resume_grant->deviceId};
            secret = {DeviceCredentialStatus::ok, resume_grant->deviceSecret};
        }
    } else {
        id = device_credential(device_id_cache, device_id_file_name, CredentialStorage::plain);
        secret = device_credential(device_secret_cache, device_secret_file_name, CredentialStorage::protected_);
    }

    credential_store_failed = id.status != DeviceCredentialStatus::ok || secret.status != DeviceCredentialStatus::ok;
    if (credential_store_failed) {
        qor::wipe_string(secret.value);
        connection_gate.record_register_sent(generation, false);
        connection->close();
        return false;
    }
    {
        std::lock_guard lock(registration_mutex);
        registered_device_id = id.value;
        qor::wipe_string(registered_device_secret);
        registered_device_secret = secret.value;
    }

    qor::Json message =
        build_host_register(reboot_resume_supported || resume_mode.load(), device_name(), id.value, secret.value);
    qor::wipe_string(secret.value);
    const bool sent = connection->send(message);
    wipe_member(message, "deviceSecret");
    if (connection_gate.record_register_sent(generation, sent)) return true;
    if (!sent && recorder) recorder->record_failure(qor::diagnostics::FailureCode::send_failed, 0);
    connection->close();
    return false;
}

// --- Server messages of the registration ---

void HostApp::on_host_registered_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                         std::uint64_t generation) {
    const std::string support_id = string_member(message, "supportId");
    if (!is_support_id(support_id)) {
        connection->close();
        return;
    }
    {
        std::lock_guard lock(binding_mutex);
        if (!connection_gate.mark_registered(generation)) return;
        std::lock_guard registration(registration_mutex);
        pc_number = support_id;
        ticket.clear();
        registration_generation = generation;
        ticket_serial = 0;
        registered = true;
    }
    post_text_event(UiEventKind::registered, qor::utf8_to_utf16(support_id), L"", generation);
    server_resume_accepted = offers_reboot_resume(message.get("rebootResume"));
    if (resume_mode.load()) {
        post_json_event(UiEventKind::reboot, qor::Json{{"type", "local.reboot.claim"}, {"supportId", support_id}},
                        generation, 0);
    }
    post_operator_list(operator_list_limits(message), generation);
    connection->send(qor::Json{{"type", "host.operators.list"}});
}

void HostApp::on_host_operators_message(const qor::Json& message, const std::shared_ptr<qor::Connection>& connection,
                                        std::uint64_t generation) {
    post_operator_list(message, generation);
}
