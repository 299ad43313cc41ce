// The transfer engine's own bound when nothing but the engine limits it:
// one 64 MiB file sent with the flow window, every chunk acknowledged at once,
// pumps back to back (no 20 ms timer). Prints the engine's bytes per second,
// the bytes one pump lets out with the 64 KiB window, and the figure lines
// scripts/bench reads against the pump's two ceilings at one pump per 20 ms.
#include <chrono>
#include <cstdio>
#include <string>

#include "files/transfer_engine_testing.h"

using namespace qor::direct::files;
using namespace qor::direct::files::engine_testing;

int main() {
    constexpr std::size_t kBytes = 64u << 20;
    constexpr double kPumpsPerSecond = 50;  // timer 34 every 20 ms
    Harness h;
    h.add({bytes_of(kBytes)});
    const std::string id = h.kinds("file.offer").at(0).get("id").string_or("");
    h.sent.clear();
    h.from_peer(Json{{"kind", "file.accept"}, {"id", id}, {"flowVersion", 1}, {"windowBytes", 65536}});

    std::uint64_t pumps = 0;
    std::uint64_t sent_bytes = 0;
    bool finished = false;
    const auto start = std::chrono::steady_clock::now();
    while (!finished && pumps < 100000) {
        h.engine.pump();
        ++pumps;
        for (const auto& [m, direct] : h.sent) {
            if (m.get("kind").string_or("") == "file.finish") finished = true;
        }
        if (const FileState* file = h.engine.outgoing()) sent_bytes = file->offset;
        h.sent.clear();
        h.from_peer(Json{{"kind", "file.ack"}, {"id", id}, {"offset", static_cast<double>(sent_bytes)}});
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!finished || sent_bytes != kBytes) {
        std::printf("transfer_pump_bench: the file did not finish (%llu of %zu bytes after %llu pumps)\n",
                    static_cast<unsigned long long>(sent_bytes), kBytes, static_cast<unsigned long long>(pumps));
        return 1;
    }
    const double engine_bps = kBytes / seconds;
    const double per_pump = static_cast<double>(kBytes) / static_cast<double>(pumps);
    std::printf("%zu bytes in %llu pumps, %.3f s: %.0f B/s back to back, %.0f B per pump, %.1f us per pump\n", kBytes,
                static_cast<unsigned long long>(pumps), seconds, engine_bps, per_pump, seconds / pumps * 1e6);
    const double ceiling = TransferEngine::pump_max_chunks * 16384.0 * kPumpsPerSecond;
    std::printf("figure\tfile engine, back-to-back pumps with acknowledgements at once (native)\t%.0f\tB/s\t"
                "the engine ceiling, 16 x 16 KiB per 20 ms pump\t%.0f\t\n",
                engine_bps, ceiling);
    std::printf("figure\tfile engine, bytes per pump with the 64 KiB window\t%.0f\tB\t16 chunks of 16 KiB\t%d\t\n", per_pump,
                TransferEngine::pump_max_chunks * 16384);
    std::printf("figure\tfile engine at one pump per 20 ms with the 64 KiB window\t%.0f\tB/s\t"
                "the engine ceiling, 16 x 16 KiB per 20 ms pump\t%.0f\t\n",
                per_pump * kPumpsPerSecond, ceiling);
    return 0;
}
