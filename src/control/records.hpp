// Records of the AI control plane kept in the shared state: sessions, audit and
// activity entries, control events and the one-shot confirmation channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/json.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control {

// A value behind its own lock. Every access goes through with_locked, so the
// lock is never forgotten and never held past the callback.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : m_value(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <typename F>
  decltype(auto) with_locked(F&& fn) {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(fn)(m_value);
  }
  template <typename F>
  decltype(auto) with_locked(F&& fn) const {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(fn)(m_value);
  }
  // A copy taken under the lock.
  [[nodiscard]] T copy() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }

 private:
  mutable std::mutex m_mutex;
  T m_value;  // guarded by m_mutex
};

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

namespace internal {
// The shared slot of a one-shot reply channel.
struct ConfirmationSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<bool> answer;   // guarded by mutex
  bool sender_dropped = false;  // guarded by mutex
};
}  // namespace internal

// The sending end of a one-shot channel carrying the user's allow/deny.
// Dropping it unanswered ends the receiver's wait at once with a denial.
class PendingConfirmation {
 public:
  PendingConfirmation() = default;
  explicit PendingConfirmation(std::shared_ptr<internal::ConfirmationSlot> slot) : m_slot(std::move(slot)) {}
  PendingConfirmation(PendingConfirmation&& other) noexcept : m_slot(std::move(other.m_slot)) {}
  PendingConfirmation& operator=(PendingConfirmation&& other) noexcept {
    if (this != &other) {
      release();
      m_slot = std::move(other.m_slot);
    }
    return *this;
  }
  PendingConfirmation(const PendingConfirmation&) = delete;
  PendingConfirmation& operator=(const PendingConfirmation&) = delete;
  ~PendingConfirmation() { release(); }

  // Delivers the answer; the channel is spent afterwards.
  void send(bool allow);

 private:
  void release();
  std::shared_ptr<internal::ConfirmationSlot> m_slot;
};

// The receiving end.
class ConfirmationReceiver {
 public:
  explicit ConfirmationReceiver(std::shared_ptr<internal::ConfirmationSlot> slot) : m_slot(std::move(slot)) {}
  // The answer, or none when the deadline passed or the sender was dropped.
  [[nodiscard]] std::optional<bool> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<internal::ConfirmationSlot> m_slot;
};

[[nodiscard]] std::pair<PendingConfirmation, ConfirmationReceiver> make_confirmation_channel();

}  // namespace velmora::control
