// The shared state of a serving process: the long-lived parts every mode builds
// and the run-time tables of the AI control plane, each behind its own lock.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "auth/auth.hpp"
#include "common/guarded.hpp"
#include "common/json.hpp"
#include "config/config.hpp"
#include "connection/connection.hpp"
#include "control/records.hpp"
#include "storage/storage.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {

class KnownSecrets;

inline constexpr std::size_t kAuditLimit = 200;
inline constexpr std::size_t kActivityLimit = 80;

// Made once per process and only ever shared afterwards. The control plane takes
// the locks of these tables one at a time and never holds two together.
struct AppState {
  std::shared_ptr<terminal::TerminalManager> terminals;
  std::shared_ptr<storage::Storage> storage;
  std::shared_ptr<auth::AuthService> auth;
  std::shared_ptr<connection::ConnectionMonitor> connectivity;
  config::AppConfig config;
  // The directory the serving process was started in, one of the places the
  // user chose for the file tools (never "/").
  std::string start_directory;
  // Secret values blanked wherever they appear; null leaves the value rules alone.
  std::shared_ptr<KnownSecrets> known_secrets;

  common::Guarded<storage::PermissionLevel> permission;
  // session id -> session
  common::Guarded<std::unordered_map<std::string, AiSession>> ai_sessions;
  // workspace id -> creating client's name
  common::Guarded<std::unordered_map<std::string, std::string>> workspace_owners;
  // workspace id -> holding session id
  common::Guarded<std::unordered_map<std::string, std::string>> workspace_locks;
  // CommandHistoryEntry objects, oldest first
  common::Guarded<std::deque<common::json>> command_history;
  common::Guarded<std::deque<ActivityRecord>> activity;
  common::Guarded<std::deque<AuditRecord>> audit_log;
  // confirmation id -> sending end
  common::Guarded<std::unordered_map<std::string, PendingConfirmation>> pending_confirmations;
  common::Guarded<std::optional<ControlEventSink>> control_sink;

  std::atomic<bool> emergency_stop{false};
  std::atomic<bool> mcp_enabled{true};
};

// Seeds the permission level and the MCP switch from the settings. Cannot fail.
[[nodiscard]] std::shared_ptr<AppState> build_app_state(std::shared_ptr<terminal::TerminalManager> terminals,
                                                        std::shared_ptr<storage::Storage> storage,
                                                        std::shared_ptr<auth::AuthService> auth,
                                                        std::shared_ptr<connection::ConnectionMonitor> connectivity,
                                                        config::AppConfig config);

// The assembly of the headless and stdio modes: configuration, settings, an
// empty terminal manager without a sink, the sign-in client, the connectivity
// monitor, then the state. Installs no control sink.
[[nodiscard]] std::shared_ptr<AppState> make_serving_state();

// The permission level, read under its lock.
[[nodiscard]] storage::PermissionLevel current_permission(const AppState& state);
void set_permission(AppState& state, storage::PermissionLevel level);
// The label of the current level ("read-only", "safe", "confirm", "full-control").
[[nodiscard]] std::string current_permission_label(const AppState& state);

}  // namespace velmora::control
