// Parse and write throughput of qor::Json against nlohmann-json on messages
// shaped like the host's traffic. Usage: json_bench [seconds per measurement]
#include "foundation/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using qor::Json;

std::mt19937_64 rng(42);

std::string random_hex(std::size_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += kHex[rng() % 16];
    return out;
}

std::string random_base64(std::size_t raw_bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((raw_bytes + 2) / 3 * 4);
    for (std::size_t i = 0; i < raw_bytes; i += 3) {
        const std::uint64_t bits = rng();
        for (int k = 0; k < 4; ++k) out += kAlphabet[(bits >> (6 * k)) & 63];
    }
    return out;
}

std::string registration_message() {
    return Json{
        {"type", "host.register"},
        {"deviceId", random_hex(32)},
        {"deviceSecret", random_hex(64)},
        {"hostName", "DESKTOP-7Q2K9LM"},
        {"userName", "홍길동"},
        {"version", "2.3.9"},
        {"os", "Windows 10 Pro 22H2 (19045.4529)"},
        {"locale", "ko-KR"},
        {"elevated", false},
        {"portable", false},
        {"screenWidth", 1920},
        {"screenHeight", 1080},
        {"capabilities", Json(Json::Elements{Json("perf208"), Json("clarity210"), Json("udp"), Json("direct")})},
    }
        .dump();
}

std::string operator_list_message() {
    Json::Elements operators;
    for (int i = 0; i < 100; ++i) {
        operators.push_back(Json{
            {"id", random_hex(32)},
            {"name", "상담원 " + std::to_string(i + 1)},
            {"team", "원격지원팀"},
            {"grade", static_cast<int>(rng() % 5) + 1},
            {"rating", 3.5 + static_cast<double>(rng() % 15) / 10},
            {"online", i % 3 != 0},
            {"lastSeen", 1718000000000LL + i * 1375},
            {"sessions", static_cast<int>(rng() % 4000)},
        });
    }
    return Json{{"type", "operator.list"}, {"operators", Json(std::move(operators))}, {"total", 100}}.dump();
}

std::string screen_frame_message() {
    return Json{
        {"type", "relay"},
        {"channel", "screen"},
        {"sessionId", random_hex(32)},
        {"payload",
         Json{
             {"kind", "screen.frame"},
             {"captureToken", random_hex(32)},
             {"seq", 18234},
             {"monitor", 0},
             {"width", 1920},
             {"height", 1080},
             {"format", "jpeg"},
             {"keyframe", true},
             {"data", random_base64(384000)},  // 500 KiB of Base64
         }},
    }
        .dump();
}

std::string file_chunk_message(int index) {
    return Json{
        {"type", "relay"},
        {"channel", "file"},
        {"sessionId", random_hex(32)},
        {"payload",
         Json{
             {"kind", "file.chunk"},
             {"transferId", random_hex(32)},
             {"index", index},
             {"offset", static_cast<long long>(index) * 49152},
             {"size", 49152},
             {"last", false},
             {"data", random_base64(49152)},
         }},
    }
        .dump();
}

struct Corpus {
    const char* name;
    std::vector<std::string> texts;
    std::size_t bytes() const {
        std::size_t total = 0;
        for (const auto& t : texts) total += t.size();
        return total;
    }
};

// Best of three runs of at least `seconds` each, in MB/s of `bytes` per round.
double measure(const std::function<std::size_t()>& round, std::size_t bytes, double seconds) {
    using clock = std::chrono::steady_clock;
    double best = 0;
    volatile std::size_t sink = 0;
    for (int trial = 0; trial < 3; ++trial) {
        std::size_t rounds = 0;
        const auto start = clock::now();
        double elapsed = 0;
        do {
            sink = sink + round();
            ++rounds;
            elapsed = std::chrono::duration<double>(clock::now() - start).count();
        } while (elapsed < seconds);
        best = std::max(best, static_cast<double>(bytes) * static_cast<double>(rounds) / elapsed / 1e6);
    }
    return best;
}

struct Figures {
    double qor_parse, nlohmann_parse, qor_write, nlohmann_write;
};

Figures run(const Corpus& corpus, double seconds) {
    std::vector<Json> qor_values;
    std::vector<nlohmann::json> nlohmann_values;
    for (const auto& t : corpus.texts) {
        qor_values.push_back(Json::parse(t));
        nlohmann_values.push_back(nlohmann::json::parse(t));
    }
    std::size_t qor_written = 0, nlohmann_written = 0;
    for (const auto& v : qor_values) qor_written += v.dump().size();
    for (const auto& v : nlohmann_values) nlohmann_written += v.dump().size();

    Figures f{};
    f.qor_parse = measure(
        [&] {
            std::size_t n = 0;
            for (const auto& t : corpus.texts) n += Json::parse(t).is_object();
            return n;
        },
        corpus.bytes(), seconds);
    f.nlohmann_parse = measure(
        [&] {
            std::size_t n = 0;
            for (const auto& t : corpus.texts) n += nlohmann::json::parse(t).is_object();
            return n;
        },
        corpus.bytes(), seconds);
    f.qor_write = measure(
        [&] {
            std::size_t n = 0;
            for (const auto& v : qor_values) n += v.dump().size();
            return n;
        },
        qor_written, seconds);
    f.nlohmann_write = measure(
        [&] {
            std::size_t n = 0;
            for (const auto& v : nlohmann_values) n += v.dump().size();
            return n;
        },
        nlohmann_written, seconds);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;

    std::vector<Corpus> corpora;
    corpora.push_back({"registration", {registration_message()}});
    corpora.push_back({"operator list (100)", {operator_list_message()}});
    corpora.push_back({"screen frame (500 KiB)", {screen_frame_message()}});
    Corpus chunks{"file chunks (8 x 48 KiB)", {}};
    for (int i = 0; i < 8; ++i) chunks.texts.push_back(file_chunk_message(i));
    corpora.push_back(chunks);
    Corpus all{"whole corpus", {}};
    for (const auto& c : corpora) all.texts.insert(all.texts.end(), c.texts.begin(), c.texts.end());
    corpora.push_back(all);

    std::printf("%-26s %9s | %10s %10s %6s | %10s %10s %6s\n", "corpus", "bytes", "qor parse", "nl parse",
                "ratio", "qor write", "nl write", "ratio");
    for (const auto& c : corpora) {
        const Figures f = run(c, seconds);
        std::printf("%-26s %9zu | %10.1f %10.1f %6.2f | %10.1f %10.1f %6.2f\n", c.name, c.bytes(), f.qor_parse,
                    f.nlohmann_parse, f.qor_parse / f.nlohmann_parse, f.qor_write, f.nlohmann_write,
                    f.qor_write / f.nlohmann_write);
    }
    std::printf("(MB/s; ratio = qor / nlohmann)\n");
    return 0;
}
