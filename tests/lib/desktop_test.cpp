// The desktop's exit as the window's end runs it, without a display: the exit
// hook, then the command runner's tasks joined.
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "commands/desktop_fixture.hpp"
#include "lib/lib.hpp"
#include "support/socket_client.hpp"

namespace velmora::lib {
namespace {

using common::json;
using velmora::testing::process_ended;
using velmora::testing::process_gone;
using namespace std::chrono_literals;

// The replies the runner settles, by call.
class Replies {
 public:
  void add(std::uint64_t call, commands::CommandReply reply) {
    {
      std::lock_guard lock(m_mutex);
      m_replies.emplace(call, std::move(reply));
    }
    m_changed.notify_all();
  }
  std::optional<commands::CommandReply> wait_for(std::uint64_t call, std::chrono::seconds limit = 60s) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return m_replies.contains(call); })) return std::nullopt;
    return m_replies.at(call);
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::uint64_t, commands::CommandReply> m_replies;  // guarded by m_mutex
};

class DesktopExit : public commands::testing::DesktopFixture {};

TEST_F(DesktopExit, ReapsBothServersBeforeTheEndpointStopsAndTheShellsEnd) {
  auto endpoint = mcp_host::start_mcp_endpoint(state->control, "127.0.0.1:0");
  ASSERT_TRUE(endpoint) << endpoint.error().message;
  const auto port = endpoint->local_address.port();
  {
    std::lock_guard lock(state->endpoint_mutex);
    state->endpoint = std::move(*endpoint);
  }

  Replies replies;
  auto runner = std::make_unique<CommandRunner>(
      state, [&](std::uint64_t call, commands::CommandReply reply) { replies.add(call, std::move(reply)); });
  runner->submit(1, "mcp_connect", {{"request", stub_request("a")}});
  // This one leaves a grandchild in its process group holding its output.
  runner->submit(2, "mcp_connect",
                 {{"request", stub_request("b", {"--grandchild", "group", "--grandchild-pid-file",
                                                 (home / "b.grandchild").string()})}});
  std::string ids[2];
  for (const std::uint64_t connect : {1u, 2u}) {
    const auto reply = replies.wait_for(connect);
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
    ids[connect - 1] = json::parse(reply->json)["id"].get<std::string>();
  }
  const pid_t a = stub_pid("a");
  const pid_t b = stub_pid("b");
  const pid_t grandchild = velmora::testing::read_pid_file(home / "b.grandchild").value_or(-1);
  ASSERT_GT(grandchild, 1);

  // A tool call that the server never answers, waiting as a task.
  runner->submit(3, "mcp_call_tool", {{"request", {ids[0], "hang", json::object(), true}}});
  ASSERT_TRUE(velmora::testing::eventually([&] { return stub_received("a", "hang") == 1; }));

  const auto shell = value("terminal_create", {{"request", {{"id", "ws_exit"}}}});
  const pid_t shell_pid = shell["pid"].get<pid_t>();
  // What the shell's end finds: it is hung up last.
  struct AtShellExit {
    std::mutex mutex;
    bool seen = false;              // guarded by mutex
    bool servers_gone = false;      // guarded by mutex
    bool endpoint_stopped = false;  // guarded by mutex
  };
  auto at_exit = std::make_shared<AtShellExit>();
  watch_events([at_exit, a, b, desktop = state](const commands::testing::PostedEvent& event) {
    if (event.name != "terminal-event" || event.payload.value("type", "") != "exit") return;
    bool stopped = false;
    {
      std::lock_guard lock(desktop->endpoint_mutex);
      stopped = !desktop->endpoint.running();
    }
    std::lock_guard lock(at_exit->mutex);
    at_exit->seen = true;
    at_exit->servers_gone = process_gone(a) && process_gone(b);
    at_exit->endpoint_stopped = stopped;
  });

  // An AI client on the endpoint: its connection closes when the endpoint stops.
  velmora::testing::SocketClient client(port);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(client.send(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"exit-test","version":"1"}}})"
      "\n"));
  ASSERT_TRUE(client.read_line(60000));

  auto exiting = std::async(std::launch::async, [&] { on_desktop_exit(*state); });
  bool closed = false;
  client.read_to_end(120000, &closed);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(process_gone(a)) << "server a outlived the endpoint";
  EXPECT_TRUE(process_gone(b)) << "server b outlived the endpoint";
  // Killed with its group; its own parent may take a moment to collect it.
  EXPECT_TRUE(velmora::testing::eventually([&] { return process_ended(grandchild); }));
  ASSERT_EQ(exiting.wait_for(120s), std::future_status::ready);
  EXPECT_TRUE(process_gone(shell_pid));
  {
    std::lock_guard lock(at_exit->mutex);
    ASSERT_TRUE(at_exit->seen);
    EXPECT_TRUE(at_exit->servers_gone) << "a server outlived the shells";
    EXPECT_TRUE(at_exit->endpoint_stopped) << "the endpoint outlived the shells";
  }

  // The tasks are joined after the hook; the waiting call ended with its server.
  runner.reset();
  const auto waited = replies.wait_for(3, 0s);
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->json, R"({"code":"COMMAND_FAILED","message":"MCP server is not connected."})");
  // Nothing starts once the desktop is going.
  std::filesystem::remove(home / "a.pid");
  EXPECT_FALSE(call("mcp_start", {{"id", ids[0]}}).ok);
  EXPECT_FALSE(std::filesystem::exists(home / "a.pid"));
}

