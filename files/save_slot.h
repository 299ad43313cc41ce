// The save of one received file while its worker checks and saves it, with
// the receive serial its result is read against. Cancelling the save sets the
// job's cancel flag and advances the serial in one step, so whatever the
// worker reports later is stale and changes nothing that came after.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qor::direct::files {

class SaveJob;
struct FileState;

class SaveSlot {
public:
    // What a finished save is read with once it left the slot.
    struct Taken {
        std::unique_ptr<SaveJob> job;
        std::unique_ptr<FileState> file;
        std::wstring target_name;
        std::string session;
        bool current = false;    // started at the receive serial that still holds
        bool peer_told = false;  // the peer knows the file ended: nothing goes back
    };

    // Advanced for every new incoming file, every cancelled save and every
    // cancel of everything; after the largest value it goes on at 0.
    SaveSlot();
    ~SaveSlot();
    SaveSlot(const SaveSlot&) = delete;
    SaveSlot& operator=(const SaveSlot&) = delete;

    std::uint64_t serial() const { return serial_; }
    void advance_serial() { ++serial_; }

    // Takes over a started save at the current serial.
    void start(std::unique_ptr<SaveJob> job, std::unique_ptr<FileState> file, std::wstring target_name,
               std::string session);
    bool running() const { return job_ != nullptr; }
    bool done() const;
    // A save is held and its cancel was asked for.
    bool cancel_asked() const;
    // A save is held that still counts: not cancelled, of `session`, at the current serial.
    bool live_for(std::string_view session) const;
    const FileState* file() const { return job_ ? file_.get() : nullptr; }
    FileState* file() { return job_ ? file_.get() : nullptr; }
    const std::string& session() const { return session_; }
    // The file being saved has this transfer id.
    bool names(std::string_view id) const;

    // Sets the job's cancel flag and advances the serial; false when no save
    // is held or its cancel was asked for already.
    bool cancel();
    void mark_peer_told() { peer_told_ = true; }

    // Empties the slot.
    Taken take();

private:
    std::unique_ptr<SaveJob> job_;
    std::unique_ptr<FileState> file_;
    std::wstring target_name_;
    std::string session_;
    std::uint64_t started_serial_ = 0;
    std::uint64_t serial_ = 0;
    bool peer_told_ = false;
};

}  // namespace qor::direct::files
