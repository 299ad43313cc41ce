// The two self-tests built into the shipped launcher: they check the parsers
// and name rules the elevated run and the run clean-up rely on, inside the
// very program that uses them. 0 when every check held, 13 otherwise.
#pragma once

#include <cstdint>

std::uint32_t launcher_reboot_self_test();
std::uint32_t diagnostics_name_self_test();
