// The external-server client against real children: the Node stub server in its
// misbehaving modes, and plain programs that never speak MCP.
#include <dirent.h>
#include <signal.h>

#include <future>
#include <set>

#include <gtest/gtest.h>

#include "mcp/mcp.hpp"
#include "mcp/stub_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace velmora::mcp {
namespace {

using common::ordered_json;
using testing::count_lines_with;
using testing::eventually;
using testing::process_gone;
using testing::read_lines;
using testing::read_pid_file;
using testing::stub_server;
using testing::TempDir;

using namespace std::chrono_literals;

// Starts real children through McpServerConnection and checks the bytes they receive, the reported
// state and what becomes of each process. The children are either the Node stub server, with flags
// that make it misbehave, or plain programs such as sleep. connect_or_fail wraps connect: a failed
// result becomes a test failure and a null pointer, which the caller's ASSERT_TRUE stops on. The
// stub's --record and --pid-file outputs, read through the helpers, show what the server received
// and whether its process was reaped. State can change after a call returns, so many checks poll
// with eventually.
std::shared_ptr<McpServerConnection> connect_or_fail(const storage::SavedMcp& saved, McpClientOptions options = {}) {
  auto connection = McpServerConnection::connect(saved, options);
  EXPECT_TRUE(connection) << (connection ? "" : connection.error().message);
  return connection ? *connection : nullptr;
}

// Arguments are set before the name. With ordered_json that order is kept in the written line,
// which the byte-for-byte record comparison expects.
ordered_json call_args(std::string_view name, ordered_json arguments = ordered_json::object()) {
  ordered_json params = ordered_json::object();
  params["arguments"] = std::move(arguments);
  params["name"] = name;
  return params;
}

// Lists the descriptor numbers open in pid, read from /proc. The error_code overload means an
// unreadable directory gives an empty set instead of throwing.
std::set<std::string> open_descriptors(pid_t pid) {
  std::set<std::string> fds;
  const auto dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) fds.insert(entry.path().filename());
  return fds;
}

// The record file holds each line the stub read. Ids run 1, 2, 3 across initialize, tools/list and
// the call; the initialized notification has no id. Argument keys keep their insertion order, b
// before a.
TEST(McpServerConnection, WritesTheHandshakeAndRequestsByteForByte) {
  TempDir tmp;
  const auto record = tmp / "record";
  auto connection = connect_or_fail(stub_server({"--record", record}));
  ASSERT_TRUE(connection);
  auto response =
      connection->request("tools/call", call_args("echo", ordered_json::parse(R"({"b":1,"a":[true]})")), 30s);
  ASSERT_TRUE(response);
  EXPECT_EQ((*response)["result"]["content"][0]["text"], R"({"b":1,"a":[true]})");

  const std::vector<std::string> expected = {
      R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"Velmora","version":"0.1.0"},"protocolVersion":"2024-11-05"}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})",
      R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"b":1,"a":[true]},"name":"echo"}})",
  };
  EXPECT_EQ(read_lines(record), expected);
  connection->stop();
}

// The stub mixes log lines and a ping request into its output. The client must skip them, still
// connect, and keep the duplicate echo tool.
TEST(McpServerConnection, SkipsLogLinesAndLeavesServerRequestsUnanswered) {
  TempDir tmp;
  const auto record = tmp / "record";
  auto connection = connect_or_fail(stub_server({"--log-lines", "--ping", "--record", record}));
  ASSERT_TRUE(connection);
  const auto state = connection->state();
  EXPECT_EQ(state.status, "connected");
  EXPECT_EQ(state.message, "");
  std::string long_description;
  // 400 two-byte characters is exactly the description cap, so this description arrives whole.
  for (int i = 0; i < 400; ++i) long_description += "\u00e9";
  const std::vector<McpTool> expected = {
      {"echo", "Echo the arguments"}, {"long", long_description}, {"plain", ""}, {"echo", "duplicate"}};
  EXPECT_EQ(state.tools, expected);
  // The server's ping reused id 1; it was neither taken for the initialize
  // response nor answered.
  EXPECT_EQ(read_lines(record).size(), 3u);
  EXPECT_EQ(count_lines_with(record, "result"), 0u);
}

// With tools_list_timeout at 1 s, an unanswered tools/list still leaves the connection connected,
// with an empty tool list, instead of failing connect.
TEST(McpServerConnection, ServerThatNeverListsToolsConnectsWithNone) {
  McpClientOptions options;
  options.tools_list_timeout = 1s;
  auto connection = connect_or_fail(stub_server({"--no-tools-list"}), options);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->state().status, "connected");
  EXPECT_TRUE(connection->state().tools.empty());
}

