// What run-with-servers.sh started: ports and the test PKI folder, from the
// environment.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace qor::testing {

inline std::uint16_t server_port(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) throw std::runtime_error(std::string("not set: ") + name + " (run through run-with-servers.sh)");
    return static_cast<std::uint16_t>(std::stoi(value));
}

// A file of the test PKI as a Windows path.
inline std::string pki_path(const std::string& file) {
    const char* dir = std::getenv("VLN_TEST_PKI");
    if (dir == nullptr) throw std::runtime_error("not set: VLN_TEST_PKI (run through run-with-servers.sh)");
    return std::string(dir) + "/" + file;
}

inline std::string pki_text(const std::string& file) {
    std::ifstream in(pki_path(file), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + pki_path(file));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qor::testing
