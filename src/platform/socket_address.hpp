// Numeric TCP socket addresses ("127.0.0.1:80", "[::1]:80") and listening sockets.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/unique_fd.hpp"

namespace velmora::platform {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  [[nodiscard]] int family() const { return storage.ss_family; }
  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// An IPv4 address and a port joined by ":", or an IPv6 address in brackets, ":" and a port.
// Host names are not resolved.
[[nodiscard]] std::optional<SocketAddress> parse_socket_address(std::string_view text);

// 127.0.0.0/8, or exactly ::1.
[[nodiscard]] bool is_loopback(const SocketAddress& address);

// "127.0.0.1:47822" or "[::1]:47822".
[[nodiscard]] std::string socket_address_text(const SocketAddress& address);

// A blocking TCP listener with address reuse on; the error is the system error text.
[[nodiscard]] common::Result<common::UniqueFd> bind_tcp_listener(const SocketAddress& address, int backlog);

[[nodiscard]] common::Result<void> set_nonblocking(int fd, bool nonblocking);

// The address a socket is bound to (getsockname) or connected to (getpeername).
[[nodiscard]] common::Result<SocketAddress> local_socket_address(int fd);
[[nodiscard]] common::Result<SocketAddress> peer_socket_address(int fd);

// A blocking TCP connection to `address`, for clients of our own endpoints.
[[nodiscard]] common::Result<common::UniqueFd> connect_tcp(const SocketAddress& address);

// Socket read and write timeouts; failures are the caller's to ignore or report.
common::Result<void> set_socket_timeouts(int fd, int read_timeout_ms, int write_timeout_ms);

// Writes all of `bytes` (MSG_NOSIGNAL, retrying on EINTR); the error is the system error text.
[[nodiscard]] common::Result<void> send_all(int fd, std::string_view bytes);

}  // namespace velmora::platform
