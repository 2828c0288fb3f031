// Whole-buffer writes on a descriptor: short writes continue, interrupted
// calls are retried.
#pragma once

#include <string_view>

#include "common/error.hpp"

namespace velmora::common {

// Stops at the first failing write; the failure is `code` with the system error text.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes, std::string_view code);

}  // namespace velmora::common
