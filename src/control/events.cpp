// Control events, the audit ring and the activity feed.
#include "control/events.hpp"

#include "common/time.hpp"
#include "control/internal/resolved_call.hpp"
#include "control/internal/summary.hpp"
#include "control/internal/tool_table.hpp"
#include "control/internal/redact.hpp"

namespace velmora::control {

// Only an installed sink that is also a non-empty callable receives the event; otherwise the event
// is dropped without an error.
void emit_control_event(AppState& state, const ControlEvent& event) {
  // The sink runs under its lock so events reach the desktop one at a time, in order.
  state.control_sink.with_locked([&](std::optional<ControlEventSink>& sink) {
    if (sink && *sink) {
      (*sink)(event);
    }
  });
}

void install_control_sink(AppState& state, std::optional<ControlEventSink> sink) {
  // The swap happens under the same lock that emit_control_event holds, so an emit already running
  // finishes with the old sink before the new one takes over.
  state.control_sink.with_locked([&](std::optional<ControlEventSink>& slot) { slot = std::move(sink); });
}

bool has_control_sink(AppState& state) {
  // This is the same test emit_control_event applies, so true means an emit made now would reach a
  // callable.
  return state.control_sink.with_locked([](const std::optional<ControlEventSink>& sink) { return sink && *sink; });
}

void append_audit(AppState& state, std::string_view session_id, std::string_view client, std::string_view tool,
                  const common::json& args, std::string_view outcome) {
  const ToolSpec* row = find_tool_row(tool);
  const CallArguments given = read_call_arguments(row, args);
  // The summary is built from the raw arguments and then redacted against the known secrets, so
  // the stored action never holds them; the workspace is the one read from the arguments.
  append_audit(state, session_id, client, tool, given.given_workspace,
               redact_secrets(summarize_call(row, tool, args, given), state.known_secrets.get()), outcome);
}

void append_audit(AppState& state, std::string_view session_id, std::string_view client, std::string_view tool,
                  std::string_view workspace, std::string_view redacted_action, std::string_view outcome) {
  AuditRecord record;
  record.timestamp = common::unix_now();
  record.client = client;
  record.session = session_id;
  record.tool = tool;
  record.workspace = workspace;
  record.action = redacted_action;
  // The permission is taken when the record is made, so a later permission change leaves earlier
  // records as they were.
  record.permission = current_permission_label(state);
  record.result = outcome;
  state.audit_log.with_locked([&](std::deque<AuditRecord>& log) {
    log.push_back(std::move(record));
    // After each push the oldest records are dropped until at most kAuditLimit remain. With a
    // limit of 3, a fourth push drops the first record.
    while (log.size() > kAuditLimit) {
      log.pop_front();
    }
  });
}

void record_activity(AppState& state, std::string_view client, std::string_view workspace, std::string_view action,
                     std::string_view status) {
  record_redacted_activity(state, client, workspace, redact_secrets(action, state.known_secrets.get()), status);
}

void record_redacted_activity(AppState& state, std::string_view client, std::string_view workspace,
                              std::string redacted_action, std::string_view status) {
  // The record is built before the lock is taken, which keeps the time spent holding the lock
  // short.
  ActivityRecord record{common::unix_now(), std::string(client), std::move(redacted_action), std::string(workspace),
                        std::string(status)};
  state.activity.with_locked([&](std::deque<ActivityRecord>& feed) {
    // A copy goes into the feed so that the original can still be moved into the event below.
    feed.push_back(record);
    while (feed.size() > kActivityLimit) {
      feed.pop_front();
    }
  });
  // The event is raised after the feed's lock is released, so the sink never runs while the feed
  // is held.
  emit_control_event(state, control_events::Activity{std::move(record)});
}

std::vector<ActivityRecord> activity_snapshot(AppState& state) {
  // The copy is taken under the lock; callers then read it without blocking writers.
  return state.activity.with_locked(
      [](const std::deque<ActivityRecord>& feed) { return std::vector<ActivityRecord>(feed.begin(), feed.end()); });
}

std::vector<AuditRecord> audit_snapshot(AppState& state) {
  return state.audit_log.with_locked(
      [](const std::deque<AuditRecord>& log) { return std::vector<AuditRecord>(log.begin(), log.end()); });
}

}  // namespace velmora::control
