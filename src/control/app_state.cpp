// Assembly of the shared state and the permission level's accessors.
#include "control/app_state.hpp"

#include <unistd.h>

#include <climits>

#include "control/internal/redact.hpp"
#include "platform/data_dir.hpp"

namespace velmora::control {

std::shared_ptr<AppState> build_app_state(std::shared_ptr<terminal::TerminalManager> terminals,
                                          std::shared_ptr<storage::Storage> storage,
                                          std::shared_ptr<auth::AuthService> auth,
                                          std::shared_ptr<connection::ConnectionMonitor> connectivity,
                                          config::AppConfig config) {
  // Two separate copies, each taken under the settings lock alone.
  const auto level = storage::parse_permission_level(storage::snapshot_settings(*storage).ai_permission);
  const bool mcp_on = storage::snapshot_settings(*storage).ai_mcp;

  auto state = std::make_shared<AppState>();
  state->terminals = std::move(terminals);
  state->storage = std::move(storage);
  state->auth = std::move(auth);
  state->connectivity = std::move(connectivity);
  state->config = std::move(config);
  // Secrets are read from the application data directory when the state is built, not on each use.
  state->known_secrets = load_known_secrets(platform::app_data_dir());
  state->permission.with_locked([&](storage::PermissionLevel& value) { value = level; });
  state->mcp_enabled.store(mcp_on);
  // If getcwd fails, for example because the path exceeds PATH_MAX, start_directory stays empty.
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) != nullptr) state->start_directory = cwd;
  return state;
}

// Configuration and settings load first because the sign-in service is built from both. The
// configuration is moved into the state only after new_auth_service has used it.
std::shared_ptr<AppState> make_serving_state() {
  auto config = config::load_config();
  auto storage = storage::load_storage();
  auto terminals = std::make_shared<terminal::TerminalManager>();
  auto auth = auth::new_auth_service(config, storage);
  auto connectivity = connection::new_connection_monitor();
  return build_app_state(std::move(terminals), std::move(storage), std::move(auth), std::move(connectivity),
                         std::move(config));
}

// A copy taken under the permission lock, so the level cannot change while it is being read.
storage::PermissionLevel current_permission(const AppState& state) { return state.permission.copy(); }

void set_permission(AppState& state, storage::PermissionLevel level) {
  state.permission.with_locked([&](storage::PermissionLevel& value) { value = level; });
}

std::string current_permission_label(const AppState& state) {
  return std::string(storage::permission_label(current_permission(state)));
}

}  // namespace velmora::control