TEST(McpServerConnection, StartFailuresReportAndReapTheChild) {
  TempDir tmp;
  struct Case {
    const char* name;
    storage::SavedMcp saved;
    std::string message;
  };
  // Appends --pid-file so the stub leaves its pid behind, and the test can later check that the
  // failed connect reaped it.
  auto with_pid = [&](std::vector<std::string> flags, const char* file) {
    flags.push_back("--pid-file");
    flags.push_back(tmp / file);
    return stub_server(flags);
  };
  storage::SavedMcp missing{"m", "m", "/nonexistent/velmora-stub", {}, {}, false};
  storage::SavedMcp not_on_path{"p", "p", "nosuchserver", {}, {}, false};
  storage::SavedMcp directory{"d", "d", tmp.path().string(), {}, {}, false};
  // The length argument keeps the embedded NUL, which an argument list cannot carry, so start
  // fails with the system's invalid-argument error.
  storage::SavedMcp nul_argument{"n", "n", "node", {std::string("a\0b", 3)}, {}, false};
  const Case kCases[] = {
      {"program not found", missing,
       "Could not start the MCP server: `/nonexistent/velmora-stub`: no such file or directory"},
      {"not on the search path", not_on_path,
       "Could not start the MCP server: `nosuchserver`: no such file or directory"},
      {"program is a directory", directory,
       "Could not start the MCP server: `" + tmp.path().string() + "`: permission denied"},
      {"argument with NUL", nul_argument, "Could not start the MCP server: Invalid argument (os error 22)"},
      {"dies after one error line", with_pid({"--stderr", "fatal: no config", "--exit-at-start"}, "dies"),
       "MCP server did not complete initialization."},
      {"rejects initialize", with_pid({"--reject-init"}, "rejects"), "MCP server rejected initialization."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto connection = McpServerConnection::connect(c.saved);
    ASSERT_FALSE(connection);
    // Spawn failures and handshake failures share the COMMAND_FAILED code; only the message tells
    // them apart.
    EXPECT_EQ(connection.error().code, "COMMAND_FAILED");
    EXPECT_EQ(connection.error().message, c.message);
  }
  // Only the two stub cases started a child. Both must be fully gone, neither running nor left as
  // a zombie.
  for (const char* file : {"dies", "rejects"}) {
    SCOPED_TRACE(file);
    const auto pid = read_pid_file(tmp / file);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(process_gone(*pid));
  }
}

// After listing tools, the stub writes one padded 300-character line to standard error and exits.
// The message is that line trimmed of surrounding whitespace and cut to 240 characters.
TEST(McpServerConnection, FirstErrorLineAndExitShowAsDisconnected) {
  const std::string line = std::string(300, 'x');
  auto connection = connect_or_fail(stub_server({"--exit-after-list", "--after-list-stderr", "  \t" + line + "  "}));
  ASSERT_TRUE(connection);
  EXPECT_TRUE(eventually([&] {
    const auto state = connection->state();
    return state.status == "disconnected" && !state.message.empty();
  }));
  EXPECT_EQ(connection->state().message, std::string(240, 'x'));
  // Still listed with its tools; once the process has ended, a request finds
  // the pipe closed.
  ASSERT_TRUE(eventually([&] { return testing::process_ended(connection->pid()); }));
  EXPECT_FALSE(connection->state().tools.empty());
  auto response = connection->request("tools/call", call_args("echo"), 30s);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, common::codes::kCommandFailed);
  EXPECT_EQ(response.error().message, "Could not write to the MCP server.");
}

// Invalid UTF-8 on standard output marks the connection disconnected, while the process keeps
// running.
TEST(McpServerConnection, OutputThatIsNotUtf8EndsTheConnection) {
  auto connection = connect_or_fail(stub_server({"--bad-utf8-after-list"}));
  ASSERT_TRUE(connection);
  EXPECT_TRUE(eventually([&] { return connection->state().status == "disconnected"; }));
  // Its input is still open, but no answer can come: a request ends at once
  // instead of at its deadline.
  auto response = connection->request("tools/call", call_args("echo"), 120s);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, common::codes::kDisconnected);
  // The process still runs until it is stopped, and then it is reaped.
  const pid_t pid = connection->pid();
  EXPECT_FALSE(process_gone(pid));
  connection->stop();
  EXPECT_TRUE(process_gone(pid));
}

