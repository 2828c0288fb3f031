// The status snapshot and the tools that report or change the AI control state.
#include "control/status.hpp"

#include "auth/auth.hpp"
#include "config/config.hpp"
#include "connection/connection.hpp"
#include "control/events.hpp"
#include "control/gate.hpp"
#include "control/internal/handlers.hpp"
#include "control/results.hpp"
#include "platform/host_identity.hpp"
#include "storage/storage.hpp"

namespace velmora::control {
namespace {

common::json connection_json(const connection::ConnectionSnapshot& snapshot) {
  // Ascending key order, each member at the end.
  common::json::object_t members;
  members.emplace_hint(members.end(), "checkedAt",
                       snapshot.checked_at ? common::json(*snapshot.checked_at) : common::json(nullptr));
  members.emplace_hint(members.end(), "detail", snapshot.detail);
  members.emplace_hint(members.end(), "internet", snapshot.internet);
  members.emplace_hint(members.end(), "state", snapshot.state);
  members.emplace_hint(members.end(), "tavrin", snapshot.tavrin);
  return common::json(std::move(members));
}

common::json session_list(AppState& state) { return ai_sessions_json(list_ai_sessions(state)); }

}  // namespace

std::string_view build_os_name() {
#if defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

std::string_view build_arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

common::json build_status_snapshot(AppState& state) {
  bool authenticated = false;
  // Every AI client polls the snapshot: a recent read of the stored session serves.
  if (auto status = auth::restore_session_polled(*state.auth)) {
    authenticated = status->authenticated;
  }
  auto host = platform::read_host_identity();
  auto connection = connection_json(connection::current_connection_snapshot(*state.connectivity));
  const bool mcp_running = state.mcp_enabled.load();
  const bool stopped = state.emergency_stop.load();
  std::string permission = current_permission_label(state);
  const std::size_t workspaces = terminal::list_terminals(*state.terminals).size();
  auto clients = session_list(state);

  // Members go in in ascending key order, each at the end: no search per key.
  common::json::object_t members;
  const auto put = [&members](std::string_view key, common::json value) {
    members.emplace_hint(members.end(), key, std::move(value));
  };
  put("arch", build_arch_name());
  put("authenticated", authenticated);
  put("clients", std::move(clients));
  put("computerName", std::move(host.computer_name));
  put("connection", std::move(connection));
  put("controlApi", kControlApiVersion);
  put("emergencyStop", stopped);
  put("mcp", kMcpProtocolVersion);
  put("mcpEndpoint", kMcpEndpoint);
  put("mcpRunning", mcp_running);
  put("name", kProductName);
  put("network", std::move(host.network));
  put("os", build_os_name());
  put("permission", std::move(permission));
  put("remote", false);
  put("serverName", std::move(host.server_name));
  put("version", kAppVersion);
  put("workspaces", workspaces);
  return common::json(std::move(members));
}

ToolOutcome handle_status_snapshot(const ToolCall& call) { return build_status_snapshot(*call.state); }

ToolOutcome handle_app_version(const ToolCall&) {
  return common::json{{"version", kAppVersion},
                      {"controlApi", kControlApiVersion},
                      {"mcp", kMcpProtocolVersion},
                      {"backend", kAppVersion}};
}

ToolOutcome handle_app_get_settings(const ToolCall& call) {
  const auto settings = storage::snapshot_settings(*call.state->storage);
  return common::json{
      {"theme", settings.theme},
      {"fontSize", settings.font_size},
      {"shell", json_optional_string(settings.shell)},
      {"restoreWorkspaces", settings.restore_workspaces},
      {"aiMcp", settings.ai_mcp},
      {"aiPermission", settings.ai_permission},
      {"aiScreenshots", settings.ai_screenshots},
      {"aiClipboard", settings.ai_clipboard},
      {"secretConfigured", config::credentials_configured(call.state->config)},
  };
}

ToolOutcome handle_health(const ToolCall& call) {
  AppState& state = *call.state;
  const auto snapshot = connection::current_connection_snapshot(*state.connectivity);
  return common::json{
      {"app", "ok"},
      {"mcp", state.mcp_enabled.load() ? "ok" : "disabled"},
      {"terminal", "ok"},
      {"workspace", "ok"},
      {"filesystem", "ok"},
      {"tavrin", snapshot.tavrin},
      {"internet", snapshot.internet},
      {"emergencyStop", state.emergency_stop.load()},
  };
}

ToolOutcome handle_mcp_status(const ToolCall& call) {
  AppState& state = *call.state;
  const bool running = state.mcp_enabled.load();
  const std::string permission = current_permission_label(state);
  return common::json{{"running", running},
                      {"transport", "stdio-bridge and tcp"},
                      {"endpoint", kMcpEndpoint},
                      {"remote", false},
                      {"permission", permission},
                      {"clients", session_list(state)},
                      {"version", kMcpProtocolVersion}};
}

ToolOutcome handle_session_list(const ToolCall& call) { return common::json{{"clients", session_list(*call.state)}}; }

// The MCP switch lives in memory only; the saved aiMcp setting is untouched.
ToolOutcome handle_mcp_start(const ToolCall& call) {
  call.state->mcp_enabled.exchange(true);
  return common::json{{"running", true}, {"endpoint", kMcpEndpoint}};
}

ToolOutcome handle_mcp_stop(const ToolCall& call) {
  call.state->mcp_enabled.exchange(false);
  return common::json{{"running", false}, {"terminals", "left running"}};
}

ToolOutcome handle_session_disconnect(const ToolCall& call) {
  const std::string target = call.resolved.given.closed_session.value_or(std::string(call.session_id));
  close_ai_session(*call.state, target);
  return common::json{{"disconnected", target}};
}

ToolOutcome handle_session_state(const ToolCall& call) {
  AppState& state = *call.state;
  const std::string permission = current_permission_label(state);
  const bool stopped = state.emergency_stop.load();
  return common::json{{"session_id", call.session_id},
                      {"permission", permission},
                      {"emergencyStop", stopped},
                      {"clients", session_list(state)}};
}

namespace {
void set_paused(AppState& state, std::string_view session_id, bool paused) {
  state.ai_sessions.with_locked([&](std::unordered_map<std::string, AiSession>& sessions) {
    if (auto it = sessions.find(std::string(session_id)); it != sessions.end()) {
      it->second.paused = paused;
    }
  });
}
}  // namespace

ToolOutcome handle_session_pause(const ToolCall& call) {
  set_paused(*call.state, call.session_id, true);
  return common::json{{"paused", true}};
}

ToolOutcome handle_session_resume(const ToolCall& call) {
  set_paused(*call.state, call.session_id, false);
  return common::json{{"paused", false}};
}

ToolOutcome handle_ai_emergency_stop(const ToolCall& call) {
  emergency_stop(*call.state);
  return common::json{{"stopped", true}};
}

ToolOutcome handle_ai_activity(const ToolCall& call) {
  common::json entries = common::json::array();
  for (const auto& record : activity_snapshot(*call.state)) {
    entries.push_back(activity_record_json(record));
  }
  return common::json{{"activity", std::move(entries)}};
}

}  // namespace velmora::control
