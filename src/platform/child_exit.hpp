// Waiting, with a bound, for a child process to exit without collecting it,
// and collecting children nobody waits for once they exit.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace velmora::platform {

// Returns once the child `pid` has exited (it stays uncollected, a zombie) or
// `limit` has passed. The caller must make sure nobody collects the child
// meanwhile, or the pid could name another process.
void wait_for_child_exit(pid_t pid, std::chrono::milliseconds limit);

// Collects the child `pid` once it exits, however long it runs, without
// waiting for it here; the caller must never collect it itself. One thread,
// started with the first such child, collects them all; at the process's end
// it is stopped and joined, and children still running are left to the system.
void collect_when_exited(pid_t pid);

}  // namespace velmora::platform
