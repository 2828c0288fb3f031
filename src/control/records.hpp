// Records of the AI control plane kept in the shared state: sessions, audit and
// activity entries, control events and the one-shot confirmation channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/json.hpp"
#include "common/one_shot.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {

// One connected AI client.
struct AiSession {
  std::string client;
  std::uint64_t connected_at = 0;
  bool paused = false;
};

// One row of the session list.
struct AiSessionInfo {
  std::string session_id;
  std::string client;
  std::uint64_t connected_at = 0;
  bool paused = false;
  std::string permission;
};

struct AuditRecord {
  std::uint64_t timestamp = 0;
  std::string client;
  std::string session;
  std::string tool;
  std::string workspace;
  std::string action;
  std::string permission;
  std::string result;
};

struct ActivityRecord {
  std::uint64_t at = 0;
  std::string client;
  std::string action;
  std::string workspace;
  std::string status;
};

// Generic objects (ascending keys), as they appear inside tool results.
[[nodiscard]] common::json audit_record_json(const AuditRecord& record);
[[nodiscard]] common::json activity_record_json(const ActivityRecord& record);
// Declared order (at, client, action, workspace, status), for the desktop.
[[nodiscard]] common::ordered_json activity_record_ordered_json(const ActivityRecord& record);

namespace control_events {
struct Workspace {
  terminal::TerminalInfo info;
  bool focus = false;
};
struct Confirm {
  std::string id;
  std::string client;
  std::string action;
  std::string workspace;
  std::string command;
  int risk = 2;  // the call's risk class: 3 is destructive
};
struct Activity {
  ActivityRecord entry;
};
struct Status {};
}  // namespace control_events

using ControlEvent =
    std::variant<control_events::Workspace, control_events::Confirm, control_events::Activity, control_events::Status>;

// Installed only by the desktop. Called with the sink lock held, so it must not
// raise a control event itself.
using ControlEventSink = std::function<void(const ControlEvent&)>;

// The one-shot channel carrying the user's allow/deny. Dropping the sender
// unanswered ends the receiver's wait at once with a denial.
using PendingConfirmation = common::OneShotSender<bool>;
using ConfirmationReceiver = common::OneShotReceiver<bool>;

[[nodiscard]] std::pair<PendingConfirmation, ConfirmationReceiver> make_confirmation_channel();

}  // namespace velmora::control
