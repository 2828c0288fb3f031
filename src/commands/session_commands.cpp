// Sign-in, connectivity and agent commands: thin calls into the sign-in
// client, the connectivity monitor and the agent probe.
#include "agent/agent.hpp"
#include "auth/sign_in.hpp"
#include "commands/internal/handlers.hpp"
#include "connection/check.hpp"

namespace velmora::commands::internal {

// Any failure from restore_session is returned as this command's error; on success the status goes
// back as JSON.
CommandResult session_restore(DesktopState& state, const json&) {
  VELMORA_TRY_ASSIGN(status, auth::restore_session(*state.auth));
  return auth::auth_status_to_json(status);
}

CommandResult auth_login(DesktopState& state, const json&) {
  VELMORA_TRY_ASSIGN(status, auth::sign_in(*state.auth));
  return auth::auth_status_to_json(status);
}

// Gives no payload and cannot fail; the client is told nothing beyond the cancel having been
// requested.
CommandResult auth_cancel(DesktopState& state, const json&) {
  auth::cancel_pending_login(*state.auth);
  return nullptr;
}

CommandResult auth_logout(DesktopState& state, const json&) {
  VELMORA_TRY_ASSIGN(status, auth::sign_out(*state.auth));
  return auth::auth_status_to_json(status);
}

// Unlike connection_refresh, this neither passes the config on nor posts a change event.
CommandResult connection_snapshot(DesktopState& state, const json&) {
  return connection::connection_snapshot_to_json(connection::current_connection_snapshot(*state.connectivity));
}

CommandResult connection_refresh(DesktopState& state, const json&) {
  // A fresh check, whose JSON is both broadcast and returned, so listeners and the caller see the
  // same snapshot.
  const auto snapshot = connection::check_connectivity(*state.connectivity, state.config);
  auto payload = connection::connection_snapshot_to_json(snapshot);
  // Without a post callback the refresh still happens and the payload is still returned.
  if (state.post) state.post(state::kConnectionChangedName, common::to_compact(payload));
  return payload;
}

CommandResult agent_status(DesktopState& state, const json&) {
  return agent::agent_status_report_to_json(agent::report_agent_status(state.config, state.http));
}

}  // namespace velmora::commands::internal
