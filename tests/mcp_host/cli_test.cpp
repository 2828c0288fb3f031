// The command-line client as a real process against the MCP port: word forms,
// the exact request lines, the printed reply and the exit statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "common/json.hpp"
#include "control/app_state.hpp"
#include "control/events.hpp"
#include "control/gate.hpp"
#include "main/main.hpp"
#include "mcp_host/mcp_host.hpp"
#include "mcp_host/stdio_peers.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "terminal/terminal.hpp"

namespace velmora::mcp_host {
namespace {

using common::json;
using testing::bin;
using testing::run_process;

const testing::TempHome kHome;

// The fixed port the client connects to. kNotListening spells out the same number, so the two must
// change together.
constexpr std::uint16_t kMcpPort = 47823;
const std::string kNotListening =
    "Velmora is not listening on 127.0.0.1:47823. Start the desktop or velmora --headless.\n";
// The exact first line the client must send. It is compared byte for byte, so any change to the
// client's name, version or protocol version must be mirrored here.
const std::string kInitializeLine =
    R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientInfo":{"name":"velmora","version":"0.1.0"},"protocolVersion":"2024-11-05"}})";
// The peer's answer to initialize. Its id 1 matches the id of kInitializeLine.
const std::string kInitializeReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"resources":{},"tools":{"listChanged":false}},"protocolVersion":"2024-11-05","serverInfo":{"name":"Velmora","version":"0.1.0"}}})"
    "\n";

// Builds the one reply line a scripted peer sends to the client's tools/call request. It uses id
// 2, the id of that request. The text goes in as a single text content item, and is_error goes
// into "isError". The line ends with a line feed because the client reads whole lines.
std::string tool_reply(const std::string& text, bool is_error) {
  const json content = json::array({json{{"text", text}, {"type", "text"}}});
  return common::to_compact(
             json{{"id", 2}, {"jsonrpc", "2.0"}, {"result", {{"content", content}, {"isError", is_error}}}}) +
         "\n";
}

// A peer that answers "initialize" and "tools/call" with fixed lines and keeps what it received.
class RecordingInstance {
 public:
  // The script runs for each accepted connection. It reads the initialize line, replies, and reads
  // the tool call line. If the client stops early, fewer lines are recorded. Each connection
  // overwrites m_lines, and the tests make one connection per instance.
  explicit RecordingInstance(std::string tools_call_reply)
      : m_peer(kMcpPort, [this, reply = std::move(tools_call_reply)](int fd) {
          std::string buffer;
          std::vector<std::string> lines;
          // The same buffer is passed to both reads, so bytes read past the first line feed are
          // kept for the second line.
          if (auto first = testing::read_socket_line(fd, buffer)) {
            lines.push_back(*first);
            testing::send_text(fd, kInitializeReply);
            if (auto second = testing::read_socket_line(fd, buffer)) {
              lines.push_back(*second);
              testing::send_text(fd, reply);
            }
          }
          // The lines are published only after the last reply has been sent. A reader can
          // therefore find them empty even after the client process has exited.
          std::lock_guard lock(m_mutex);
          m_lines = std::move(lines);
        }) {}

  [[nodiscard]] bool listening() const { return m_peer.listening(); }
  [[nodiscard]] int accepted() const { return m_peer.accepted(); }
  std::vector<std::string> lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;  // guarded by m_mutex
  // Declared last, so it is constructed after the mutex and the lines its script uses through
  // this, and destroyed before them.
  testing::ScriptedPeer m_peer;
};

