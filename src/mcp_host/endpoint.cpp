// The MCP listener on loopback TCP and its accept thread.
#include <sys/socket.h>

#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/log.hpp"
#include "mcp_host/internal/line_reader.hpp"
#include "mcp_host/mcp_host.hpp"
#include "platform/listener.hpp"
#include "platform/peer_uid.hpp"

namespace velmora::mcp_host {
namespace {

constexpr int kBacklog = 128;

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

void accept_loop(common::UniqueFd listener, std::shared_ptr<platform::StopSignal> stop,
                 std::shared_ptr<platform::ConnectionThreads> connections, SharedState state,
                 McpConnectionTimeouts timeouts, std::shared_ptr<internal::LineBudget> budget) {
  const auto failure = platform::accept_connections(
      listener.get(), *stop, *connections,
      [state = std::move(state), timeouts, budget = std::move(budget)](common::UniqueFd connection) {
        if (!peer_may_connect(connection.get())) return;
        serve_mcp_connection(state, std::move(connection), timeouts, budget);
      },
      [](const std::string& reason) { log()->warn("MCP connection dropped: could not start its thread: {}", reason); });
  if (!failure) log()->warn("MCP accept failed: {}", failure.error().message);
}

}  // namespace

McpEndpoint::McpEndpoint(McpEndpoint&& other) noexcept
    : status(std::exchange(other.status, EndpointStatus::kStopped)),
      local_address(other.local_address),
      stop(std::move(other.stop)),
      connections(std::move(other.connections)),
      line_budget(std::move(other.line_budget)),
      accept_thread(std::move(other.accept_thread)) {}

McpEndpoint& McpEndpoint::operator=(McpEndpoint&& other) noexcept {
  if (this != &other) {
    stop_mcp_endpoint(*this);
    status = std::exchange(other.status, EndpointStatus::kStopped);
    local_address = other.local_address;
    stop = std::move(other.stop);
    connections = std::move(other.connections);
    line_budget = std::move(other.line_budget);
    accept_thread = std::move(other.accept_thread);
  }
  return *this;
}

McpEndpoint::~McpEndpoint() { stop_mcp_endpoint(*this); }

common::Result<McpEndpoint> start_mcp_endpoint(SharedState state, std::string_view address,
                                               McpConnectionTimeouts timeouts) {
  using namespace common::codes;
  const auto parsed = platform::parse_socket_address(address);
  if (!parsed) return common::fail(kInvalidArgument, fmt::format("invalid MCP address {}", address));
  if (!platform::is_loopback(*parsed)) {
    return common::fail(kPermissionDenied,
                        "refusing to bind MCP outside the loopback interface. Remote control stays off.");
  }
  auto listener = platform::bind_tcp_listener(*parsed, kBacklog);
  if (!listener) {
    return common::fail(kNetworkUnavailable,
                        fmt::format("could not bind MCP on {}: {}", address, listener.error().message));
  }
  VELMORA_TRY(platform::set_nonblocking(listener->get(), true));
  VELMORA_TRY_ASSIGN(local, platform::local_socket_address(listener->get()));
  VELMORA_TRY_ASSIGN(stop, platform::StopSignal::create());

  McpEndpoint endpoint;
  endpoint.local_address = local;
  endpoint.stop = std::make_shared<platform::StopSignal>(std::move(stop));
  endpoint.connections = std::make_shared<platform::ConnectionThreads>();
  endpoint.line_budget = std::make_shared<internal::LineBudget>(kMaxMcpHeldBytes);
  try {
    endpoint.accept_thread = std::thread(accept_loop, std::move(*listener), endpoint.stop, endpoint.connections,
                                         std::move(state), timeouts, endpoint.line_budget);
  } catch (const std::system_error& error) {
    return common::fail(kServerUnavailable, fmt::format("could not start the MCP accept thread: {}", error.what()));
  }
  endpoint.status = local.family() == AF_INET6 ? EndpointStatus::kIpv6 : EndpointStatus::kIpv4;
  return endpoint;
}

void stop_mcp_endpoint(McpEndpoint& endpoint) {
  if (!endpoint.running()) return;
  endpoint.stop->raise();
  if (endpoint.accept_thread.joinable()) endpoint.accept_thread.join();
  endpoint.connections->stop();
  endpoint.status = EndpointStatus::kStopped;
}

}  // namespace velmora::mcp_host
