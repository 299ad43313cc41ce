#include "host/host_app.h"

// Without file transfer the server never offers file control, so no cancel
// request is admitted; one that arrives anyway is dropped.
void HostApp::handle_file_cancel_request(const qor::Json&, bool) {}