TEST(McpServerConnection, DrainsAFloodOnStandardError) {
  // Four megabytes on standard error before every answer: a client that read
  // only the first line would leave the server blocked on a full pipe.
  auto connection = connect_or_fail(stub_server({"--stderr", " first line ", "--flood-stderr", "4000000"}));
  ASSERT_TRUE(connection);
  // The message is the first standard-error line, trimmed; the flood that follows does not replace
  // it.
  EXPECT_EQ(connection->state().message, "first line");
  for (int i = 0; i < 3; ++i) {
    auto response = connection->request("tools/call", call_args("echo", {{"i", i}}), 30s);
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["result"]["content"][0]["text"], "{\"i\":" + std::to_string(i) + "}");
  }
}

// In group mode the grandchild stays in the child's process group and dies with it. In escaped
// mode it survives the stop, so the test kills it. Either way, stop must return even though the
// grandchild may still hold the output pipe.
TEST(McpServerConnection, StopDoesNotWaitForAGrandchildHoldingOutput) {
  struct Case {
    const char* mode;
    bool survives;  // escaped its group, so the group kill does not reach it
  };
  for (const Case c : {Case{"group", false}, Case{"escaped", true}}) {
    SCOPED_TRACE(c.mode);
    TempDir tmp;
    auto connection =
        connect_or_fail(stub_server({"--grandchild", c.mode, "--grandchild-pid-file", tmp / "grandchild"}));
    ASSERT_TRUE(connection);
    const auto grandchild = read_pid_file(tmp / "grandchild");
    ASSERT_TRUE(grandchild);
    const pid_t pid = connection->pid();

    // Run on another thread, so a stop that hangs fails wait_for instead of blocking the test for
    // good.
    auto stopped = std::async(std::launch::async, [&] { connection->stop(); });
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(connection->state().status, "disconnected");
    if (c.survives) {
      EXPECT_FALSE(process_gone(*grandchild));
      // The pid > 1 check keeps kill away from 0 and 1, which would signal a whole group or init.
      if (*grandchild > 1) ::kill(*grandchild, SIGKILL);
    } else {
      EXPECT_TRUE(eventually([&] { return process_gone(*grandchild); }));
    }
  }
}

// The stub's env tool reports the listed variables, with null for any it did not receive.
// VELMORA_MCP is forced to 1 over a saved 0. Both withheld variables are dropped unless the user
// saved them for this server. Inherited variables pass through.
TEST(McpServerConnection, EnvironmentWithholdsSecretsAndForcesTheMcpFlag) {
  testing::ScopedEnv env;
  env.set("VELMORA_SERVER_TOKEN", "server-token");
  env.set("TAVRIN_CLIENT_SECRET", "client-secret");
  env.set("INHERITED_VAR", "inherited");
  struct Case {
    const char* name;
    std::map<std::string, std::string> saved;
    const char* expected;
  };
  const Case kCases[] = {
      {"saved 0 is overridden",
       {{"VELMORA_MCP", "0"}, {"SAVED_VAR", "saved"}},
       R"({"INHERITED_VAR":"inherited","SAVED_VAR":"saved","TAVRIN_CLIENT_SECRET":null,"VELMORA_MCP":"1","VELMORA_SERVER_TOKEN":null})"},
      {"a secret saved for the server reaches it",
       {{"TAVRIN_CLIENT_SECRET", "mine"}},
       R"({"INHERITED_VAR":"inherited","SAVED_VAR":null,"TAVRIN_CLIENT_SECRET":"mine","VELMORA_MCP":"1","VELMORA_SERVER_TOKEN":null})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh stub for each case, so SAVED_VAR from the first case does not reach the second.
    auto saved = stub_server({});
    saved.env = c.saved;
    auto connection = connect_or_fail(saved);
    ASSERT_TRUE(connection);
    auto response = connection->request("tools/call", call_args("env"), 30s);
    ASSERT_TRUE(response);
    EXPECT_EQ(common::json((*response)["result"]["env"]).dump(), c.expected);
  }
}

// The other connection's pipes are open when sleep starts. The sleeper must end up holding only 0,
// 1 and 2, so no descriptor crosses into the child.
TEST(McpServerConnection, ChildHoldsOnlyItsThreeStandardStreams) {
  // Another live server first, so that there are pipes that could leak.
  auto other = connect_or_fail(stub_server({}));
  ASSERT_TRUE(other);
  // Unlike connect, start returns without a handshake, so a program that never speaks MCP can be
  // used.
  auto started = McpServerConnection::start({"s", "s", "sleep", {"300"}, {}, false});
  ASSERT_TRUE(started);
  auto& sleeper = *started;
  const std::set<std::string> standard = {"0", "1", "2"};
  EXPECT_TRUE(eventually([&] { return open_descriptors(sleeper->pid()) == standard; }))
      << open_descriptors(sleeper->pid()).size();
  // Its own process group, so a stop reaches everything it starts.
  EXPECT_EQ(::getpgid(sleeper->pid()), sleeper->pid());
  const pid_t pid = sleeper->pid();
  sleeper->stop();
  EXPECT_TRUE(process_gone(pid));
}

TEST(McpServerConnection, WriteToAServerThatNeverReadsGivesUp) {
  auto started = McpServerConnection::start({"s", "s", "sleep", {"300"}, {}, false});
  ASSERT_TRUE(started);
  auto& sleeper = *started;
  // Far more than a pipe holds.
  auto response = sleeper->request("tools/call", call_args("echo", {{"blob", std::string(4 << 20, 'a')}}), 1s);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, common::codes::kCommandFailed);
  EXPECT_EQ(response.error().message, "Could not write to the MCP server.");
  // The failed write leaves the state unchanged; it stays connecting because no handshake ran.
  EXPECT_EQ(sleeper->state().status, "connecting");
}

