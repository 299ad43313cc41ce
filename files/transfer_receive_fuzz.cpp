// Any sequence of file and folder messages from the peer against an engine
// that is receiving: lines of the input are messages, the engine's own rules
// must hold after each (one incoming file at most, its offset within its
// size, the bytes written equal to its offset, every message it sends
// valid, a received folder's counts within its manifest).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "files/file_messages.h"
#include "files/transfer_engine.h"

namespace {

namespace files = qor::direct::files;
// The route, the validator of sent messages and every parsed object share this one id.
constexpr std::string_view kSession = "0123456789abcdef0123456789abcdef";

// Byte count shared by the file ports and the checks in the loop. Opening or discarding a file
// sets it back to 0, so it describes the current file alone.
struct Disk {
    std::uint64_t written = 0;
};

class CountingFile final : public files::IncomingFile {
public:
    // Keeps a reference, so the Disk must outlive every file. The entry point declares it before
    // the engine, which is therefore destroyed first.
    explicit CountingFile(Disk& disk) : disk_(disk) {}
    bool write(std::string_view bytes) override {
        disk_.written += bytes.size();
        return true;
    }
    bool seal() override { return true; }
    bool discard() override {
        disk_.written = 0;
        return true;
    }
    std::wstring target_name() const override { return L"a"; }
    std::wstring folder() const override { return L"C:\\d"; }

private:
    Disk& disk_;
};

class XorDigest final : public files::Sha256State {
public:
    bool update(std::string_view bytes) override {
        // Rotates left by one bit, then mixes in the byte. From 0, the bytes 0x61 0x62 give 0x61,
        // then 0xC2 ^ 0x62 = 0xA0.
        for (unsigned char c : bytes) value_ = (value_ << 1 | value_ >> 63) ^ c;
        return true;
    }
    std::string finish_hex() override {
        std::string text;
        // Writes the 16 nibbles lowest first, four times over: 0xA0 becomes "0a" and fourteen
        // zeros, repeated.
        for (int i = 0; i < 64; ++i) text.push_back("0123456789abcdef"[(value_ >> (i % 16 * 4)) & 15]);
        return text;
    }

private:
    std::uint64_t value_ = 0;
};

// Reports done from the start, so no thread is needed and runs stay repeatable.
class DoneSave final : public files::SaveJob {
public:
    bool done() const override { return true; }
    void cancel() override { cancelled_ = true; }
    bool cancelled() const override { return cancelled_; }
    Outcome finish() override { return {true, false, true, false, {}}; }
    bool commit() override { return true; }
    bool discard() override { return true; }

private:
    bool cancelled_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Simulated milliseconds, captured by reference: the engine sees time move only when the loop
    // adds to it.
    std::uint64_t now = 100000;
    Disk disk;
    files::TransferEngine engine(files::EngineCallbacks{
        [](const qor::Json& m, bool) {
            // Runs inside the engine's send, so an invalid message aborts with the faulty call
            // still on the stack.
            if (!validate_file_message(m, kSession)) std::abort();
            return true;
        },
        [](bool) { return std::uint64_t{0}; }, [] { return true; }, [&] { return now; }, nullptr, nullptr});
    engine.set_receive_ports(files::ReceivePorts{
        [&](const std::string&, const std::string&, files::IncomingRefusal&) -> std::unique_ptr<files::IncomingFile> {
            // A new file starts at offset 0, so bytes counted for an earlier one must not carry
            // over.
            disk.written = 0;
            return std::make_unique<CountingFile>(disk);
        },
        [] { return std::make_unique<XorDigest>(); },
        [](std::unique_ptr<files::IncomingFile>, std::uint64_t, const std::string&) -> std::unique_ptr<files::SaveJob> {
            return std::make_unique<DoneSave>();
        }});
    engine.set_folder_ports(files::FolderPorts{
        true, files::compare_paths_upper_ordinal, [] { return std::string(32, 'f'); },
        [](const std::wstring&, files::FolderOut230&, std::wstring&) { return false; },
        [](files::FolderIn230& folder) {
            folder.folder_path = L"C:\\d\\f";
            return true;
        },
        [&](const files::FolderIn230&, const files::FolderEntry&, const std::string&,
            files::IncomingRefusal&) -> std::unique_ptr<files::IncomingFile> {
            disk.written = 0;
            return std::make_unique<CountingFile>(disk);
        }});
    engine.set_route(std::string(kSession), true, false, false);
    engine.set_folder_transfer(true);
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // Without a newline the rest becomes empty and the loop ends: "a\nb" gives "a", then "b".
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        qor::Json message;
        try {
            message = qor::Json::parse(line);
        } catch (...) {
            // Unparsable lines leave both the clock and the engine untouched.
            continue;
        }
        // Overwrites the session so that inputs need not guess it; values that are not objects go
        // in unchanged.
        if (message.is_object()) message["session"] = qor::Json(std::string(kSession));
        // Lets time limits pass without waiting: two messages make 3000 ms.
        now += 1500;
        engine.handle_message(message, false);
        engine.pump();
        if (const files::FileState* in = engine.incoming()) {
            if (in->offset > in->size || disk.written != in->offset) std::abort();
        }
        if (const files::FolderIn230* folder = engine.folder_in(); folder && folder->accepted) {
            // Equality is allowed, since next_entry is one past the last index once all entries
            // are through.
            if (folder->next_entry > folder->manifest.entries.size() || folder->files_done > folder->manifest.files) {
                std::abort();
            }
        }
    }
    return 0;
}
