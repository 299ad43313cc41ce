// The system's attachment execution service behind the save's interface.
// Inline, so that it is compiled only into the programs whose deployment
// names it (the deployment files) and the tests that ask for it.
#pragma once

#include <shobjidl.h>

#include "files/attachment_service_win.h"

namespace qor::direct::files {

class SystemAttachmentService final : public AttachmentService {
public:
    explicit SystemAttachmentService(IAttachmentExecute* service) : service_(service) {}
    ~SystemAttachmentService() override { service_->Release(); }
    SystemAttachmentService(const SystemAttachmentService&) = delete;
    SystemAttachmentService& operator=(const SystemAttachmentService&) = delete;

    HRESULT set_client_guid(const GUID& guid) override { return service_->SetClientGuid(guid); }
    HRESULT set_client_title(const wchar_t* title) override { return service_->SetClientTitle(title); }
    HRESULT set_local_path(const wchar_t* path) override { return service_->SetLocalPath(path); }
    HRESULT set_file_name(const wchar_t* name) override { return service_->SetFileName(name); }
    HRESULT set_source(const wchar_t* address) override { return service_->SetSource(address); }
    HRESULT check_policy() override { return service_->CheckPolicy(); }
    HRESULT save() override { return service_->Save(); }

private:
    IAttachmentExecute* service_;
};

// CoCreateInstance of CLSID_AttachmentServices.
inline HRESULT create_system_attachment_service(std::unique_ptr<AttachmentService>& out) {
    IAttachmentExecute* service = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_AttachmentServices, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IAttachmentExecute, reinterpret_cast<void**>(&service));
    if (FAILED(hr) || !service) return FAILED(hr) ? hr : E_NOINTERFACE;
    out = std::make_unique<SystemAttachmentService>(service);
    return S_OK;
}

}  // namespace qor::direct::files
