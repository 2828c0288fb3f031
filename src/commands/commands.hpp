// The 33 desktop commands the page invokes: the managed state they read, their
// table (one row per command) and the dispatcher that runs a row and encodes
// its reply. Plain C++: the window shell only carries names, arguments and replies.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "auth/auth.hpp"
#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/mutex.hpp"
#include "config/config.hpp"
#include "connection/connection.hpp"
#include "control/app_state.hpp"
#include "mcp_host/mcp_host.hpp"
#include "state/state.hpp"
#include "storage/storage.hpp"
#include "terminal/terminal.hpp"

namespace velmora::commands {

// The live external MCP servers (internal/mcp_registry.hpp).
class McpRegistry;

// A registry of the saved servers in `storage`, none connected yet.
[[nodiscard]] std::shared_ptr<McpRegistry> new_mcp_registry(std::shared_ptr<storage::Storage> storage);

// Stops and reaps every external server; later connects fail.
void shutdown_mcp_servers(McpRegistry& registry);

// One per desktop process, handed to every command. The shared objects are the
// same ones AppState holds.
struct DesktopState {
  config::AppConfig config;
  std::shared_ptr<terminal::TerminalManager> terminals;
  std::shared_ptr<auth::AuthService> auth;
  std::shared_ptr<connection::ConnectionMonitor> connectivity;
  std::shared_ptr<storage::Storage> storage;
  std::shared_ptr<control::AppState> control;
  // The live external MCP servers; shared, as a connect or a tool call running
  // as a task may outlive the call that started it.
  std::shared_ptr<McpRegistry> mcp;
  common::HttpClient http = common::HttpClient::with_defaults();  // 5-second time-out for agent_status
  state::EventPoster post;                                        // the window's event queue

  common::Mutex endpoint_mutex;
  mcp_host::McpEndpoint endpoint GUARDED_BY(endpoint_mutex);  // stopped when MCP could not start
};

// A settled command: the value's compact JSON, or the {"code","message"} of a failure.
struct CommandReply {
  bool ok = false;
  std::string json;

  bool operator==(const CommandReply&) const = default;
};

// Where the shell runs a command. Quick commands run one at a time in arrival
// order; those that may wait on a child process, the network or the credential
// store run as tasks of their own so they never hold up typing.
enum class CommandRuns { kInOrder, kAsTask };

using CommandResult = common::Result<common::ordered_json>;

struct CommandRow {
  std::string_view name;
  CommandRuns runs;
  CommandResult (*run)(DesktopState& state, const common::json& args);
};

// The 33 rows, one per command the page may send (the page's contract test
// compares the names); the order carries no meaning.
[[nodiscard]] std::span<const CommandRow> command_table();
// Exact, case-sensitive lookup; none for a name outside the 33.
[[nodiscard]] const CommandRow* find_command(std::string_view name);

// Runs a known command and encodes its result. A reply that cannot be
// serialised becomes a failure carrying the serialiser's text.
[[nodiscard]] CommandReply run_command(const CommandRow& row, DesktopState& state, const common::json& args);
// The refusal of a name outside the 33; it never reaches a command.
[[nodiscard]] CommandReply refused_command_reply();
[[nodiscard]] CommandReply failure_reply(const common::AppError& error);

// The application description of app_info.
[[nodiscard]] common::ordered_json app_info_json(const config::AppConfig& config);

}  // namespace velmora::commands
