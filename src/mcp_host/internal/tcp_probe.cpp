// Non-blocking connect, a poll bounded by the deadline, then back to blocking.
#include "mcp_host/internal/tcp_probe.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/error.hpp"

namespace velmora::mcp_host::internal {

std::expected<common::UniqueFd, std::string> connect_within(const platform::SocketAddress& address,
                                                            std::chrono::milliseconds timeout) {
  common::UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(common::last_system_error_text());
  if (::connect(fd.get(), address.raw(), address.length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(common::last_system_error_text());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(common::system_error_text(ETIMEDOUT));
      pollfd ready{fd.get(), POLLOUT, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled > 0) break;
      if (polled < 0 && errno != EINTR) return std::unexpected(common::last_system_error_text());
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return std::unexpected(common::last_system_error_text());
    }
    if (error != 0) return std::unexpected(common::system_error_text(error));
  }
  if (auto blocking = platform::set_nonblocking(fd.get(), false); !blocking) {
    return std::unexpected(blocking.error().message);
  }
  return fd;
}

}  // namespace velmora::mcp_host::internal
