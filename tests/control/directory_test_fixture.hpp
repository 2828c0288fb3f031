// Shared set-up of the tests that check which directories AI calls reach: a
// private home in a fresh temporary directory, a real serving state whose
// confirmations are approved at once, calls through the gate, and real shells.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "control/app_state.hpp"
#include "control/events.hpp"
#include "control/gate.hpp"
#include "support/files.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control::testing {

inline constexpr std::string_view kLevelNames[] = {"read-only", "safe", "confirm", "full-control"};

// The shells installed here, each of the kinds users run.
inline std::vector<std::string> every_installed_shell() {
  std::vector<std::string> shells;
  for (const char* shell : {"/bin/bash", "/bin/zsh", "/usr/bin/fish", "/bin/sh"}) {
    if (::access(shell, X_OK) == 0) shells.emplace_back(shell);
  }
  return shells;
}

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmora-dirs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base = std::filesystem::canonical(pattern).string();
    // fish's first start would otherwise leave a completion generator running
    // that writes into this folder after the test has removed it.
    std::filesystem::create_directories(base + "/home/.local/share/fish/generated_completions");
    ::setenv("HOME", (base + "/home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/home/.local/share").c_str(), 1);
    ::unsetenv("PROMPT_COMMAND");
    ::unsetenv("ZDOTDIR");
    state = make_serving_state();
    install_control_sink(*state, [this](const ControlEvent& event) {
      if (const auto* confirm = std::get_if<control_events::Confirm>(&event)) {
        (void)answer_confirmation(*state, confirm->id, true);
      }
    });
  }
  void TearDown() override {
    terminal::shutdown_all_terminals(*state->terminals);
    state.reset();
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }

  void set_level(std::string_view label) { set_permission(*state, storage::parse_permission_level(label)); }

  common::json call(std::string_view session, std::string_view tool, const common::json& args) {
    return gate_tool_call(state, session, tool, args, std::chrono::seconds(20));
  }

  // A workspace terminal opened by the user in `directory`; its id.
  std::string open_terminal(const std::string& directory, const std::string& shell = "/bin/sh") {
    terminal::CreateTerminalRequest request;
    request.cwd = directory;
    request.shell = shell;
    auto created = terminal::create_terminal(*state->terminals, request);
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().message);
    return created ? created->id : std::string();
  }

  std::shared_ptr<terminal::TerminalSession> session_of(const std::string& id) {
    auto found = terminal::find_terminal(*state->terminals, id);
    return found ? *found : nullptr;
  }

  static bool wait_until(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

  std::string base;
  std::shared_ptr<AppState> state;
};

}  // namespace velmora::control::testing
