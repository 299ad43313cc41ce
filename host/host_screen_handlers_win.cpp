#include "host/host_app.h"

// The end-support decision and the support-tools request come from the
// control dispatcher, which this build does not run yet: nothing posts these
// kinds, and an event that arrives anyway is dropped.
void HostApp::apply_support_end_decision(const qor::Json&, const SessionStamp&) {}
void HostApp::handle_support_tools230(const qor::Json&, const SessionStamp&) {}
