// JSON forms of the control-plane records and the one-shot confirmation channel.
#include "control/records.hpp"

namespace velmora::control {

common::json audit_record_json(const AuditRecord& record) {
  return common::json{{"timestamp", record.timestamp},   {"client", record.client},
                      {"session", record.session},       {"tool", record.tool},
                      {"workspace", record.workspace},   {"action", record.action},
                      {"permission", record.permission}, {"result", record.result}};
}

common::json activity_record_json(const ActivityRecord& record) {
  return common::json{{"at", record.at},
                      {"client", record.client},
                      {"action", record.action},
                      {"workspace", record.workspace},
                      {"status", record.status}};
}

common::ordered_json activity_record_ordered_json(const ActivityRecord& record) {
  common::ordered_json out = common::ordered_json::object();
  out["at"] = record.at;
  out["client"] = record.client;
  out["action"] = record.action;
  out["workspace"] = record.workspace;
  out["status"] = record.status;
  return out;
}

std::pair<PendingConfirmation, ConfirmationReceiver> make_confirmation_channel() {
  return common::make_one_shot<bool>();
}

}  // namespace velmora::control
