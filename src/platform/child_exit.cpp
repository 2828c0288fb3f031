// Linux: a pidfd becomes readable when its process exits (kernel 5.3 and later).
#include "platform/child_exit.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/unique_fd.hpp"

namespace velmora::platform {

void wait_for_child_exit(pid_t pid, std::chrono::milliseconds limit) {
  // A pidfd is always close-on-exec.
  const common::UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!exited) {
    // Without pidfd_open there is nothing to wait on: the whole bound, as a sleep.
    std::this_thread::sleep_for(limit);
    return;
  }
  struct pollfd ready {
    exited.get(), POLLIN, 0
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (::poll(&ready, 1, static_cast<int>(left.count())) >= 0 || errno != EINTR) return;
  }
}

}  // namespace velmora::platform