class ChildEnvironment : public commands::testing::DesktopFixture {
 protected:
  // What a new workspace shell and a new external server see of the variable.
  std::pair<std::string, std::string> seen_by_children(const std::string& tag) {
    const auto shell = value("terminal_create", {{"request", {{"cwd", home.path().string()}}}});
    const std::string id = shell["id"];
    const std::string probe = "echo \"[$((6*7))${WEBKIT_DISABLE_COMPOSITING_MODE-unset}]\"\n";
    EXPECT_TRUE(value("terminal_write", {{"id", id}, {"data", probe}})["written"].get<bool>());
    std::string in_shell;
    EXPECT_TRUE(velmora::testing::eventually([&] {
      const std::string output = value("terminal_snapshot", {{"id", id}})["output"];
      const auto at = output.find("[42");
      if (at == std::string::npos) return false;
      in_shell = output.substr(at + 3, output.find(']', at) - at - 3);
      return true;
    }));

    // The server writes its environment before it starts answering.
    const auto env_file = home / (tag + ".env");
    auto request = stub_request(tag);
    std::string script = "env > '" + env_file.string() + "'; exec node";
    for (const auto& arg : request["args"]) script += " '" + arg.get<std::string>() + "'";
    request["command"] = "sh";
    request["args"] = json::array({"-c", script});
    EXPECT_TRUE(call("mcp_connect", {{"request", request}}).ok);
    const std::string listed = "\n" + velmora::testing::read_file(env_file);
    const std::string key = "\nWEBKIT_DISABLE_COMPOSITING_MODE=";
    std::string in_server = "unset";
    if (const auto at = listed.find(key); at != std::string::npos) {
      const auto from = at + key.size();
      in_server = listed.substr(from, listed.find('\n', from) - from);
    }
    return {in_shell, in_server};
  }
};

// The desktop turns WebKit's compositing off for itself when there is no GPU;
// shells and servers get the environment the user started it with.
TEST_F(ChildEnvironment, TheWindowsOwnSettingStaysOutOfShellsAndServers) {
  const char* kName = "WEBKIT_DISABLE_COMPOSITING_MODE";
  // A value the user set is theirs: kept, and seen by every child.
  ::setenv(kName, "0", 1);
  prepare_webkit_environment(false);
  EXPECT_STREQ(::getenv(kName), "0");
  EXPECT_EQ(seen_by_children("user"), (std::pair<std::string, std::string>{"0", "0"}));

  ::unsetenv(kName);
  prepare_webkit_environment(true);
  EXPECT_EQ(::getenv(kName), nullptr);

  prepare_webkit_environment(false);
  EXPECT_STREQ(::getenv(kName), "1");  // for WebKit's own processes
  EXPECT_EQ(seen_by_children("own"), (std::pair<std::string, std::string>{"unset", "unset"}));
  ::unsetenv(kName);
}

}  // namespace
}  // namespace velmora::lib
