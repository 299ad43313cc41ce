#include "portable/cleanup_by_run_id_win.h"

#include <windows.h>

#include "portable/launcher_command_line.h"
#include "portable/launcher_failure.h"
#include "portable/run_artefacts_win.h"
#include "portable/run_cleanup_win.h"

std::uint32_t cleanup_by_run_id(const std::wstring& run_id, LauncherFacts& facts) {
    if (!facts.elevated_admin() || !is_run_token(run_id)) {
        throw_failure(L"정리하려면 정확한 실행 식별자와 Windows 관리자 승인이 필요합니다.", 5);
    }
    const std::filesystem::path run_folder = program_files_folder() / portable_base_folder_name / run_id;
    const bool cleaned = cleanup_run(run_folder, run_id, facts);
    const wchar_t* text =
        !cleaned ? L"고객이 승인한 재부팅 후 복귀 예약이 아직 유효하여 해당 임시 파일과 서비스를 보존했습니다. 호스트에서 "
                   L"예약을 취소하거나 예약이 만료된 뒤 다시 정리해 주세요."
        : cleanup_target_exists(run_folder / L"reboot-diagnostics.bin")
            ? L"지원용 임시 보조서비스와 파일을 정리했습니다. 실패 원인 확인을 위한 작은 진단 기록과 원래 실행 증명만 "
              L"보존했습니다. 고객 설정과 Windows 보안 정책은 변경하지 않았습니다."
            : L"지정한 실행의 임시 보조서비스와 파일을 정리했습니다. 고객 설정과 Windows 보안 정책은 변경하지 "
              L"않았습니다.";
    facts.message_box(text, MB_ICONINFORMATION);
    return 0;
}
