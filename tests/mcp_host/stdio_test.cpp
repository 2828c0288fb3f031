// `velmora mcp` as a real process: the private hub when nothing listens on the
// MCP port, the byte bridge when an instance does.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "common/json.hpp"
#include "control/app_state.hpp"
#include "control/gate.hpp"
#include "mcp_host/mcp_host.hpp"
#include "mcp_host/stdio_peers.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

namespace velmora::mcp_host {
namespace {

using common::json;
using testing::bin;
using testing::PipedChild;
using testing::run_process;

// Built at static initialisation and kept until the binary exits, so it outlives every test below,
// including each child velmora started here.
const testing::TempHome kHome;

// The port named in both stderr messages. The hub tests need it free, and the ScriptedPeer tests
// listen on it so that the bridge finds them.
constexpr std::uint16_t kMcpPort = 47823;
// Compared byte for byte with the child's stderr, so any change to the hub's wording must be
// copied here too.
const std::string kHubMessage =
    "velmora mcp: nothing is listening on 127.0.0.1:47823. Starting a separate headless hub. These PTYs are not "
    "the desktop's.\n";
const std::string kBridgeMessage = "velmora mcp: using the desktop control API at 127.0.0.1:47823\n";
// The keys come out sorted (id, jsonrpc, result). The protocolVersion is the hub's own 2024-11-05,
// not the 2025-06-18 that initialize_line asks for.
const std::string kInitializeReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"resources":{},"tools":{"listChanged":false}},"protocolVersion":"2024-11-05","serverInfo":{"name":"Velmora","version":"0.1.0"}}})"
    "\n";
// The id is null because no id could be read from an unparsable line.
const std::string kParseErrorReply = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"
                                     "\n";
// Ends with a line feed. The first hub test strips that last byte to send a final line without
// one.
const std::string kPing7 = R"({"jsonrpc":"2.0","id":7,"method":"ping"})"
                           "\n";
const std::string kPing7Reply = R"({"id":7,"jsonrpc":"2.0","result":{}})"
                                "\n";

// Splices the client name in without escaping, so the name must hold no quote or backslash. The
// sessions resource later lists this name.
std::string initialize_line(const std::string& client) {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":")" + client +
         R"("},"protocolVersion":"2025-06-18"}})"
         "\n";
}

const std::string kReadSessions =
    R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"velmora://ai/sessions"}})"
    "\n";

// The clients named in a resources/read reply of velmora://ai/sessions.
std::vector<std::string> session_clients(const std::string& reply_line) {
  // The resource's text is itself a JSON document. It is parsed twice: first the JSON-RPC
  // envelope, then contents[0].text.
  const json reply = json::parse(reply_line);
  const json sessions = json::parse(reply.at("result").at("contents").at(0).at("text").get<std::string>());
  std::vector<std::string> clients;
  // Converting row.at("client") to std::string throws if the field is not a string.
  for (const auto& row : sessions.at("clients")) clients.push_back(row.at("client"));
  return clients;
}

// A zombie keeps its /proc entry, so this stays true until the process has been reaped.
bool process_exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Polls every 10 ms. It returns true as soon as the predicate holds, and false only once a check
// fails after the 10-second deadline has passed.
template <typename Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(StdioHub, AnswersLinesOnStandardOutputOnly) {
  // Blank, whitespace-only and CRLF lines get no reply. "{not json" gets a parse error and the
  // notification (no id) gets nothing. The unknown method must echo the string id "x". The final
  // ping has leading spaces and no line feed, yet is answered at end of input: six replies in all.
  const std::string input = std::string("\n   \n\t \r\n{not json\n") + kPing7 +
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                            "\n" +
                            initialize_line("hub-client") +
                            R"({"jsonrpc":"2.0","id":"x","method":"nope"})"
                            "\n" +
                            kReadSessions + "  " + kPing7.substr(0, kPing7.size() - 1);  // last line without LF
  // The empty environment leaves the port probe to find no listener. Closing stdin after the input
  // makes the hub exit 0.
  const auto result = run_process(bin("velmora"), {"mcp"}, {}, input);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, kHubMessage);

  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each piece keeps its line feed. start reaches out.size() only if the last reply also ends with
  // one.
  for (std::size_t feed; (feed = result.out.find('\n', start)) != std::string::npos; start = feed + 1) {
    lines.push_back(result.out.substr(start, feed + 1 - start));
  }
  EXPECT_EQ(start, result.out.size()) << "every reply ends with a line feed";
  ASSERT_EQ(lines.size(), 6u) << result.out;
  EXPECT_EQ(lines[0], kParseErrorReply);
  EXPECT_EQ(lines[1], kPing7Reply);
  EXPECT_EQ(lines[2], kInitializeReply);
  EXPECT_EQ(lines[3], R"({"error":{"code":-32601,"message":"Method not found"},"id":"x","jsonrpc":"2.0"})"
                      "\n");
  // The session opened by the initialize earlier in the same input is the only one listed.
  EXPECT_EQ(session_clients(lines[4]), std::vector<std::string>{"hub-client"});
  EXPECT_EQ(lines[5], kPing7Reply);
}

