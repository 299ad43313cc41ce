// The three checks of the generic window self-test that need no window: the
// main window's DPI fit on two common work areas, the support binding's
// rules, and the operator list's rules. Each works on its own locals only.
#pragma once

bool window_scale_self_check();
bool session_binding_self_check();
bool operator_list_self_check();
