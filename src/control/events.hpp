// Control events to the desktop, and the audit and activity logs of AI calls.
#pragma once

#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "control/app_state.hpp"

namespace velmora::control {

// Hands the event to the installed sink, or drops it when there is none.
void emit_control_event(AppState& state, const ControlEvent& event);
// Replaces (or with nullopt removes) the sink. Only the desktop installs one.
void install_control_sink(AppState& state, std::optional<ControlEventSink> sink);
// Whether a sink is installed, that is, whether anyone can be asked.
[[nodiscard]] bool has_control_sink(AppState& state);

// One audit record of an executed or refused call; keeps the last kAuditLimit.
void append_audit(AppState& state, std::string_view session_id, std::string_view client, std::string_view tool,
                  const common::json& args, std::string_view outcome);
// The same with the workspace ("workspace_id" as given, or "") and the redacted
// summary already settled, as the gate has them.
void append_audit(AppState& state, std::string_view session_id, std::string_view client, std::string_view tool,
                  std::string_view workspace, std::string_view redacted_action, std::string_view outcome);
// One activity entry (action redacted here); keeps the last kActivityLimit and
// raises the Activity event.
void record_activity(AppState& state, std::string_view client, std::string_view workspace, std::string_view action,
                     std::string_view status);
// The same with the action already redacted, as the gate has it.
void record_redacted_activity(AppState& state, std::string_view client, std::string_view workspace,
                              std::string redacted_action, std::string_view status);

// Copies taken under the queue's lock, oldest first.
[[nodiscard]] std::vector<ActivityRecord> activity_snapshot(AppState& state);
[[nodiscard]] std::vector<AuditRecord> audit_snapshot(AppState& state);

}  // namespace velmora::control
