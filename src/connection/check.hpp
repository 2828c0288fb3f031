// Active connectivity checks: the internet probe, the service probe, and the
// desktop's periodic monitor loop.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "connection/connection.hpp"

namespace velmora::config {
struct AppConfig;
}

namespace velmora::connection {

struct ProbeTarget {
  std::string_view address;  // numeric IPv4 or IPv6 address
  std::uint16_t port = 0;
};

// Three public DNS resolvers, tried in order.
inline constexpr std::array<ProbeTarget, 3> kInternetProbeTargets = {{
    {"1.1.1.1", 443},
    {"8.8.8.8", 443},
    {"9.9.9.9", 443},
}};

inline constexpr std::chrono::milliseconds kProbeConnectLimit{2000};
inline constexpr std::chrono::seconds kMonitorInterval{30};

// One TCP connection attempt, closed at once; true when it was established.
[[nodiscard]] bool tcp_probe(const ProbeTarget& target, std::chrono::milliseconds limit);

// Probes the internet targets and the service at `api_base_url` (trailing
// slashes are ignored), stores the result in the monitor and returns a copy.
// Blocks the calling thread for the probes; never fails.
ConnectionSnapshot check_connectivity(ConnectionMonitor& monitor, std::string_view api_base_url,
                                      std::span<const ProbeTarget> internet_targets = kInternetProbeTargets);
// The production check against the configured API base URL.
ConnectionSnapshot check_connectivity(ConnectionMonitor& monitor, const config::AppConfig& config);

// Receives every completed check; the desktop announces it as "connection-changed".
using ConnectionChanged = std::function<void(const ConnectionSnapshot&)>;

struct MonitorLoopOptions {
  std::chrono::milliseconds interval = kMonitorInterval;
  std::span<const ProbeTarget> internet_targets = kInternetProbeTargets;
};

// Checks at once, announces, sleeps the interval, and so on until `stop` is
// requested (the desktop never requests it; the loop lives as long as the
// process). Runs on the calling thread.
void connection_monitor_loop(std::stop_token stop, std::shared_ptr<ConnectionMonitor> monitor, std::string api_base_url,
                             ConnectionChanged on_changed, MonitorLoopOptions options = {});
void connection_monitor_loop(std::stop_token stop, std::shared_ptr<ConnectionMonitor> monitor,
                             const config::AppConfig& config, ConnectionChanged on_changed);

}  // namespace velmora::connection
