// The other process of the update engine's cross-process tests, built as
// vlnhost64.exe in a test folder (never shipped): the updated program that
// cleans up its completed staging folder, and a probe child with a chosen
// exit code. Uses the test programs' recorded security (Wine keeps no
// descriptors on files).
//   vlnhost64.exe cleanup STAGING_FOLDER VERSION   exit 0, or the refusal's code
//   vlnhost64.exe sweep VERSION                    exit with the number of removed folders
//   vlnhost64.exe --vln-update220-probe PID NONCE  exit with the number in
//                                                  probe-exit.txt beside the program (0 without)
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "update/update_failure.h"
#include "update/update_process_win.h"
#include "update/update_roles.h"
#include "update/update_staging_win.h"
#include "update/update_text.h"

int wmain(int argc, wchar_t** argv) {
    using namespace vlupdate;
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    try {
        if (mode == L"cleanup" && argc == 4) {
            core220::cleanup_staging_folder(argv[2], "host", core220::to_utf8(argv[3]),
                                            [](const std::wstring&) { return true; });
            return 0;
        }
        if (mode == L"sweep" && argc == 3) {
            return static_cast<int>(core220::sweep_state_folder("host", core220::to_utf8(argv[2]),
                                                                [](const std::wstring&) { return true; }));
        }
        if (mode == L"--vln-update220-probe" && argc == 4) {
            const std::wstring beside = std::wstring(core220::parent_of(core220::own_program_path())) + L"\\probe-exit.txt";
            int code = 0;
            std::ifstream(std::filesystem::path(beside)) >> code;
            return code;
        }
    } catch (const native220::Failure& failure) {
        std::fprintf(stderr, "fixture: failure %d\n", failure.code());
        return failure.code();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fixture: %s\n", error.what());
        return 13;
    }
    std::fprintf(stderr, "fixture: bad command line\n");
    return 87;
}
