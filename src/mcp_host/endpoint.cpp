// The MCP listener on loopback TCP and its accept thread.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/log.hpp"
#include "mcp_host/mcp_host.hpp"
#include "platform/peer_uid.hpp"

namespace velmora::mcp_host {
namespace {

constexpr int kBacklog = 128;
constexpr int kAcceptPollMs = 20;

auto log() { return common::logger("velmora::mcp_host"); }

// Another user's process may reach the loopback port; only our own user and root
// may drive our terminals.
bool peer_may_connect(int fd) {
  const auto owner = platform::tcp_peer_uid(fd);
  if (!owner) {
    log()->warn("MCP connection refused: the owner of the connecting process is unknown");
    return false;
  }
  if (platform::is_own_user_or_root(*owner)) return true;
  log()->warn("MCP connection refused: it comes from another user (uid {})", *owner);
  return false;
}

// Errors after which the next accept can still succeed.
bool is_transient_accept_error(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO;
}

void start_connection_thread(const SharedState& state, int fd, McpConnectionTimeouts timeouts) {
  try {
    std::thread([state, fd, timeouts] {
      common::UniqueFd socket(fd);
      if (!peer_may_connect(socket.get())) return;
      serve_mcp_connection(state, std::move(socket), timeouts);
    }).detach();
  } catch (const std::system_error& error) {
    ::close(fd);
    log()->warn("MCP connection dropped: could not start its thread: {}", error.what());
  }
}

void accept_loop(common::UniqueFd listener, std::shared_ptr<std::atomic<bool>> stop, SharedState state,
                 McpConnectionTimeouts timeouts) {
  while (!stop->load()) {
    pollfd ready{listener.get(), POLLIN, 0};
    // Waiting in poll wakes at once for a new connection and still sees the stop
    // flag within one interval.
    if (::poll(&ready, 1, kAcceptPollMs) <= 0) continue;
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (is_transient_accept_error(errno)) continue;
      log()->warn("MCP accept failed: {}", common::last_system_error_text());
      break;
    }
    // accept4 without SOCK_NONBLOCK already gives a blocking socket.
    start_connection_thread(state, fd, timeouts);
  }
}

}  // namespace

McpEndpoint::McpEndpoint(McpEndpoint&& other) noexcept
    : status(std::exchange(other.status, EndpointStatus::kStopped)),
      local_address(other.local_address),
      stop(std::move(other.stop)),
      accept_thread(std::move(other.accept_thread)) {}

McpEndpoint& McpEndpoint::operator=(McpEndpoint&& other) noexcept {
  if (this != &other) {
    stop_mcp_endpoint(*this);
    status = std::exchange(other.status, EndpointStatus::kStopped);
    local_address = other.local_address;
    stop = std::move(other.stop);
    accept_thread = std::move(other.accept_thread);
  }
  return *this;
}

McpEndpoint::~McpEndpoint() { stop_mcp_endpoint(*this); }

std::expected<McpEndpoint, std::string> start_mcp_endpoint(SharedState state, std::string_view address,
                                                           McpConnectionTimeouts timeouts) {
  const auto parsed = platform::parse_socket_address(address);
  if (!parsed) return std::unexpected(fmt::format("invalid MCP address {}", address));
  if (!platform::is_loopback(*parsed)) {
    return std::unexpected(std::string("refusing to bind MCP outside the loopback interface. Remote control stays off."));
  }
  auto listener = platform::bind_tcp_listener(*parsed, kBacklog);
  if (!listener) return std::unexpected(fmt::format("could not bind MCP on {}: {}", address, listener.error()));
  if (auto nonblocking = platform::set_nonblocking(listener->get(), true); !nonblocking) {
    return std::unexpected(nonblocking.error());
  }
  auto local = platform::local_socket_address(listener->get());
  if (!local) return std::unexpected(local.error());

  McpEndpoint endpoint;
  endpoint.local_address = *local;
  endpoint.stop = std::make_shared<std::atomic<bool>>(false);
  try {
    endpoint.accept_thread = std::thread(accept_loop, std::move(*listener), endpoint.stop, std::move(state), timeouts);
  } catch (const std::system_error& error) {
    return std::unexpected(fmt::format("could not start the MCP accept thread: {}", error.what()));
  }
  endpoint.status = local->family() == AF_INET6 ? EndpointStatus::kIpv6 : EndpointStatus::kIpv4;
  return endpoint;
}

void stop_mcp_endpoint(McpEndpoint& endpoint) {
  if (!endpoint.running()) return;
  endpoint.stop->store(true);
  if (endpoint.accept_thread.joinable()) endpoint.accept_thread.join();
  endpoint.status = EndpointStatus::kStopped;
}

}  // namespace velmora::mcp_host
