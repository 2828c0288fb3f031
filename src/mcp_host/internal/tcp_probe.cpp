// Non-blocking connect, a poll bounded by the deadline, then back to blocking.
#include "mcp_host/internal/tcp_probe.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/error.hpp"

namespace velmora::mcp_host::internal {
namespace {

// Wraps an errno value as a NETWORK_UNAVAILABLE failure, so refusals, timeouts and poll errors all
// reach the caller in the same form.
std::unexpected<common::AppError> connect_failure(int error_number) {
  return std::unexpected(common::from_errno(common::codes::kNetworkUnavailable, error_number));
}

}  // namespace

common::Result<common::UniqueFd> connect_within(const platform::SocketAddress& address,
                                                std::chrono::milliseconds timeout) {
  // Non-blocking, so connect returns at once with EINPROGRESS instead of waiting out the kernel's
  // own connect timeout.
  common::UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return connect_failure(errno);
  if (::connect(fd.get(), address.raw(), address.length) != 0) {
    if (errno != EINPROGRESS) return connect_failure(errno);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Rounded up, so a remainder under one millisecond still polls once; recomputed each pass,
      // so a retry after EINTR keeps the original deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return connect_failure(ETIMEDOUT);
      pollfd ready{fd.get(), POLLOUT, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      // A ready descriptor means the attempt finished, not that it succeeded; SO_ERROR below tells
      // which.
      if (polled > 0) break;
      if (polled < 0 && errno != EINTR) return connect_failure(errno);
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return connect_failure(errno);
    if (error != 0) return connect_failure(error);
  }
  // Callers get a blocking socket.
  VELMORA_TRY(platform::set_nonblocking(fd.get(), false));
  return fd;
}

}  // namespace velmora::mcp_host::internal
