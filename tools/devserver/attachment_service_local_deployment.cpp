// The development build saves received files through the system's attachment
// service where there is one. Where the system has none (Wine), a
// pass-through takes its place: every call succeeds and Save leaves the file
// as it is, so a file received on this machine lands in Downloads. The
// shipped program never carries it.
#include "files/attachment_service_system_win.h"

namespace qor::direct::files {
namespace {

class PassThroughAttachmentService final : public AttachmentService {
public:
    HRESULT set_client_guid(const GUID&) override { return S_OK; }
    HRESULT set_client_title(const wchar_t*) override { return S_OK; }
    HRESULT set_local_path(const wchar_t*) override { return S_OK; }
    HRESULT set_file_name(const wchar_t*) override { return S_OK; }
    HRESULT set_source(const wchar_t*) override { return S_OK; }
    HRESULT check_policy() override { return S_OK; }
    HRESULT save() override { return S_OK; }
};

}  // namespace

HRESULT create_deployed_attachment_service(std::unique_ptr<AttachmentService>& out) {
    const HRESULT hr = create_system_attachment_service(out);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
    out = std::make_unique<PassThroughAttachmentService>();
    return S_OK;
}

}  // namespace qor::direct::files
