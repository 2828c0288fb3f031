// A real desktop state in a private data directory, without the window and
// without the MCP endpoint, with every posted event recorded. Its registry of
// external MCP servers is stopped before the terminals at the end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/commands.hpp"
#include "control/events.hpp"
#include "mcp/stub_server.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::commands::testing {

struct PostedEvent {
  std::string name;
  common::json payload;
};

class DesktopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    if (!initial_settings.empty()) velmora::testing::write_file(settings_path(), initial_settings);
    state = std::make_shared<DesktopState>();
    state->config = config_for_test();
    state->storage = storage::load_storage();
    state->terminals = std::make_shared<terminal::TerminalManager>();
    state->auth = auth::new_auth_service(state->config, state->storage);
    state->connectivity = connection::new_connection_monitor();
    state->mcp = new_mcp_registry(state->storage);
    auto post = [this](std::string_view name, std::string payload) {
      std::lock_guard lock(m_mutex);
      m_events.push_back({std::string(name), common::json::parse(payload)});
      if (m_watch) m_watch(m_events.back());
    };
    state->terminals->install_sink(state::desktop_terminal_sink(post, state->storage));
    state->control =
        control::build_app_state(state->terminals, state->storage, state->auth, state->connectivity, state->config);
    control::install_control_sink(*state->control, state::desktop_control_sink(post));
    state->post = post;
  }

  void TearDown() override {
    if (!state) return;
    shutdown_mcp_servers(*state->mcp);
    terminal::shutdown_all_terminals(*state->terminals);
    // The sink saves directories on a thread of its own: let it finish while
    // the recorded events can still take what it posts.
    state->terminals->install_sink({});
  }

  virtual config::AppConfig config_for_test() {
    config::AppConfig config;
    config.auth_url = "https://auth.example.test";
    config.api_url = "https://auth.example.test";
    config.redirect_uri = "http://127.0.0.1:47821/callback";
    return config;
  }

  [[nodiscard]] std::filesystem::path settings_path() const {
    return home.path() / "data" / "velmora" / "settings.json";
  }

  // Runs a command by name; fails the test for a name outside the table.
  CommandReply call(std::string_view name, const common::json& args = common::json::object()) {
    const CommandRow* row = find_command(name);
    EXPECT_NE(row, nullptr) << name;
    if (row == nullptr) return {};
    return run_command(*row, *state, args);
  }
  common::json value(std::string_view name, const common::json& args = common::json::object()) {
    const auto reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
    return common::json::parse(reply.json);
  }

  // The "request" of mcp_connect for the Node stub server; its pid file and the
  // record of the lines it receives are named after `tag`.
  common::json stub_request(const std::string& tag, const std::vector<std::string>& flags = {},
                            const std::string& name = "stub") {
    auto args = common::json::array({velmora::testing::stub_server_script()});
    for (const auto& flag : flags) args.push_back(flag);
    for (const auto& [flag, suffix] : {std::pair{"--pid-file", ".pid"}, std::pair{"--record", ".record"}}) {
      args.push_back(flag);
      args.push_back((home / (tag + suffix)).string());
    }
    return {{"name", name}, {"command", "node"}, {"args", args}};
  }
  // The stub's process id, waiting for it to start; -1 if it never does.
  pid_t stub_pid(const std::string& tag) { return velmora::testing::read_pid_file(home / (tag + ".pid")).value_or(-1); }
  // How many lines the stub received that hold `needle`.
  std::size_t stub_received(const std::string& tag, const std::string& needle) {
    return velmora::testing::count_lines_with(home / (tag + ".record"), needle);
  }

  // Calls `watch` with every event from now on, on the thread that posts it,
  // while the event is being recorded.
  void watch_events(std::function<void(const PostedEvent&)> watch) {
    std::lock_guard lock(m_mutex);
    m_watch = std::move(watch);
  }

  std::vector<PostedEvent> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<common::json> payloads(std::string_view name, std::string_view type) {
    std::vector<common::json> out;
    for (const auto& event : events()) {
      if (event.name == name && event.payload.value("type", "") == type) out.push_back(event.payload);
    }
    return out;
  }

  static bool wait_until(const std::function<bool()>& condition,
                         std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

  velmora::testing::TempDir home;
  std::string initial_settings;
  std::shared_ptr<DesktopState> state;

 private:
  std::mutex m_mutex;
  std::vector<PostedEvent> m_events;                // guarded by m_mutex
  std::function<void(const PostedEvent&)> m_watch;  // guarded by m_mutex
};

}  // namespace velmora::commands::testing
