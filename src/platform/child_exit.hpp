// Waiting, with a bound, for a child process to exit without collecting it.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace velmora::platform {

// Returns once the child `pid` has exited (it stays uncollected, a zombie) or
// `limit` has passed. The caller must make sure nobody collects the child
// meanwhile, or the pid could name another process.
void wait_for_child_exit(pid_t pid, std::chrono::milliseconds limit);

}  // namespace velmora::platform
