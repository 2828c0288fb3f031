// The MCP server: newline-delimited JSON-RPC 2.0 on loopback TCP, one AI session
// per connection, and the message dispatch shared with the stdio mode.
//
// Threads: start_mcp_endpoint starts one accept thread, which sleeps in poll until
// a connection or the stop signal arrives; each accepted connection runs
// serve_mcp_connection on its own thread, kept in the endpoint's registry.
// stop_mcp_endpoint raises the stop signal, joins the accept thread, then shuts
// every open connection's socket down and joins its thread (one in a tool call
// ends with that call, bounded by the tool's own time limit).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.hpp"
#include "common/unique_fd.hpp"
#include "control/app_state.hpp"
#include "platform/listener.hpp"
#include "platform/socket_address.hpp"

namespace velmora::mcp_host {

inline constexpr std::string_view kMcpListenAddress = "127.0.0.1:47823";

// Longest accepted line, line feed excluded.
inline constexpr std::size_t kMaxMcpLine = 8 * 1024 * 1024;
// What all connections of one endpoint together may hold for unfinished lines
// (past a small allowance each); a connection that would pass it is closed as if
// its line were too long.
inline constexpr std::size_t kMaxMcpHeldBytes = 32 * 1024 * 1024;

namespace internal {
class LineBudget;
}

using SharedState = std::shared_ptr<control::AppState>;

struct McpConnectionTimeouts {
  std::chrono::milliseconds read{std::chrono::seconds(120)};
  std::chrono::milliseconds write{std::chrono::seconds(15)};
};

enum class EndpointStatus { kIpv4, kIpv6, kStopped };

// A running endpoint, owned (behind a mutex) by whoever started it. Destroying a
// running endpoint stops it.
struct McpEndpoint {
  EndpointStatus status = EndpointStatus::kStopped;
  platform::SocketAddress local_address;
  std::shared_ptr<platform::StopSignal> stop;
  std::shared_ptr<platform::ConnectionThreads> connections;
  // Shared by the endpoint's connections; its held() is what they hold now.
  std::shared_ptr<internal::LineBudget> line_budget;
  std::thread accept_thread;

  McpEndpoint() = default;
  McpEndpoint(McpEndpoint&& other) noexcept;
  McpEndpoint& operator=(McpEndpoint&& other) noexcept;
  ~McpEndpoint();

  [[nodiscard]] bool running() const { return status != EndpointStatus::kStopped; }
};

// Binds `address` (always kMcpListenAddress in production; tests pass port 0) and
// starts the accept thread, which keeps the state. The error's message is a text to log.
[[nodiscard]] common::Result<McpEndpoint> start_mcp_endpoint(SharedState state,
                                                             std::string_view address = kMcpListenAddress,
                                                             McpConnectionTimeouts timeouts = {});

// Does nothing when the endpoint is not running.
void stop_mcp_endpoint(McpEndpoint& endpoint);

// The message loop of one accepted socket, on the calling thread; unfinished
// lines are charged to `budget` when one is given.
void serve_mcp_connection(SharedState state, common::UniqueFd socket, McpConnectionTimeouts timeouts = {},
                          std::shared_ptr<internal::LineBudget> budget = nullptr);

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
