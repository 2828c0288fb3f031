// Whole-buffer writes on a descriptor: short writes continue, interrupted
// calls are retried.
#pragma once

#include <string_view>

namespace velmora::common {

// False on the first failing write; errno then says why.
[[nodiscard]] bool write_all(int fd, std::string_view bytes);

}  // namespace velmora::common