// Each word form must produce exactly one tools/call line. "workspace create" without a name sends
// the name "Terminal". The words after "exec" are joined with single spaces and kept as given:
// {"echo","\"a  b\"","'c'"} becomes echo "a  b" 'c', with the double space inside the word kept
// and the quotes unchanged.
TEST(CliWordForms, EachFormSendsItsToolCall) {
  struct Case {
    std::vector<std::string> words;
    std::string tools_call_line;
  };
  const Case kCases[] = {
      {{"status"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"velmora_app_status"}})"},
      {{"diagnostics"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"velmora_diagnostics"}})"},
      {{"ai", "list"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"velmora_ai_sessions"}})"},
      {{"mcp", "status"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"velmora_mcp_status"}})"},
      {{"mcp", "start"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"velmora_mcp_start"}})"},
      {{"mcp", "stop"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"velmora_mcp_stop"}})"},
      {{"git", "status"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"velmora_git_status"}})"},
      {{"project", "detect"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"velmora_project_detect"}})"},
      {{"terminal", "list"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"velmora_process_list"}})"},
      {{"workspace", "list"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"velmora_workspace_list"}})"},
      {{"workspace", "create"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"name":"Terminal"},"name":"velmora_workspace_create"}})"},
      {{"workspace", "create", "api"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"name":"api"},"name":"velmora_workspace_create"}})"},
      {{"exec", "npm", "run", "build"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"command":"npm run build"},"name":"velmora_execute"}})"},
      {{"exec", "echo", "\"a  b\"", "'c'"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"command":"echo \"a  b\" 'c'"},"name":"velmora_execute"}})"},
      {{"exec", "grüße"},
       R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"command":"grüße"},"name":"velmora_execute"}})"},
  };
  for (const auto& c : kCases) {
    // Labels a case by its first two words only, so {"exec","npm","run","build"} is traced as
    // "exec npm".
    SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
    // A fresh peer for each case. It is destroyed at the end of the iteration, before the next
    // case binds the same port.
    RecordingInstance instance(tool_reply(R"({"success":true})", false));
    ASSERT_TRUE(instance.listening());
    const auto result = run_process(bin("velmora"), c.words);
    EXPECT_EQ(result.status, 0) << result.err;
    // The tool text {"success":true} is printed again, indented with two spaces.
    EXPECT_EQ(result.out, "{\n  \"success\": true\n}\n");
    EXPECT_EQ(result.err, "");
    // The peer records the lines after its last reply, which the client may
    // outrun on its way out.
    std::vector<std::string> lines = instance.lines();
    // Polls up to 1000 times, 10 ms apart (about 10 s), before the size check fails.
    for (int look = 0; look < 1000 && lines.size() < 2; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lines = instance.lines();
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], kInitializeLine);
    EXPECT_EQ(lines[1], c.tools_call_line);
  }
}

// Word forms outside the table are usage errors. These include a wrong case ("List"), extra words
// and a missing subcommand. Each one exits with status 2, prints nothing on stdout, and prints the
// usage text plus a line feed on stderr.
TEST(CliWordForms, FormsOutsideTheTableAreUsageErrors) {
  const std::vector<std::vector<std::string>> kCases = {
      {"git", "log"},
      {"git"},
      {"exec"},
      {"status", "now"},
      {"workspace", "create", "api", "extra"},
      {"workspace"},
      {"workspace", "delete"},
      {"ai"},
      {"ai", "List"},
      {"terminal", "list", "all"},
      {"project", "detect", "."},
      {"diagnostics", "full"},
      {"git", "status", "--short"},
  };
  // A listener that does nothing. It exists only so that accepted() can prove the client never
  // connected.
  testing::ScriptedPeer instance(kMcpPort, [](int) {});
  ASSERT_TRUE(instance.listening());
  for (const auto& words : kCases) {
    std::string joined;
    for (const auto& word : words) joined += word + " ";
    SCOPED_TRACE(joined);
    const auto result = run_process(bin("velmora"), words);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string(main::kUsage) + "\n");
  }
  // Nothing is sent for a usage error: no connection was even made.
  EXPECT_EQ(instance.accepted(), 0);
}

