// The checks against the loaded configuration, as the desktop runs them.
#include "config/config.hpp"
#include "connection/check.hpp"

namespace velmora::connection {

ConnectionSnapshot check_connectivity(ConnectionMonitor& monitor, const config::AppConfig& config) {
  return check_connectivity(monitor, config.api_url);
}

void connection_monitor_loop(std::stop_token stop, std::shared_ptr<ConnectionMonitor> monitor,
                             const config::AppConfig& config, ConnectionChanged on_changed) {
  connection_monitor_loop(std::move(stop), std::move(monitor), config.api_url, std::move(on_changed));
}

}  // namespace velmora::connection
