// The shipped program saves received files through the system's attachment
// service.
#include "files/attachment_service_system_win.h"

namespace qor::direct::files {

HRESULT create_deployed_attachment_service(std::unique_ptr<AttachmentService>& out) {
    return create_system_attachment_service(out);
}

}  // namespace qor::direct::files