// Tool text is printed pretty-printed when it parses as JSON, and printed as it is otherwise,
// followed by a line feed. "42" is JSON and prints unchanged. Empty text prints as just "\n". The
// é is printed as the character itself, not as an escape.
TEST(CliReply, ToolTextIsPrintedPrettyOrAsItIs) {
  struct Case {
    const char* name;
    std::string text;
    std::string printed;
  };
  const Case kCases[] = {
      {"keys sorted, two spaces", R"({"b":[1,{}],"a":{"z":null,"y":"é"},"c":[]})",
       "{\n  \"a\": {\n    \"y\": \"é\",\n    \"z\": null\n  },\n  \"b\": [\n    1,\n    {}\n  ],\n  \"c\": []\n}\n"},
      {"a plain sentence", "Nothing to report.", "Nothing to report.\n"},
      {"empty text", "", "\n"},
      {"a JSON number", "42", "42\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingInstance instance(tool_reply(c.text, false));
    ASSERT_TRUE(instance.listening());
    const auto result = run_process(bin("velmora"), {"status"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.printed);
    EXPECT_EQ(result.err, "");
  }
}

// Each broken exchange exits with status 1 and prints nothing on stdout. A JSON-RPC error object,
// even one returned to initialize, is written compactly to stderr.
TEST(CliReply, ExchangeFailuresExitOne) {
  struct Case {
    const char* name;
    testing::ScriptedPeer::Script script;
    std::string err;
  };
  const Case kCases[] = {
      {"closed before the initialize reply",
       [](int fd) {
         std::string buffer;
         (void)testing::read_socket_line(fd, buffer);
       },
       "MCP closed the connection\n"},
      {"closed before the tool reply",
       [](int fd) {
         std::string buffer;
         (void)testing::read_socket_line(fd, buffer);
         testing::send_text(fd, kInitializeReply);
         (void)testing::read_socket_line(fd, buffer);
       },
       "MCP closed the connection\n"},
      {"a JSON-RPC error",
       [](int fd) {
         std::string buffer;
         (void)testing::read_socket_line(fd, buffer);
         testing::send_text(fd, kInitializeReply);
         (void)testing::read_socket_line(fd, buffer);
         testing::send_text(fd, R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"
                                "\n");
       },
       R"({"code":-32601,"message":"Method not found"})"
       "\n"},
      {"an error to initialize",
       [](int fd) {
         std::string buffer;
         (void)testing::read_socket_line(fd, buffer);
         testing::send_text(fd, R"({"error":{"code":-32000,"message":"busy"},"id":1,"jsonrpc":"2.0"})"
                                "\n");
       },
       R"({"code":-32000,"message":"busy"})"
       "\n"},
      {"invalid UTF-8",
       [](int fd) {
         std::string buffer;
         (void)testing::read_socket_line(fd, buffer);
         // The 0xff byte makes the reply invalid UTF-8. The client reports this with its own
         // message rather than a parse error.
         testing::send_text(fd, "{\"id\":1,\"result\":\"\xff\"}\n");
       },
       "stream did not contain valid UTF-8\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedPeer instance(kMcpPort, c.script);
    ASSERT_TRUE(instance.listening());
    const auto result = run_process(bin("velmora"), {"ai", "list"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

// Only the substring "parse error" is checked, because the rest of the message comes from the JSON
// parser.
TEST(CliReply, NotJsonIsTheParsersError) {
  testing::ScriptedPeer instance(kMcpPort, [](int fd) {
    std::string buffer;
    (void)testing::read_socket_line(fd, buffer);
    testing::send_text(fd, "hello there\n");
  });
  ASSERT_TRUE(instance.listening());
  const auto result = run_process(bin("velmora"), {"status"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("parse error"), std::string::npos) << result.err;
}

// No peer is bound here. Every form, including those with arguments, fails with exit status 1 and
// the same message. This holds only while nothing else listens on the port.
TEST(CliInstance, NothingListeningExitsOneWithTheMessage) {
  const std::vector<std::vector<std::string>> kCases = {
      {"status"}, {"mcp", "stop"}, {"exec", "ls"}, {"workspace", "create"}};
  for (const auto& words : kCases) {
    SCOPED_TRACE(words.front());
    const auto result = run_process(bin("velmora"), words);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kNotListening);
  }
}

// A real endpoint of this process on the MCP port, as a desktop or headless server holds it.
class CliAgainstInstance : public ::testing::Test {
 protected:
  // Called without an address, the endpoint must bind the port the client dials. Otherwise every
  // test in this fixture would get kNotListening.
  void SetUp() override {
    auto started = start_mcp_endpoint(state);
    ASSERT_TRUE(started) << started.error().message;
    endpoint = std::move(*started);
  }
  // Stopping the endpoint frees the port for the next test that binds it.
  void TearDown() override { stop_mcp_endpoint(endpoint); }

  // Shared with the endpoint, so tests can change permissions and read flags directly while the
  // client runs.
  SharedState state = control::make_serving_state();
  McpEndpoint endpoint;
};

// The client's own session shows up in the snapshot.
TEST_F(CliAgainstInstance, StatusPrintsTheSnapshotPrettyWithSortedKeys) {
  const auto result = run_process(bin("velmora"), {"status"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const json snapshot = json::parse(result.out);
  // Comparing the output with a re-dump of its own parse checks the whole layout: the two-space
  // indent and the parser's key order.
  EXPECT_EQ(result.out, snapshot.dump(2) + "\n");
  EXPECT_EQ(snapshot["name"], "Velmora");
  EXPECT_EQ(snapshot["mcpRunning"], true);
  // The client's own session was listed while it ran, and closed when it left.
  EXPECT_EQ(snapshot["clients"].size(), 1u);
  EXPECT_EQ(snapshot["clients"][0]["client"], "velmora");
}

// The steps depend on their order. The client stops MCP control, then a tool is refused, then a
// start fails with no prompt, and finally a start succeeds once a prompt answers.
TEST_F(CliAgainstInstance, RefusedToolIsPrintedAndExitsOne) {
  // Switching MCP off needs no desktop to confirm it at this level.
  control::set_permission(*state, storage::PermissionLevel::kFullControl);
  const auto stopped = run_process(bin("velmora"), {"mcp", "stop"});
  ASSERT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  // Only the flag is cleared. The endpoint keeps serving, which is why the next call still gets a
  // reply.
  EXPECT_FALSE(state->mcp_enabled.load());

  // While MCP control is off every tool but velmora_mcp_start is refused.
  const auto refused = run_process(bin("velmora"), {"ai", "list"});
  // A refusal arrives as a tool result, not as an exchange failure. The client exits with status
  // 1, prints the failure on stdout and leaves stderr empty.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "");
  const json failure = json::parse(refused.out);
  EXPECT_EQ(refused.out, failure.dump(2) + "\n");
  EXPECT_EQ(failure["success"], false);
  EXPECT_EQ(failure["code"], "MCP_DISABLED");

  // Turning it back on is the user's answer, which this instance, without a
  // prompt, cannot ask for: the switch stays off.
  const auto unanswered = run_process(bin("velmora"), {"mcp", "start"});
  EXPECT_EQ(unanswered.status, 1);
  EXPECT_EQ(json::parse(unanswered.out)["message"], control::kNobodyToAskText);
  EXPECT_FALSE(state->mcp_enabled.load());

  // Where a prompt is installed and the user allows it, the switch comes back on.
  control::install_control_sink(*state, [this](const control::ControlEvent& event) {
    if (const auto* confirm = std::get_if<control::control_events::Confirm>(&event)) {
      (void)control::answer_confirmation(*state, confirm->id, true);
    }
  });
  const auto started = run_process(bin("velmora"), {"mcp", "start"});
  EXPECT_EQ(started.status, 0) << started.out << started.err;
  EXPECT_TRUE(state->mcp_enabled.load());
  // With the switch back on, the tool refused earlier is served again.
  EXPECT_EQ(run_process(bin("velmora"), {"ai", "list"}).status, 0);
}

TEST_F(CliAgainstInstance, PermissionRefusalExitsOne) {
  control::set_permission(*state, storage::PermissionLevel::kReadOnly);
  // Read-only permission must refuse a workspace creation.
  const auto result = run_process(bin("velmora"), {"workspace", "create", "api"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "");
  const json failure = json::parse(result.out);
  EXPECT_EQ(failure["success"], false);
  EXPECT_EQ(failure["code"], "PERMISSION_DENIED");
  // No terminal exists, so the refusal came before any workspace was made.
  EXPECT_TRUE(terminal::list_terminals(*state->terminals).empty());
}

}  // namespace
}  // namespace velmora::mcp_host
