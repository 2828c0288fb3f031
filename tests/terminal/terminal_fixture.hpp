// Shared helpers for terminal tests: a private HOME and runtime directory, an
// event recorder, and waiting on conditions with generous deadlines.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "terminal/terminal.hpp"

namespace velmora::terminal::testing {

using velmora::testing::write_file;

namespace fs = std::filesystem;

// Generous: the suite also runs under sanitizers, several times slower.
inline constexpr std::chrono::seconds kDeadline{30};

// Polls `condition` until it holds or the deadline passes.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Records every event a sink receives.
class EventLog {
 public:
  TerminalEventSink sink() {
    return [this](const TerminalEvent& event) {
      std::lock_guard lock(m_mutex);
      m_events.push_back(event);
    };
  }
  std::vector<TerminalEvent> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  template <typename Kind>
  std::vector<Kind> of_kind() const {
    std::vector<Kind> found;
    for (const auto& event : events()) {
      if (const auto* kind = std::get_if<Kind>(&event)) found.push_back(*kind);
    }
    return found;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<TerminalEvent> m_events;
};

// Each test gets a fresh HOME (no user start-up files) and runtime directory.
// Set before any terminal starts, while the test process has one thread.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-term-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_home = m_root / "home";
    m_runtime = m_root / "runtime";
    // fish's first start would otherwise leave a completion generator running.
    fs::create_directories(m_home / ".local/share/fish/generated_completions");
    fs::create_directories(m_runtime);
    fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", m_home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    ::unsetenv("PROMPT_COMMAND");
    ::unsetenv("ZDOTDIR");
  }
  void TearDown() override {
    m_manager.reset();
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  TerminalManager& manager() { return *m_manager; }
  // A fresh recorder installed as the manager's sink; it outlives every session.
  EventLog& install_new_log() {
    EventLog& log = m_logs.emplace_back();
    m_manager->install_sink(log.sink());
    return log;
  }
  const fs::path& home() const { return m_home; }
  const fs::path& runtime() const { return m_runtime; }
  const fs::path& root() const { return m_root; }

  // Creates a terminal or fails the test.
  TerminalInfo create(CreateTerminalRequest request) {
    auto info = create_terminal(manager(), request);
    EXPECT_TRUE(info.has_value()) << (info ? "" : info.error().code + ": " + info.error().message);
    return info.value_or(TerminalInfo{});
  }

  std::string output_of(const std::string& id) {
    auto snapshot = snapshot_terminal(manager(), id);
    return snapshot ? snapshot->output : std::string();
  }

  bool output_contains(const std::string& id, const std::string& text) {
    return wait_until([&] { return output_of(id).find(text) != std::string::npos; });
  }

  void type(const std::string& id, const std::string& text) {
    auto written = write_terminal(manager(), id, text);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    ASSERT_TRUE(written->written);
  }

  // A shell that prints every byte it receives as two hex digits per line, so
  // tests see exactly what reached the terminal.
  std::string byte_echo_shell() {
    const fs::path path = m_root / "byte-echo";
    write_file(path, "#!/bin/sh\nstty raw -echo opost onlcr\necho READY\nexec od -An -tx1 -v -w1\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

 private:
  fs::path m_root;
  fs::path m_home;
  fs::path m_runtime;
  std::deque<EventLog> m_logs;  // declared before the manager: destroyed after it
  std::unique_ptr<TerminalManager> m_manager = std::make_unique<TerminalManager>();
};

}  // namespace velmora::terminal::testing
