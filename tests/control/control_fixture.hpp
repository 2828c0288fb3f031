// Shared set-up of the control tests: a private data directory and a real
// serving state built in it, plus a sink that records control events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/app_state.hpp"
#include "control/events.hpp"
#include "support/temp_home.hpp"

namespace velmora::control::testing {

using velmora::testing::TempHome;

// Records every control event; tests wait for the ones they expect.
class EventRecorder {
 public:
  void install(AppState& state) {
    install_control_sink(state, [this](const ControlEvent& event) {
      {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
      }
      m_changed.notify_all();
    });
  }

  [[nodiscard]] std::vector<ControlEvent> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

  template <typename Kind>
  [[nodiscard]] std::vector<Kind> of_kind() const {
    std::vector<Kind> out;
    for (const auto& event : events()) {
      if (const auto* kind = std::get_if<Kind>(&event)) {
        out.push_back(*kind);
      }
    }
    return out;
  }

  // Waits (generously) until `count` events of the kind have arrived.
  template <typename Kind>
  bool wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& event : m_events) {
        seen += std::holds_alternative<Kind>(event) ? 1 : 0;
      }
      return seen >= count;
    });
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<ControlEvent> m_events;  // guarded by m_mutex
};

}  // namespace velmora::control::testing
