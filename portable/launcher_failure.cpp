#include "portable/launcher_failure.h"

#include <utility>

void throw_failure(std::wstring message, std::uint32_t code) {
    throw Failure{code == 0 ? 13u : code, std::move(message)};
}
