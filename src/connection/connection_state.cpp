// The connectivity monitor's construction and its locked snapshot.
#include <array>
#include <chrono>
#include <utility>

#include "connection/connection.hpp"
#include "storage/storage.hpp"

namespace velmora::connection {

namespace {

// The order matches the ServiceState values 0 to 4, because lookups index this array by the enum's
// numeric value.
constexpr std::array<std::string_view, 5> kServiceStateLabels = {"UNKNOWN", "CHECKING", "ONLINE", "OFFLINE", "ERROR"};

constexpr auto kMonitorTimeout = std::chrono::seconds(5);
constexpr long kMonitorMaxRedirects = 2;

}  // namespace

std::string_view service_state_label(ServiceState state) {
  const auto index = static_cast<std::size_t>(state);
  // A value outside 0–4, which only a cast can produce, falls back to "UNKNOWN".
  return index < kServiceStateLabels.size() ? kServiceStateLabels[index] : kServiceStateLabels[0];
}

common::ordered_json connection_snapshot_to_json(const ConnectionSnapshot& snapshot) {
  common::ordered_json out = common::ordered_json::object();
  out["state"] = snapshot.state;
  out["internet"] = snapshot.internet;
  out["tavrin"] = snapshot.tavrin;
  // A missing check time is written as JSON null, so "checkedAt" is always present.
  out["checkedAt"] = snapshot.checked_at ? common::ordered_json(*snapshot.checked_at) : common::ordered_json(nullptr);
  out["detail"] = snapshot.detail;
  return out;
}

ConnectionSnapshot initial_connection_snapshot() {
  return ConnectionSnapshot{
      .state = "CHECKING",
      .internet = "CHECKING",
      .tavrin = std::string(service_state_label(ServiceState::kUnknown)),
      .checked_at = std::nullopt,
      .detail = "Checking connectivity",
  };
}

// `m_http` is const, so the client is moved in once here and only read afterwards, without the
// lock.
ConnectionMonitor::ConnectionMonitor(common::HttpClient http, ConnectionSnapshot initial)
    : m_http(std::move(http)), m_snapshot(std::move(initial)) {}

// The copy is made under the lock, so callers can use the result without holding it.
ConnectionSnapshot ConnectionMonitor::snapshot() const {
  common::MutexLock lock(m_mutex);
  return m_snapshot;
}

void ConnectionMonitor::replace_snapshot(ConnectionSnapshot snapshot) {
  common::MutexLock lock(m_mutex);
  m_snapshot = std::move(snapshot);
}

// The user agent is added to the options before the client is built, so every probe request
// carries it.
std::shared_ptr<ConnectionMonitor> new_connection_monitor() {
  auto http = common::HttpClient::build(storage::apply_user_agent(common::HttpClientOptions{
      .timeout = kMonitorTimeout,
      .max_redirects = kMonitorMaxRedirects,
  }));
  return std::make_shared<ConnectionMonitor>(std::move(http), initial_connection_snapshot());
}

ConnectionSnapshot current_connection_snapshot(const ConnectionMonitor& monitor) { return monitor.snapshot(); }

}  // namespace velmora::connection
