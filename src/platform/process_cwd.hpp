// The working directory a process really has, as the kernel keeps it (not what
// the process printed about itself).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace velmora::platform {

// The absolute directory of process `pid`; nothing when the process is gone, its
// directory was removed, or it may not be looked at.
[[nodiscard]] std::optional<std::string> process_working_directory(pid_t pid);

}  // namespace velmora::platform