// The hang tool never answers. The record count shows the request reached the stub before stop is
// called, so stop alone must wake the caller with DISCONNECTED, long before 120 s.
TEST(McpServerConnection, StopEndsAWaitingRequestAtOnce) {
  TempDir tmp;
  const auto record = tmp / "record";
  auto connection = connect_or_fail(stub_server({"--record", record}));
  ASSERT_TRUE(connection);
  auto waiting =
      std::async(std::launch::async, [&] { return connection->request("tools/call", call_args("hang"), 120s); });
  ASSERT_TRUE(eventually([&] { return count_lines_with(record, "hang") == 1; }));
  connection->stop();
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  auto response = waiting.get();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, common::codes::kDisconnected);
}

// The crash tool makes the stub exit during the call. The wait ends with DISCONNECTED, and the
// stub's last standard-error line appears as the message.
TEST(McpServerConnection, ServerExitDuringACallEndsTheWait) {
  auto connection = connect_or_fail(stub_server({}));
  ASSERT_TRUE(connection);
  auto response = connection->request("tools/call", call_args("crash"), 120s);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, common::codes::kDisconnected);
  EXPECT_TRUE(eventually([&] { return connection->state().message == "crashing now"; }));
}

// Six calls overlap under the stub's 200 ms delay, with log lines mixed into its output. Each
// future must get the echo of its own n, so every response reaches the caller that sent the
// request.
TEST(McpServerConnection, ConcurrentRequestsGetTheirOwnResponses) {
  auto connection = connect_or_fail(stub_server({"--delay", "200", "--log-lines"}));
  ASSERT_TRUE(connection);
  std::vector<std::future<common::Result<ordered_json>>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] {
      return connection->request("tools/call", call_args("echo", {{"n", i}}), 60s);
    }));
  }
  for (int i = 0; i < 6; ++i) {
    auto response = calls[i].get();
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["result"]["content"][0]["text"], "{\"n\":" + std::to_string(i) + "}");
  }
}

// A 300 ms deadline on a call that never returns gives TIMED_OUT. The next request on the same
// connection must still succeed.
TEST(McpServerConnection, ATimedOutRequestLeavesTheConnectionUsable) {
  auto connection = connect_or_fail(stub_server({}));
  ASSERT_TRUE(connection);
  auto hung = connection->request("tools/call", call_args("hang"), 300ms);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().code, common::codes::kTimedOut);
  auto response = connection->request("tools/call", call_args("echo"), 30s);
  EXPECT_TRUE(response);
}

// The first stub answers every message after 1.5 s and still reports all four tools.
TEST(McpServerConnection, HandshakeWaitsForASlowServerUpToItsLimit) {
  TempDir tmp;
  // Answers after a second and a half: well inside the default limits.
  auto slow = connect_or_fail(stub_server({"--delay", "1500"}));
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->state().status, "connected");
  EXPECT_EQ(slow->state().tools.size(), 4u);

  // Never answers in time: the handshake gives up and the child is reaped. The
  // limit leaves a loaded machine time to start Node and write the pid file.
  McpClientOptions impatient;
  impatient.initialize_timeout = std::chrono::seconds(5);
  // A delay of 600000 ms never fits inside the 5 s initialize limit.
  auto never = McpServerConnection::connect(stub_server({"--delay", "600000", "--pid-file", tmp / "pid"}), impatient);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().message, "MCP server did not complete initialization.");
  const auto pid = read_pid_file(tmp / "pid");
  ASSERT_TRUE(pid);
  EXPECT_TRUE(process_gone(*pid));
}

}  // namespace
}  // namespace velmora::mcp
