// Whether a shell still runs child processes (asked before closing its terminal).
#pragma once

#include <sys/types.h>

namespace velmora::platform {

// Runs "/usr/bin/pgrep -P <pid>" (pgrep on PATH when that file is missing).
// True only when pgrep exits 0 and prints something; a pgrep that cannot run,
// fails or prints nothing gives false.
[[nodiscard]] bool has_child_processes(pid_t pid);

}  // namespace velmora::platform
