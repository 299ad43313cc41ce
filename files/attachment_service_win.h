// The Windows attachment execution service as the save of a received file
// uses it: policy check and Save, which let Windows scan the file and mark
// its zone. The shipped program reaches the system's service; the seam lets
// other programs give their own.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "files/pre_save_check_win.h"

namespace qor::direct::files {

// INET_E_SECURITY_PROBLEM: the attachment policy refused the file.
inline constexpr HRESULT attachment_blocked_hr = static_cast<HRESULT>(0x800C000EL);

// The calls of IAttachmentExecute the save makes, and nothing else (no
// Execute, Prompt or SaveWithUI).
class AttachmentService {
public:
    virtual ~AttachmentService() = default;
    virtual HRESULT set_client_guid(const GUID& guid) = 0;
    virtual HRESULT set_client_title(const wchar_t* title) = 0;
    virtual HRESULT set_local_path(const wchar_t* path) = 0;
    virtual HRESULT set_file_name(const wchar_t* name) = 0;
    virtual HRESULT set_source(const wchar_t* address) = 0;
    virtual HRESULT check_policy() = 0;
    virtual HRESULT save() = 0;
};

// Makes one service object on the calling (single-threaded COM) thread.
using AttachmentServiceFactory = std::function<HRESULT(std::unique_ptr<AttachmentService>& out)>;

// The service of this program's deployment: the system's in the shipped
// program (a *_deployment.cpp file defines it).
HRESULT create_deployed_attachment_service(std::unique_ptr<AttachmentService>& out);

struct AttachmentStatus {
    bool com_attempted = false;
    bool policy_called = false;
    bool policy_returned = false;
    HRESULT com_hr = E_UNEXPECTED;
    HRESULT policy_hr = E_UNEXPECTED;
    HRESULT save_hr = E_UNEXPECTED;
};

// The attachment step reached: 0 creating the object .. 5 policy and Save,
// 6 applying an official source.
enum : std::uint32_t {
    attachment_stage_create = 0,
    attachment_stage_client_guid = 1,
    attachment_stage_client_title = 2,
    attachment_stage_local_path = 3,
    attachment_stage_file_name = 4,
    attachment_stage_save = 5,
    attachment_stage_source = 6,
};

// "0x" and 8 upper-case hex digits.
std::wstring hresult_hex(std::uint32_t value);

// The detail line of a blocked save: the step, its result, the policy's
// verdict and the COM apartment's result.
std::wstring attachment_result_text(std::uint32_t stage, HRESULT attachment_hr, const AttachmentStatus& status);

// The save in its fixed call order; true when Save succeeded. `stage` and
// `attachment_hr` say where it ended. The policy's verdict is recorded
// only: Save applies the policy itself. A pre-save check with a match that
// is still current and a file still without a zone stream gives the file its
// official source; the check's handle is closed before Save, which must be
// able to open and mark the file.
bool save_with_attachment_service(const AttachmentServiceFactory& factory, const std::wstring& temporary_path,
                                  const std::wstring& target_name, HRESULT& attachment_hr, std::uint32_t& stage,
                                  AttachmentStatus& status, PreSaveCheck* check, const std::atomic<bool>& cancelled,
                                  const std::function<std::uint64_t()>& unix_now);

}  // namespace qor::direct::files
