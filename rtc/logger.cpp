/*
 * Holds one log level in an atomic that threads may share.
 */
#include <atomic>

#include "rtc/configuration.h"

namespace rtc {
namespace {
std::atomic<LogLevel> level{LogLevel::None};
}

void InitLogger(LogLevel new_level) { level = new_level; }
LogLevel logLevel() { return level; }

}  // namespace rtc
