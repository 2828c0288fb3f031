// The information commands: what the program is (app_info), what the machine
// is called (host_identity) and the developer's summary (debug_info).
#include "commands/internal/handlers.hpp"
#include "control/status.hpp"
#include "platform/host_identity.hpp"

namespace velmora::commands {

// Builds the reply from fixed literals, the platform names from the control helpers and the given
// configuration; the shortcut list is a compile-time table copied in its own order.
common::ordered_json app_info_json(const config::AppConfig& config) {
  struct Shortcut {
    std::string_view keys;
    std::string_view action;
  };
  // Seven entries; Ctrl+Shift+T and Ctrl+Shift+N both open a new workspace, and both are listed.
  constexpr Shortcut kShortcuts[] = {
      {"Ctrl+Shift+T", "New workspace"},           {"Ctrl+Shift+N", "New workspace"},
      {"Ctrl+Shift+W", "Close active workspace"},  {"Ctrl+Shift+L", "Toggle light and dark mode"},
      {"Ctrl+Shift+M", "MCP and services"},        {"Ctrl+Shift+C", "Copy terminal selection"},
      {"Ctrl+Shift+V", "Paste into the terminal"},
  };
  auto shortcuts = common::ordered_json::array();
  for (const auto& shortcut : kShortcuts) {
    shortcuts.push_back({{"keys", shortcut.keys}, {"action", shortcut.action}});
  }
  // The client secret itself never leaves the configuration.
  common::ordered_json described{
      {"authUrl", config.auth_url},
      {"apiUrl", config.api_url},
      {"appId", config.app_id},
      {"secretConfigured", !config.client_secret.empty()},
      {"redirectUri", config.redirect_uri},
      {"callbackPort", config.callback_port},
      {"agentConfigured", config.agent_url.has_value()},
  };
  // The version literal here is repeated in debug_info, so both must change together.
  return {{"name", "Velmora"},
          {"version", "0.1.0"},
          {"platform", control::build_os_name()},
          {"arch", control::build_arch_name()},
          {"mode", "desktop"},
          {"config", std::move(described)},
          {"shortcuts", std::move(shortcuts)}};
}

namespace internal {

CommandResult app_info(DesktopState& state, const json&) { return app_info_json(state.config); }

// Uses no desktop state and no arguments.
CommandResult host_identity(DesktopState&, const json&) { return platform::to_json(platform::read_host_identity()); }

CommandResult debug_info(DesktopState& state, const json&) {
  // A failed session restore does not fail the command: the signed-out status is reported instead,
  // so the summary is still produced when restoring returns an error.
  const auto status = auth::restore_session(*state.auth).value_or(auth::signed_out_status());
  const auto snapshot = connection::current_connection_snapshot(*state.connectivity);
  const auto settings = storage::snapshot_settings(*state.storage);
  // A shell setting that cannot be resolved shows as the text unavailable rather than failing the
  // whole reply.
  const auto shell = terminal::resolve_shell(settings.shell).value_or("unavailable");
  // The summary keeps this key order in its output, and its mcp entry is the same array mcp_list
  // returns.
  return common::ordered_json{
      {"version", "0.1.0"},
      {"connection", connection::connection_snapshot_to_json(snapshot)},
      {"authSource", status.source},
      {"authenticated", status.authenticated},
      {"shell", shell},
      {"terminals", terminal::terminal_list_to_json(terminal::list_terminals(*state.terminals))},
      {"mcp", state.mcp->debug_summary()},
      {"appId", state.config.app_id},
      {"secretConfigured", config::credentials_configured(state.config)},
  };
}

}  // namespace internal
}  // namespace velmora::commands
