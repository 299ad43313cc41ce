// Test-only: the events through which the launcher tests' host stand-in
// tells the test process that started it how far it has read the update
// observation pipe. The test creates them; the stand-in only sets them.
#pragma once

#include <cstdint>
#include <string>

// Stage 0: the stand-in has opened the pipe; stage N > 0: it has read N whole
// status records.
inline std::wstring stand_in_read_event_name(std::uint32_t test_process_id, std::uint32_t stage) {
    return L"Local\\vln-stand-in-read-" + std::to_wstring(test_process_id) + L"-" + std::to_wstring(stage);
}
