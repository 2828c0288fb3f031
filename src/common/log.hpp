// Leveled logging to standard error; one named logger per module path.
#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace velmora::common {

// Installs the standard-error logger. The filter comes from SPDLOG_LEVEL
// (default "info"); a second call does nothing.
void init_logging();

// The logger for a module path such as "velmora::server"; created on first use.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger(const std::string& target);

}  // namespace velmora::common
