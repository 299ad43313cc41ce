// A resumed host's proof, kept for the rest of the process once it has shown
// that it runs from its protected run folder and talks to the genuine
// one-use reboot-resume service: while that service process still runs, the
// installation root takes the Program Files folder from the proof rather
// than asking the shell.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qor::host::reboot::root229 {

class Verified {
public:
    // The verification's pinned objects (folder and image handles of the
    // host, the service's process, pipe, image and service handles), owned
    // by the state so they stay open while it lives.
    struct Proof {
        virtual ~Proof() = default;
    };

    struct State {
        std::unique_ptr<Proof> proof;
        std::wstring programFiles;
        std::uint32_t processId = 0;
        std::uint64_t creationTime = 0;  // FILETIME of this process
        HANDLE serviceProcess = nullptr;  // owned by proof
        std::uint64_t serviceCreationTime = 0;
        bool valid = false;
    };

    // Publishes the state (the caller's is emptied); false, and the state
    // released at once, while another is published.
    static bool install(State&& state);
    // The resume's publication in its own check scope: takes a present,
    // valid state over (also when a state is already published and it is
    // destroyed); an absent or invalid one stays with the caller.
    static bool publish(std::unique_ptr<State>& state);
    // Drops the published state; it is destroyed once no reader holds it.
    static void reset();
    // The verified Program Files folder while the state is valid, belongs to
    // this very process and its service process is still the same running
    // process; nothing otherwise. Any thread; records nothing.
    static std::optional<std::wstring> program_files();
};

// A process's creation time as one FILETIME value, 0 when unreadable.
std::uint64_t process_creation_time(HANDLE process);

}  // namespace qor::host::reboot::root229
