// Shared set-up of the workspace-tool and command-runner tests: a private home,
// a real serving state, calls through the executor, and real shells.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "control/app_state.hpp"
#include "control/internal/executor.hpp"
#include "control_fixture.hpp"
#include "support/process.hpp"
#include "terminal/terminal.hpp"

namespace velmora::control::testing {

// Generous: the suite also runs under sanitizers, several times slower.
inline constexpr std::chrono::seconds kPatience{30};

inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The shells installed here among the ones users run.
inline std::vector<std::string> installed_shells() {
  std::vector<std::string> shells;
  for (const char* shell : {"/bin/bash", "/bin/zsh"}) {
    if (::access(shell, X_OK) == 0) shells.emplace_back(shell);
  }
  return shells;
}

class WorkspaceTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kClient = "Claude";
  static constexpr std::string_view kSession = "session_0000test";

  void SetUp() override {
    ::unsetenv("PROMPT_COMMAND");
    ::unsetenv("ZDOTDIR");
    // What the tests type prints in full: a machine's pager may wait for a key
    // (a minimal Debian has `more`, not `less`). A repository's own pager
    // setting still wins, as the attack tables need.
    ::setenv("PAGER", "cat", 1);
    ::unsetenv("GIT_PAGER");
    state = make_serving_state();
    recorder.install(*state);
  }
  void TearDown() override { terminal::shutdown_all_terminals(*state->terminals); }

  common::json call(std::string_view tool, const common::json& args = common::json::object(),
                    std::string_view session = kSession) {
    return execute_tool(state, session, kClient, tool, args);
  }

  // A workspace started through the tool in the temporary home; its id.
  std::string create_workspace(const std::string& shell = "/bin/bash", common::json extra = common::json::object()) {
    common::json args = std::move(extra);
    args["shell"] = shell;
    if (!args.contains("directory")) args["directory"] = home.root().string();
    const common::json created = call("velmora_workspace_create", args);
    EXPECT_EQ(created["success"], true) << created.dump();
    return created.value(common::json::json_pointer("/workspace/id"), std::string());
  }

  common::json run(const std::string& id, const std::string& command, common::json extra = common::json::object()) {
    extra["workspace_id"] = id;
    extra["command"] = command;
    if (!extra.contains("timeout")) extra["timeout"] = 60000;
    return call("velmora_execute", extra);
  }

  // A workspace whose shell has answered one command and is back at its prompt.
  std::string ready_workspace(const std::string& shell) {
    const std::string id = create_workspace(shell);
    const common::json first = run(id, "echo st''arted");
    EXPECT_EQ(first["success"], true) << first.dump();
    EXPECT_TRUE(wait_until([&] {
      const terminal::InputState now = input(id);
      return now.shell_in_foreground && now.at_prompt;
    }));
    return id;
  }

  terminal::InputState input(const std::string& id) {
    auto session = terminal::find_terminal(*state->terminals, id);
    return session ? (*session)->input_state() : terminal::InputState{};
  }

  // A fresh repository in the home: a fixed author, no pager, colour or signing.
  std::filesystem::path init_repo() {
    const std::filesystem::path repo = home.root() / "repo";
    std::filesystem::create_directories(repo);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"init", "-q", "-b", "main"},
                                               {"config", "user.name", "Velmora Test"},
                                               {"config", "user.email", "velmora-test@example.invalid"},
                                               {"config", "core.pager", "cat"},
                                               {"config", "color.ui", "false"},
                                               {"config", "commit.gpgsign", "false"}}) {
      git_in(repo, args);
    }
    return repo;
  }

  // Runs git in `repo` directly, for setting up and for checking; its output.
  std::string git_in(const std::filesystem::path& repo, const std::vector<std::string>& args) {
    std::vector<std::string> full{"-C", repo.string()};
    full.insert(full.end(), args.begin(), args.end());
    const auto result = velmora::testing::run_process("/usr/bin/git", full, {"HOME=" + home.root().string()});
    EXPECT_EQ(result.status, 0) << "git " << args.front() << ": " << result.err;
    return result.out;
  }

  std::string retained_output(const std::string& id) {
    auto snapshot = terminal::snapshot_terminal(*state->terminals, id);
    return snapshot ? snapshot->output : std::string();
  }

  // The retained output once the shell has gone quiet: the prompt after a
  // command arrives after the command's own end marker.
  std::string settled_output(const std::string& id) {
    std::string before = retained_output(id);
    for (int look = 0; look < 100; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::string now = retained_output(id);
      if (now == before) return now;
      before = std::move(now);
    }
    return before;
  }

  TempHome home;
  EventRecorder recorder;
  std::shared_ptr<AppState> state;
};

}  // namespace velmora::control::testing
