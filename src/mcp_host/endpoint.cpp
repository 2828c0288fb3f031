// The MCP listener on loopback TCP, handed to the endpoint's poller.
#include <sys/socket.h>

#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "mcp_host/internal/line_server.hpp"
#include "mcp_host/mcp_host.hpp"
#include "platform/socket_address.hpp"

namespace velmora::mcp_host {
namespace {

// The queue length for connections that have arrived but not yet been accepted, passed to the
// listener's bind.
constexpr int kBacklog = 128;

}  // namespace

McpEndpoint::McpEndpoint() = default;

// The moved-from endpoint is left marked stopped and without a server, so its destructor stops
// nothing.
McpEndpoint::McpEndpoint(McpEndpoint&& other) noexcept
    : status(std::exchange(other.status, EndpointStatus::kStopped)),
      local_address(other.local_address),
      server(std::move(other.server)) {}

// The endpoint's own running server is stopped and dropped before it takes the other's, so no
// poller is left behind unjoined.
McpEndpoint& McpEndpoint::operator=(McpEndpoint&& other) noexcept {
  if (this != &other) {
    stop_mcp_endpoint(*this);
    status = std::exchange(other.status, EndpointStatus::kStopped);
    local_address = other.local_address;
    server = std::move(other.server);
  }
  return *this;
}

McpEndpoint::~McpEndpoint() { stop_mcp_endpoint(*this); }

// The checks run in order: parse, loopback only, bind, non-blocking mode, reading back the bound
// address, and starting the server. The first failure returns its error, and the listener it owns
// is closed with it.
common::Result<McpEndpoint> start_mcp_endpoint(SharedState state, std::string_view address,
                                               McpConnectionTimeouts timeouts, McpEndpointLimits limits) {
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
  // The poller accepts in a loop until nothing is waiting, and a blocking listener would hang it
  // on the last accept.
  VELMORA_TRY(platform::set_nonblocking(listener->get(), true));
  // The address is read back from the socket, so a requested port of 0 is reported as the port the
  // system picked.
  VELMORA_TRY_ASSIGN(local, platform::local_socket_address(listener->get()));
  VELMORA_TRY_ASSIGN(server, internal::LineServer::start(std::move(*listener), std::move(state), timeouts, limits));

  McpEndpoint endpoint;
  endpoint.local_address = local;
  endpoint.server = std::move(server);
  // The status records the family actually bound.
  endpoint.status = local.family() == AF_INET6 ? EndpointStatus::kIpv6 : EndpointStatus::kIpv4;
  return endpoint;
}

void stop_mcp_endpoint(McpEndpoint& endpoint) {
  if (!endpoint.running()) return;
  // stop joins the poller before reset frees the server it runs on.
  endpoint.server->stop();
  endpoint.server.reset();
  endpoint.status = EndpointStatus::kStopped;
}

}  // namespace velmora::mcp_host
