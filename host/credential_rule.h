// What a device credential is, whatever holds it: a filled cache is used as
// it is, a stored value of the wrong form is reported and left alone, and a
// missing one is made once and stored once. The file access comes as
// callables, so the loader passes the credential file's and a check its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class DeviceCredentialStatus : std::uint32_t { ok = 0, unreadable = 1, invalid = 2, not_stored = 3 };

struct DeviceCredential {
    DeviceCredentialStatus status = DeviceCredentialStatus::unreadable;
    std::string value;
};

struct CredentialFileRead {
    enum class Status { absent = 0, read = 1, unusable = 2 } status = Status::unusable;
    std::string bytes;
};

// `reader` gives the stored value in plain form (absent, read or
// unusable); `generator` makes a new value; `writer` stores a new value
// and says whether it did. A value that is read or made and stored fills
// the cache.
DeviceCredential check_credential_rule(std::string& cache, const std::function<CredentialFileRead()>& reader,
                                       const std::function<std::string()>& generator,
                                       const std::function<bool(const std::string&)>& writer);
