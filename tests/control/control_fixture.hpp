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

namespace velmora::control::testing {

// Points HOME and XDG_DATA_HOME at a fresh temporary directory for the test's lifetime.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-control-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    m_root = pattern;
    std::filesystem::create_directories(m_root / "data");
    ::setenv("HOME", m_root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
  [[nodiscard]] std::filesystem::path data_dir() const { return m_root / "data" / "velmora"; }

  void write_settings(const std::string& text) const {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "settings.json") << text;
  }

 private:
  std::filesystem::path m_root;
};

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
