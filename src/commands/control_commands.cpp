// The AI control commands: status, activity, the user's answer to a
// confirmation, the emergency stop and resuming control.
#include "commands/internal/args.hpp"
#include "commands/internal/handlers.hpp"
#include "control/events.hpp"
#include "control/gate.hpp"
#include "control/status.hpp"

namespace velmora::commands::internal {

CommandResult ai_status(DesktopState& state, const json&) {
  return common::ordered_json(control::build_status_snapshot(*state.control));
}

CommandResult ai_activity(DesktopState& state, const json&) {
  auto out = common::ordered_json::array();
  for (const auto& record : control::activity_snapshot(*state.control)) {
    out.push_back(control::activity_record_ordered_json(record));
  }
  return out;
}

CommandResult ai_confirm(DesktopState& state, const json& args) {
  VELMORA_TRY_ASSIGN(id, read_text(args, "id"));
  VELMORA_TRY_ASSIGN(allow, read_flag(args, "allow"));
  // An unknown or expired id changes nothing and is not an error.
  (void)control::answer_confirmation(*state.control, id, allow);
  return nullptr;
}

CommandResult ai_emergency_stop(DesktopState& state, const json&) {
  control::emergency_stop(*state.control);
  return nullptr;
}

CommandResult ai_resume_control(DesktopState& state, const json&) {
  state.control->emergency_stop.store(false);
  control::emit_control_event(*state.control, control::control_events::Status{});
  return nullptr;
}

}  // namespace velmora::commands::internal
