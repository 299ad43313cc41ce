// The transfer engine's test fixtures: files in memory, a stand-in digest
// and a harness that records what the engine sends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/transfer_engine.h"
#include "foundation/json.h"

namespace qor::direct::files::engine_testing {

using qor::Json;

// Harness sets its route with this session and from_peer stamps it on messages, so both sides
// agree without a test naming it.
inline constexpr const char* kSession = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kPeerId = "fedcba9876543210fedcba9876543210";

// Bytes of a file in memory; `grown` pretends the source changed after it
// was queued.
class MemorySource final : public OutgoingSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    // Fails either through the `changed` flag or through a size that differs from the bytes held,
    // so both kinds of change can be staged.
    bool still_plain_with_size(std::uint64_t size) override { return !changed && size == bytes_.size(); }
    bool read_exact(std::string& out, std::size_t size) override {
        // All or nothing: a refused read leaves `out` and the position alone. With 10 bytes and
        // the position at 8, asking for 4 fails, and asking for 2 afterwards still works.
        if (fail_reads || at_ + size > bytes_.size()) return false;
        out = bytes_.substr(at_, size);
        at_ += size;
        return true;
    }
    bool changed = false;
    bool fail_reads = false;

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

// Not SHA-256: a stand-in whose text depends on every byte, in the digest's
// 64-hex form.
class TestDigest final : public Sha256State {
public:
    bool update(std::string_view bytes) override {
        // The state carries over between calls, so "ab" in one update gives the same result as "a"
        // and then "b". The arithmetic is unsigned, so overflow simply wraps.
        for (unsigned char c : bytes) value_ = (value_ ^ c) * 1099511628211ull;
        return true;
    }
    std::string finish_hex() override {
        constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        // The 64-bit value has just 16 hex digits, so `i % 16` walks them from the lowest up and
        // the same 16 repeat four times. A value ending in 1f starts the text with "f1".
        for (int i = 0; i < 64; ++i) text.push_back(kHex[(value_ >> ((i % 16) * 4)) & 15]);
        return text;
    }
    static std::string of(std::string_view bytes) {
        TestDigest d;
        d.update(bytes);
        return d.finish_hex();
    }

private:
    std::uint64_t value_ = 1469598103934665603ull;
};

// The engine's callbacks capture `this` and read these fields at call time, so a test steers the
// engine by changing a field between calls. Keep a harness where it was built: the lambdas hold
// its address. The fields stand before `engine` so that they exist before it and outlive it.
struct Harness {
    std::vector<std::pair<Json, bool>> sent;
    bool accept_sends = true;
    // When set, the route behind the send callback: it decides what is taken.
    std::function<bool(const Json& message, bool direct)> carrier;
    bool route_ok = true;
    bool peer_direct = false;  // the route from_peer's messages arrive on
    int route_asks = 0;        // how often the engine asked whether the route is usable
    // Reported for both routes alike; raising it above pause_above_queued_bytes makes send_folder
    // hold back.
    std::uint64_t queued = 0;
    // Time stands still until a test moves it, so a timeout is reached by adding to this value.
    std::uint64_t now = 100000;
    int next_id = 0;
    // Borrowed pointers: the FileState given to the engine owns the source, so an entry dangles
    // once that file is destroyed.
    std::vector<MemorySource*> sources;
    TransferEngine engine{EngineCallbacks{
        [this](const Json& m, bool direct) {
            // A refused message is not recorded, so `sent` holds just what was taken. The carrier
            // is not asked while accept_sends is false.
            if (!accept_sends || (carrier && !carrier(m, direct))) return false;
            sent.emplace_back(m, direct);
            return true;
        },
        [this](bool) { return queued; },
        [this] {
            ++route_asks;
            return route_ok;
        },
        [this] { return now; }, nullptr, nullptr}};

    Harness() {
        engine.set_host_gate([] { return true; });
        engine.set_route(kSession, true, false, false);
    }

    std::string file_id(int n) const {
        std::string id = std::to_string(n);
        // Padding with 'a' keeps the id at 32 lowercase hex digits: 7 gives 31 a's and "7", 12
        // gives 30 a's and "12". `n` must not be negative, as a minus sign is no hex digit.
        return std::string(32 - id.size(), 'a') + id;
    }

    AddFilesPorts ports(std::vector<std::string> contents) {
        // Shared ownership lets the opener outlive this call, and copies of the ports read the
        // same contents.
        auto shared = std::make_shared<std::vector<std::string>>(std::move(contents));
        return {[](const std::wstring& path) { return path.ends_with(L"\\"); },
                [this, shared](const std::wstring& path, std::wstring& error) -> std::unique_ptr<FileState> {
                    // The one path that fails to open, with an error text for the engine to show.
                    if (path == L"C:\\bad") {
                        error = L"파일을 읽을 수 없습니다.";
                        return nullptr;
                    }
                    // The last character of the path is the index into the contents: C:\f3 opens
                    // the fourth. One digit is read, so a batch goes from f0 to f9.
                    const std::size_t index = static_cast<std::size_t>(path.back() - L'0');
                    auto file = std::make_unique<FileState>();
                    file->transfer_id = file_id(++next_id);
                    file->name = "file" + std::to_string(index) + ".bin";
                    file->size = (*shared)[index].size();
                    auto source = std::make_unique<MemorySource>((*shared)[index]);
                    // The raw pointer is taken before the move below empties `source`.
                    sources.push_back(source.get());
                    file->source = std::move(source);
                    file->digest = std::make_unique<TestDigest>();
                    file->session = engine.session();
                    file->epoch = engine.route_epoch();
                    return file;
                }};
    }

