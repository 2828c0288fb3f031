// The connectivity monitor: its HTTP client and the latest connectivity snapshot.
// The checks that refresh the snapshot live beside this file (check_connectivity).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/mutex.hpp"

namespace velmora::connection {

// Reachability of one service. Checks produce only kOnline, kOffline and kError;
// kUnknown appears only in the initial snapshot.
enum class ServiceState : std::uint8_t { kUnknown = 0, kChecking = 1, kOnline = 2, kOffline = 3, kError = 4 };

[[nodiscard]] std::string_view service_state_label(ServiceState state);

struct ConnectionSnapshot {
  std::string state;     // "CHECKING", "ONLINE", "DEGRADED" or "OFFLINE"
  std::string internet;  // "CHECKING", "ONLINE" or "OFFLINE"
  std::string tavrin;    // a service_state_label
  std::optional<std::int64_t> checked_at;
  std::string detail;

  bool operator==(const ConnectionSnapshot&) const = default;
};

// {"state":…,"internet":…,"tavrin":…,"checkedAt":…,"detail":…} in that order.
[[nodiscard]] common::ordered_json connection_snapshot_to_json(const ConnectionSnapshot& snapshot);

// "CHECKING"/"CHECKING"/"UNKNOWN", no check time, "Checking connectivity".
[[nodiscard]] ConnectionSnapshot initial_connection_snapshot();

// One per serving process, shared by reference counting. Any thread may read or
// replace the snapshot; the lock is held only for the copy, never across a check.
class ConnectionMonitor {
 public:
  ConnectionMonitor(common::HttpClient http, ConnectionSnapshot initial);

  [[nodiscard]] const common::HttpClient& http() const { return m_http; }

  [[nodiscard]] ConnectionSnapshot snapshot() const;
  // Whole replacement; the check that finishes last wins.
  void replace_snapshot(ConnectionSnapshot snapshot);

 private:
  const common::HttpClient m_http;
  mutable common::Mutex m_mutex;
  ConnectionSnapshot m_snapshot GUARDED_BY(m_mutex);
};

// The monitor with its 5-second client (default settings when those cannot be
// applied) and the initial snapshot.
[[nodiscard]] std::shared_ptr<ConnectionMonitor> new_connection_monitor();

// A copy of the latest snapshot; never triggers a check.
[[nodiscard]] ConnectionSnapshot current_connection_snapshot(const ConnectionMonitor& monitor);

}  // namespace velmora::connection