// The hub has no confirmation prompt: a call that needs the user's answer is
// refused at once as nobody to ask, not after a 45-second wait.
TEST(StdioHub, RefusesAtOnceWhatNobodyHereCanConfirm) {
  // Per the comment above, this tool needs the user's answer; the ping after it shows the hub
  // keeps serving.
  const std::string input = initialize_line("hub-client") +
                            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"velmora_ui_focus"}})"
                            "\n" +
                            kPing7;
  const auto started = std::chrono::steady_clock::now();
  const auto result = run_process(bin("velmora"), {"mcp"}, {}, input);
  // Well under the 45-second wait the comment rules out, yet loose enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(result.status, 0) << result.err;
  // Skips the initialize reply and takes the second line, the tools/call reply.
  const auto second = result.out.find('\n') + 1;
  const json reply = json::parse(result.out.substr(second, result.out.find('\n', second) - second));
  const json tool = json::parse(reply.at("result").at("content").at(0).at("text").get<std::string>());
  EXPECT_EQ(tool,
            (json{{"code", "CONFIRMATION_REQUIRED"}, {"message", control::kNobodyToAskText}, {"success", false}}));
  EXPECT_NE(result.out.find(kPing7Reply), std::string::npos);
}

TEST(StdioHub, ShutsDownItsTerminalsAtEndOfInput) {
  const testing::TempDir dir;
  // PipedChild keeps stdin open, so replies can be read one by one before end of input is sent.
  PipedChild hub(bin("velmora"), {"mcp", "--stdio"}, testing::full_control_env(dir.path()));
  ASSERT_TRUE(hub.started());
  const json create{
      {"jsonrpc", "2.0"},
      {"id", 3},
      {"method", "tools/call"},
      {"params", {{"name", "velmora_workspace_create"}, {"arguments", {{"name", "hub"}, {"directory", dir.path()}}}}}};
  // Both requests go in one write; the replies must come back in request order.
  ASSERT_TRUE(hub.write(initialize_line("hub-client") + common::to_compact(create) + "\n"));
  EXPECT_EQ(hub.read_line(), kInitializeReply);
  // Given an explicit, longer wait, since the create call starts a shell before answering.
  const auto reply = hub.read_line(60000);
  ASSERT_TRUE(reply);
  const json result = json::parse(json::parse(*reply).at("result").at("content").at(0).at("text").get<std::string>());
  ASSERT_EQ(result.value("success", false), true) << result.dump();
  // The workspace's shell pid from the tool result, used to check that the hub ends it.
  const pid_t shell = result.at("workspace").at("pid").get<pid_t>();
  ASSERT_GT(shell, 0);
  EXPECT_TRUE(process_exists(shell));

  // End of input is the only signal that the hub should shut down here.
  hub.close_stdin();
  EXPECT_EQ(hub.wait(), 0);
  // The hub collected its shell before it exited.
  EXPECT_FALSE(process_exists(shell));
  // Shutting down writes nothing further to stdout.
  EXPECT_EQ(hub.rest_of_stdout(), "");
}

TEST(StdioHub, OverlongLineIsAParseErrorAndEndsTheHub) {
  // A line of exactly the limit is still read (a JSON text without an id: no reply).
  const std::string at_limit = "\"" + std::string(kMaxMcpLine - 2, 'a') + "\"\n";
  const std::string over_limit = std::string(kMaxMcpLine + 1, 'b') + "\n";
  // Order: the at-limit string (no reply), a ping (answered), the overlong line (parse error, then
  // exit 1), a final ping that is never read.
  const auto result = run_process(bin("velmora"), {"mcp"}, {}, at_limit + kPing7 + over_limit + kPing7, 60000);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kPing7Reply + kParseErrorReply);
  // The message states the limit as a byte count.
  EXPECT_EQ(result.err, kHubMessage + "velmora mcp: a line on standard input is longer than 8388608 bytes\n");
}

