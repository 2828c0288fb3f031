// The MCP server: newline-delimited JSON-RPC 2.0 on loopback TCP, one AI session
// per connection, and the message dispatch shared with the stdio mode.
//
// Threads: start_mcp_endpoint starts one poller thread, which accepts and reads
// every connection waiting for its next line (epoll, no thread each); a
// connection with a whole line goes to one of a bounded set of worker threads,
// which runs its lines and hands it back. stop_mcp_endpoint raises the stop
// signal; the poller shuts down the sockets of connections in a worker (one in
// a tool call ends with that call, bounded by the tool's own time limit), waits
// for the workers, closes every connection and ends, and is joined.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/unique_fd.hpp"
#include "control/app_state.hpp"
#include "platform/socket_address.hpp"

namespace velmora::mcp_host {

inline constexpr std::string_view kMcpListenAddress = "127.0.0.1:47823";

// Longest accepted line, line feed excluded.
inline constexpr std::size_t kMaxMcpLine = 8 * 1024 * 1024;
// What all connections of one endpoint together may hold for unfinished lines
// (past a small allowance each). When a line would pass it, the connection
// holding the most is closed as if its line were too long.
inline constexpr std::size_t kMaxMcpHeldBytes = 32 * 1024 * 1024;
// A connection holding no more than its fair share of that (the budget divided
// among the connections holding lines, never less than this floor, which fits
// an ordinary large request such as a 1 MiB file write) is never the one closed.
inline constexpr std::size_t kMcpFairShareFloor = 4 * 1024 * 1024;

namespace internal {
class LineServer;
}

using SharedState = std::shared_ptr<control::AppState>;

struct McpConnectionTimeouts {
  std::chrono::milliseconds read{std::chrono::seconds(120)};
  std::chrono::milliseconds write{std::chrono::seconds(15)};
};

struct McpEndpointLimits {
  // Connections kept at once; past it the one idle longest is closed for the
  // newcomer. 0: a quarter of the open-file limit, between 64 and 1024.
  std::size_t max_connections = 0;
  // Threads running whole lines at once; further lines wait their turn.
  std::size_t max_workers = 128;
  std::size_t held_bytes = kMaxMcpHeldBytes;
  std::size_t fair_share_floor = kMcpFairShareFloor;
};

enum class EndpointStatus { kIpv4, kIpv6, kStopped };

// A running endpoint, owned (behind a mutex) by whoever started it. Destroying a
// running endpoint stops it.
struct McpEndpoint {
  EndpointStatus status = EndpointStatus::kStopped;
  platform::SocketAddress local_address;
  std::unique_ptr<internal::LineServer> server;

  McpEndpoint();
  McpEndpoint(McpEndpoint&& other) noexcept;
  McpEndpoint& operator=(McpEndpoint&& other) noexcept;
  ~McpEndpoint();

  [[nodiscard]] bool running() const { return status != EndpointStatus::kStopped; }
};

// Binds `address` (always kMcpListenAddress in production; tests pass port 0) and
// starts the poller, which keeps the state. The error's message is a text to log.
[[nodiscard]] common::Result<McpEndpoint> start_mcp_endpoint(SharedState state,
                                                             std::string_view address = kMcpListenAddress,
                                                             McpConnectionTimeouts timeouts = {},
                                                             McpEndpointLimits limits = {});

// Does nothing when the endpoint is not running.
void stop_mcp_endpoint(McpEndpoint& endpoint);

// The message loop of one blocking socket, on the calling thread (the endpoint
// itself reads its connections from its poller).
void serve_mcp_connection(SharedState state, common::UniqueFd socket, McpConnectionTimeouts timeouts = {});

// One received line (already trimmed) to the reply line to write (with its line
// feed), or none. `session` is the connection's AI session, opened and replaced here.
[[nodiscard]] std::optional<std::string> handle_mcp_message(const SharedState& state,
                                                            std::optional<std::string>& session, std::string_view line);

// The -32700 reply line, line feed included.
[[nodiscard]] std::string parse_error_reply();

// True for a line an HTTP client sends (a request line or a header such as "Host:");
// MCP clients never send one.
[[nodiscard]] bool looks_like_http(std::string_view line);

}  // namespace velmora::mcp_host
