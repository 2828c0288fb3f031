// Numeric socket address parsing and the listening-socket set-up shared by the endpoints.
#include "platform/socket_address.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "common/error.hpp"

namespace velmora::platform {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Splits milliseconds into whole seconds and microseconds: 2500 gives tv_sec 2, tv_usec 500000. A
// value of 0 gives an all-zero timeval, which SO_RCVTIMEO and SO_SNDTIMEO take as no timeout.
timeval to_timeval(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

// Callers show only the message; the code marks a failed socket call.
std::unexpected<common::AppError> socket_failure() {
  return common::fail_from_errno(common::codes::kNetworkUnavailable);
}

}  // namespace

// Converts from network byte order; any other family, such as an unset address with family 0,
// reads as port 0.
std::uint16_t SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

// For "[::1]:80" the host is the text between the brackets, "::1", and the port is the text after
// "]:".
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress address;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // A "]" that is last, or is followed by anything but ":", is refused before substr is called.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    const std::string host(text.substr(1, close - 1));
    const auto port = parse_port(text.substr(close + 2));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (!port || inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port);
    // length records which structure storage holds; bind and connect pass it along with raw().
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  // The last colon splits host from port, so an unbracketed "::1:80" gives host "::1" and port 80,
  // and inet_pton for AF_INET then refuses the host.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, colon));
  const auto port = parse_port(text.substr(colon + 1));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  // inet_pton takes exactly four decimal parts and refuses leading zeros.
  if (!port || inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(*port);
  address.length = sizeof(sockaddr_in);
  return address;
}

bool is_loopback(const SocketAddress& address) {
  if (address.family() == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    // The first octet sits in bits 24 to 31 once in host order, so any 127.x.y.z matches.
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address.family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    return std::memcmp(&v6->sin6_addr, &in6addr_loopback, sizeof(in6_addr)) == 0;
  }
  return false;
}

std::string socket_address_text(const SocketAddress& address) {
  // INET6_ADDRSTRLEN is large enough for the text of either family; an unknown family gives empty
  // text.
  char host[INET6_ADDRSTRLEN] = {};
  if (address.family() == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(address.port());
  }
  if (address.family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(address.port());
  }
  return "";
}

common::Result<common::UniqueFd> bind_tcp_listener(const SocketAddress& address, int backlog) {
  common::UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return socket_failure();
  const int on = 1;
  // Set before bind, so a port still in TIME_WAIT from an earlier listener can be bound again at
  // once.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return socket_failure();
  }
  if (::bind(fd.get(), address.raw(), address.length) != 0) return socket_failure();
  if (::listen(fd.get(), backlog) != 0) return socket_failure();
  return fd;
}

common::Result<void> set_nonblocking(int fd, bool nonblocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return socket_failure();
  // Other status flags are kept; F_SETFL is skipped when O_NONBLOCK already has the wanted state.
  const int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return socket_failure();
  return {};
}

common::Result<SocketAddress> local_socket_address(int fd) {
  SocketAddress address;
  // length goes in as the buffer size, and getsockname lowers it to the size of the address it
  // wrote.
  address.length = sizeof address.storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
    return socket_failure();
  }
  return address;
}

common::Result<SocketAddress> peer_socket_address(int fd) {
  SocketAddress address;
  address.length = sizeof address.storage;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
    return socket_failure();
  }
  return address;
}

common::Result<common::UniqueFd> connect_tcp(const SocketAddress& address) {
  common::UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return socket_failure();
  if (::connect(fd.get(), address.raw(), address.length) != 0) return socket_failure();
  return fd;
}

common::Result<void> set_socket_timeouts(int fd, int read_timeout_ms, int write_timeout_ms) {
  const timeval read_tv = to_timeval(read_timeout_ms);
  const timeval write_tv = to_timeval(write_timeout_ms);
  // Once these are set, a blocking receive or send that waits past them fails with EAGAIN or
  // EWOULDBLOCK. send_all reports that as a failure.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_tv, sizeof read_tv) != 0) return socket_failure();
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_tv, sizeof write_tv) != 0) return socket_failure();
  return {};
}

common::Result<void> send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE. A
    // partial send trims what went out, and the loop sends the rest.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return socket_failure();
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

}  // namespace velmora::platform