    void add(std::vector<std::string> contents) {
        std::vector<std::wstring> paths;
        for (std::size_t i = 0; i < contents.size(); ++i) paths.push_back(L"C:\\f" + std::to_wstring(i));
        engine.add_files(paths, true, ports(std::move(contents)));
    }

    void from_peer(Json message) {
        // Overwrites whatever session the message had; a test of a foreign session has to call
        // handle_message itself.
        message["session"] = Json(kSession);
        engine.handle_message(message, peer_direct);
    }

    std::vector<Json> kinds(std::string_view kind) const {
        std::vector<Json> out;
        for (const auto& [m, direct] : sent) {
            if (m.get("kind").string_or("") == kind) out.push_back(m);
        }
        return out;
    }
};

// What happened to the temporary files and saves the engine was given.
struct Disk {
    // Files opened on the same Disk append here one after another; nothing clears it between them.
    std::string written;
    bool sealed = false;
    bool discarded = false;
    bool fail_write = false;
    bool fail_seal = false;
    // Counts refused attempts too, since it is raised before `refuse` is looked at.
    int opened = 0;
    IncomingRefusal refusal = IncomingRefusal::temp_failed;
    bool refuse = false;
};

// Keeps its results in the Disk rather than in itself, so a test can read them after the engine
// has destroyed the file. The Disk must outlive it.
class MemoryIncoming final : public IncomingFile {
public:
    explicit MemoryIncoming(Disk& disk) : disk_(disk) {}
    bool write(std::string_view bytes) override {
        if (disk_.fail_write) return false;
        disk_.written += bytes;
        return true;
    }
    // The assignment is also the answer: with fail_seal set, `sealed` stays false and false is
    // returned.
    bool seal() override { return disk_.sealed = !disk_.fail_seal; }
    bool discard() override { return disk_.discarded = true; }
    std::wstring target_name() const override { return L"report (1).pdf"; }
    std::wstring folder() const override { return L"C:\\Downloads\\VLN Remote Support"; }

private:
    Disk& disk_;
};

// Works both ways: the test sets done, outcome, commit_ok and start_fails, while the save reports
// back through cancelled, committed, discarded, size and sha256.
struct SaveScript {
    bool done = false;
    bool cancelled = false;
    SaveJob::Outcome outcome{true, false, true, false, {}};
    bool commit_ok = true;
    bool committed = false;
    bool discarded = false;
    std::uint64_t size = 0;
    std::string sha256;
    bool start_fails = false;
};

class ScriptedSave final : public SaveJob {
public:
    explicit ScriptedSave(SaveScript& script) : script_(script) {}
    bool done() const override { return script_.done; }
    // Records the request without making done() true; the test decides when the save ends.
    void cancel() override { script_.cancelled = true; }
    bool cancelled() const override { return script_.cancelled; }
    Outcome finish() override { return script_.outcome; }
    bool commit() override { return script_.committed = script_.commit_ok; }
    bool discard() override { return script_.discarded = true; }

private:
    SaveScript& script_;
};

// Receiving into `disk`; saves follow `save` (none starts without one).
inline ReceivePorts memory_receive_ports(Disk& disk, SaveScript* save = nullptr) {
    // `disk` and `save` are captured by address and must outlive the ports and whatever they make.
    return ReceivePorts{
        [&disk](const std::string&, const std::string&, IncomingRefusal& why) -> std::unique_ptr<IncomingFile> {
            ++disk.opened;
            if (disk.refuse) {
                why = disk.refusal;
                return nullptr;
            }
            return std::make_unique<MemoryIncoming>(disk);
        },
        [] { return std::make_unique<TestDigest>(); },
        [save](std::unique_ptr<IncomingFile>, std::uint64_t size, const std::string& sha256) -> std::unique_ptr<SaveJob> {
            // A null job stands for a save that could not start; size and sha256 then keep their
            // old values.
            if (!save || save->start_fails) return nullptr;
            save->size = size;
            save->sha256 = sha256;
            return std::make_unique<ScriptedSave>(*save);
        }};
}

inline std::string bytes_of(std::size_t n) {
    std::string s(n, '\0');
    // The bytes run 7, 38, 69 and so on, cut to 8 bits. As 31 is odd, 256 neighbouring bytes all
    // differ, which exposes a chunk that is shifted or swapped by less than that.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + 7);
    return s;
}

inline std::string decoded(const std::vector<Json>& chunks) {
    std::string out;
    for (const Json& c : chunks) {
        const std::string text = c.get("data").string_or("");
        // The harness checks lengths through the schema; re-encoding proves the bytes.
        std::string bytes;
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Starts afresh for each chunk, because each one is encoded, and padded, by itself.
        std::uint32_t buffer = 0;
        int bits = 0;
        for (char ch : text) {
            if (ch == '=') break;
            buffer = (buffer << 6) | static_cast<std::uint32_t>(alphabet.find(ch));
            bits += 6;
            // A byte leaves as soon as 8 bits are there, and the rest wait. "TWE=" gives 12 bits
            // after "TW", so 'M' leaves and 4 bits stay; "E" makes 10, 'a' leaves and the last 2
            // are dropped at the '='.
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
            }
        }
        out += bytes;
    }
    return out;
}

}  // namespace qor::direct::files::engine_testing
