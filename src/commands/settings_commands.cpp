// settings_get and settings_update: the patch is applied and saved under the
// settings lock, then the live permission level and MCP switch follow it.
#include "commands/internal/args.hpp"
#include "commands/internal/handlers.hpp"
#include "control/events.hpp"
#include "control/gate.hpp"

namespace velmora::commands::internal {

CommandResult settings_get(DesktopState& state, const json&) {
  return storage::to_json(storage::snapshot_settings(*state.storage));
}

CommandResult settings_update(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(patch, read_settings_patch(args, "patch"));
  VELMORA_TRY_ASSIGN(
      saved, state.storage->with_settings([&](storage::Settings& settings) -> common::Result<storage::Settings> {
        apply_settings_patch(settings, patch);
        VELMORA_TRY(storage::save_settings(*state.storage, settings));
        return settings;
      }));

  // The settings lock is released before the permission lock is taken.
  if (patch.ai_permission) {
    control::set_permission(*state.control, storage::parse_permission_level(saved.ai_permission));
  }
  if (patch.ai_mcp) {
    state.control->mcp_enabled.store(saved.ai_mcp);
    // Switched off by the user, the connected clients are off too: none is
    // listed as connected, and none resumes unasked when it is switched back on.
    if (!saved.ai_mcp) control::close_all_ai_sessions(*state.control);
    control::emit_control_event(*state.control, control::control_events::Status{});
  }
  return storage::to_json(saved);
}

}  // namespace velmora::commands::internal
