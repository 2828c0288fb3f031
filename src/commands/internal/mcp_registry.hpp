// The desktop's registry of external MCP servers: the live connections by
// saved-server id, and the bodies of the six MCP commands.
//
// Threads: any thread may call any member; the desktop runs the commands that
// wait (connect, start, call) as tasks. The registry lock guards the map alone
// and is never held across a handshake, a write to a server, a wait for a
// response or a stop, and the settings lock is never taken while it is held.
// shutdown() (the desktop's exit, also the destructor) empties the map, stops
// every live server and every server still in its handshake, and makes later
// connects fail: every child is reaped when it returns. The registry outlives
// the tasks that call it (share it, and end the tasks after shutdown()).
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/mutex.hpp"
#include "mcp/mcp.hpp"
#include "storage/storage.hpp"

namespace velmora::commands {

inline constexpr auto kMcpCallTimeout = std::chrono::seconds(60);

// The "request" of mcp_connect.
struct McpConnectRequest {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// The "request" of mcp_call_tool.
struct McpCallRequest {
  std::string id;
  std::string name;
  common::json arguments;
  bool confirmed = false;
  bool acknowledged_danger = false;
};

// Record readers: an object (unknown keys ignored) or an array in field order.
// The error is INVALID_ARGUMENT with the reader's text, such as "missing field `name`".
[[nodiscard]] common::Result<McpConnectRequest> read_mcp_connect_request(const common::json& value);
[[nodiscard]] common::Result<McpCallRequest> read_mcp_call_request(const common::json& value);

// A saved server as the front end sees it.
struct McpServerView {
  std::string id;
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::string status;  // the live status, or "saved"
  std::vector<mcp::McpTool> tools;
  std::optional<std::string> message;  // none when not live
  bool running = false;
};

[[nodiscard]] common::ordered_json to_json(const McpServerView& view);

// The first text inside `value` that the dangerous-command classifier flags:
// depth first, array items in order, object values by ascending key.
[[nodiscard]] std::optional<std::string> find_destructive_argument(const common::json& value);

class McpRegistry {
 public:
  explicit McpRegistry(std::shared_ptr<storage::Storage> storage, mcp::McpClientOptions options = {});
  McpRegistry(const McpRegistry&) = delete;
  McpRegistry& operator=(const McpRegistry&) = delete;
  ~McpRegistry();

  // One view per saved server, in saved order, then one per new server still
  // in its first handshake (not saved yet, but it can be stopped).
  [[nodiscard]] std::vector<McpServerView> list_mcp_servers() const;

  // The command bodies; each reply is the command's JSON reply.
  [[nodiscard]] common::Result<common::ordered_json> mcp_list() const;
  [[nodiscard]] common::Result<common::ordered_json> mcp_connect(const McpConnectRequest& request);
  [[nodiscard]] common::Result<common::ordered_json> mcp_start(std::string_view id);
  [[nodiscard]] common::Result<common::ordered_json> mcp_disconnect(std::string_view id);
  [[nodiscard]] common::Result<common::ordered_json> mcp_forget(std::string_view id);
  [[nodiscard]] common::Result<common::ordered_json> mcp_call_tool(const McpCallRequest& request);

  // debug_info's "mcp": the same array as mcp_list.
  [[nodiscard]] common::ordered_json debug_summary() const;

  // Stops and removes the live connection with this id, if any, and stops a
  // start of it still in its handshake, which then fails.
  void disconnect_mcp_server(std::string_view id);

  // Stops every server; see the note at the top.
  void shutdown();

 private:
  using Connection = std::shared_ptr<mcp::McpServerConnection>;

  [[nodiscard]] common::Result<void> connect_mcp_server(const storage::SavedMcp& saved);
  [[nodiscard]] Connection find_connection(std::string_view id) const;
  [[nodiscard]] common::Result<void> forget_saved(std::string_view id);
  [[nodiscard]] common::Result<common::ordered_json> view_of(std::string_view id, std::string_view missing) const;

  const std::shared_ptr<storage::Storage> m_storage;
  const mcp::McpClientOptions m_options;

  mutable common::Mutex m_mutex;  // the registry lock
  std::map<std::string, Connection, std::less<>> m_connections GUARDED_BY(m_mutex);
  // In their handshake, each with its server's record.
  std::vector<std::pair<storage::SavedMcp, Connection>> m_starting GUARDED_BY(m_mutex);
  bool m_shut_down GUARDED_BY(m_mutex) = false;
};

}  // namespace velmora::commands
