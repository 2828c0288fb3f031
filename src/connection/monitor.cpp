// The desktop's periodic connectivity check.
#include <condition_variable>
#include <mutex>

#include "connection/check.hpp"

namespace velmora::connection {

// The check runs before the first wait, so the first announcement comes immediately. Each later
// one follows a full interval after the previous check finishes.
void connection_monitor_loop(std::stop_token stop, std::shared_ptr<ConnectionMonitor> monitor, std::string api_base_url,
                             ConnectionChanged on_changed, MonitorLoopOptions options) {
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    const ConnectionSnapshot snapshot = check_connectivity(*monitor, api_base_url, options.internet_targets);
    if (on_changed) on_changed(snapshot);
    std::unique_lock lock(mutex);
    // The predicate is always false, so the wait ends only when the interval expires or `stop` is
    // requested. The stop_token overload wakes at once on a request. The local mutex exists only
    // because the wait needs one.
    wake.wait_for(lock, stop, options.interval, [] { return false; });
  }
}

}  // namespace velmora::connection
