#include "host/credential_rule.h"

#include "foundation/secret_bytes.h"
#include "host/server_messages.h"

DeviceCredential check_credential_rule(std::string& cache, const std::function<CredentialFileRead()>& reader,
                                       const std::function<std::string()>& generator,
                                       const std::function<bool(const std::string&)>& writer) {
    if (!cache.empty()) return {DeviceCredentialStatus::ok, cache};
    CredentialFileRead read = reader();
    switch (read.status) {
    case CredentialFileRead::Status::read:
        if (!is_device_credential(read.bytes)) {
            qor::wipe_string(read.bytes);
            return {DeviceCredentialStatus::unreadable, {}};
        }
        cache = read.bytes;
        return {DeviceCredentialStatus::ok, std::move(read.bytes)};
    case CredentialFileRead::Status::unusable: return {DeviceCredentialStatus::unreadable, {}};
    case CredentialFileRead::Status::absent: break;
    }
    std::string value;
    try {
        value = generator();
    } catch (...) {
        // No random value: nothing is stored and the caller is told so.
        return {DeviceCredentialStatus::not_stored, {}};
    }
    if (value.size() != 64 || !writer(value)) {
        qor::wipe_string(value);
        return {DeviceCredentialStatus::not_stored, {}};
    }
    cache = value;
    return {DeviceCredentialStatus::ok, std::move(value)};
}
