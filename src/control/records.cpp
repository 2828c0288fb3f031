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

void PendingConfirmation::send(bool allow) {
  if (!m_slot) {
    return;
  }
  {
    std::lock_guard lock(m_slot->mutex);
    if (!m_slot->answer) {
      m_slot->answer = allow;
    }
  }
  m_slot->ready.notify_all();
  m_slot.reset();
}

void PendingConfirmation::release() {
  if (!m_slot) {
    return;
  }
  {
    std::lock_guard lock(m_slot->mutex);
    m_slot->sender_dropped = true;
  }
  m_slot->ready.notify_all();
  m_slot.reset();
}

std::optional<bool> ConfirmationReceiver::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_slot->mutex);
  m_slot->ready.wait_until(lock, deadline, [&] { return m_slot->answer.has_value() || m_slot->sender_dropped; });
  return m_slot->answer;
}

std::pair<PendingConfirmation, ConfirmationReceiver> make_confirmation_channel() {
  auto slot = std::make_shared<internal::ConfirmationSlot>();
  return {PendingConfirmation(slot), ConfirmationReceiver(slot)};
}

}  // namespace velmora::control