TEST(StdioHub, InvalidUtf8EndsTheHubWithStatusOne) {
  // The ping before the bad line is answered. The line with invalid UTF-8 gets no JSON reply, and
  // the final ping is never reached.
  const auto result =
      run_process(bin("velmora"), {"mcp"}, {}, kPing7 + "{\"id\":1,\"method\":\"\xc3\x28\"}\n" + kPing7);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kPing7Reply);
  EXPECT_EQ(result.err, kHubMessage + "velmora mcp: standard input is not valid UTF-8\n");
}

// An endpoint of this process on the MCP port, as a desktop or headless server holds it.
class StdioBridge : public ::testing::Test {
 protected:
  // Starts an MCP endpoint inside this test process on the port, so the velmora child's probe
  // finds a listener and bridges to it. A failed ASSERT here skips the test body.
  void SetUp() override {
    auto started = start_mcp_endpoint(state);
    ASSERT_TRUE(started) << started.error().message;
    endpoint = std::move(*started);
  }
  // Frees the port again, because the hub tests depend on nothing listening there.
  void TearDown() override { stop_mcp_endpoint(endpoint); }

  // Counts AI sessions straight from the endpoint's shared state, as seen from the instance side.
  std::size_t session_count() { return control::list_ai_sessions(*state).size(); }

  SharedState state = control::make_serving_state();
  McpEndpoint endpoint;
};

TEST_F(StdioBridge, CarriesTheClientToTheInstanceAndEndsWithItsInput) {
  // The end of input reaches the instance at once, so the bridge ends without
  // waiting for the instance's idle timeout.
  const auto result = run_process(bin("velmora"), {"mcp"}, {}, initialize_line("bridged-client") + kReadSessions);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, kBridgeMessage);
  const auto feed = result.out.find('\n');
  ASSERT_NE(feed, std::string::npos);
  EXPECT_EQ(result.out.substr(0, feed + 1), kInitializeReply);
  // The session was opened in the instance under the client's own name...
  EXPECT_EQ(session_clients(result.out.substr(feed + 1)), std::vector<std::string>{"bridged-client"});
  // ...and closed when the connection ended.
  EXPECT_TRUE(eventually([&] { return session_count() == 0; }));
}

TEST(StdioBridgeBytes, EndsWhenTheInstanceClosesWhileInputStaysOpen) {
  // Handles one connection: reads a single line and answers it. Returning from the handler ends
  // the instance side, while the bridge's stdin stays open.
  testing::ScriptedPeer instance(kMcpPort, [](int fd) {
    std::string buffer;
    const auto line = testing::read_socket_line(fd, buffer);
    testing::send_text(fd, "got:" + line.value_or("<nothing>") + "\n");
  });
  ASSERT_TRUE(instance.listening());
  PipedChild bridge(bin("velmora"), {"mcp"});
  ASSERT_TRUE(bridge.started());
  // Not MCP, not even JSON: the bridge passes bytes without looking at them.
  ASSERT_TRUE(bridge.write("plain \xff bytes\n"));
  EXPECT_EQ(bridge.read_line(), "got:plain \xff bytes\n");
  // Exits 0 with stdin still open, ended only by the instance closing.
  EXPECT_EQ(bridge.wait(), 0);
  EXPECT_EQ(bridge.all_of_stderr(), kBridgeMessage);
}

TEST(StdioBridgeBytes, EndOfInputReachesTheInstance) {
  // Reads until recv returns 0 or fails, then reports the count. A reply arrives only if the
  // bridge passes end of input on while it still reads the answer.
  testing::ScriptedPeer instance(kMcpPort, [](int fd) {
    std::string received;
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      received.append(chunk, static_cast<std::size_t>(got));
    }
    testing::send_text(fd, "received " + std::to_string(received.size()) + " bytes\n");
  });
  ASSERT_TRUE(instance.listening());
  // 100000 bytes with no line feed, many times larger than one 4096-byte chunk on the peer side.
  const std::string input(100000, 'z');
  const auto result = run_process(bin("velmora"), {"mcp"}, {}, input);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "received 100000 bytes\n");
  EXPECT_EQ(result.err, kBridgeMessage);
}

}  // namespace
}  // namespace velmora::mcp_host
