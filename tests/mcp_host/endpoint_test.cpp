// The MCP endpoint over real loopback connections.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "control/app_state.hpp"
#include "control/gate.hpp"
#include "mcp_host/mcp_host.hpp"
#include "platform/peer_uid.hpp"
#include "support/socket_client.hpp"
#include "support/temp_home.hpp"

namespace velmora::mcp_host {
namespace {

using common::json;
using testing::SocketClient;

const testing::TempHome kHome;

const std::string kPing7 = std::string(R"({"id":7,"jsonrpc":"2.0","result":{}})") + "\n";

// Waits up to 10 s for a condition.
template <typename Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class McpEndpointTest : public ::testing::Test {
 protected:
  void start(McpConnectionTimeouts timeouts = {}) {
    auto started = start_mcp_endpoint(state, "127.0.0.1:0", timeouts);
    ASSERT_TRUE(started) << started.error().message;
    endpoint = std::move(*started);
    port = endpoint.local_address.port();
  }
  void TearDown() override { stop_mcp_endpoint(endpoint); }

  std::size_t session_count() { return control::list_ai_sessions(*state).size(); }

  SharedState state = control::make_serving_state();
  McpEndpoint endpoint;
  std::uint16_t port = 0;
};

TEST_F(McpEndpointTest, ServesLinesOnOneConnection) {
  start();
  EXPECT_EQ(endpoint.status, EndpointStatus::kIpv4);
  SocketClient client(port);
  ASSERT_TRUE(client.valid());
  // Blank lines are skipped, a bad line is answered and the next one still served,
  // CR LF endings and surrounding spaces are trimmed.
  ASSERT_TRUE(client.send("   \n\n{not json\r\n  {\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}  \r\n"));
  EXPECT_EQ(client.read_line(), parse_error_reply());
  EXPECT_EQ(client.read_line(), kPing7);
  // A notification gets nothing; the following request is answered.
  ASSERT_TRUE(client.send("{\"method\":\"notifications/initialized\"}\n{\"id\":7,\"method\":\"ping\"}\n"));
  EXPECT_EQ(client.read_line(), kPing7);
  // A last line without a line feed is served before the end of the stream.
  ASSERT_TRUE(client.send("{\"id\":7,\"method\":\"ping\"}"));
  client.shutdown_write();
  EXPECT_EQ(client.read_line(), kPing7);
  bool closed = false;
  EXPECT_EQ(client.read_to_end(10000, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(McpEndpointTest, EndingAConnectionClosesItsSession) {
  start();
  {
    SocketClient client(port);
    ASSERT_TRUE(client.send(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"Tester"}}})"
                            "\n"));
    ASSERT_TRUE(client.read_line());
    EXPECT_EQ(session_count(), 1u);
  }
  EXPECT_TRUE(eventually([&] { return session_count() == 0; }));
}

TEST_F(McpEndpointTest, SilentClientIsDisconnected) {
  start({.read = std::chrono::milliseconds(300), .write = std::chrono::seconds(15)});
  SocketClient client(port);
  ASSERT_TRUE(client.send(R"({"id":1,"method":"initialize"})"
                          "\n"));
  ASSERT_TRUE(client.read_line());
  EXPECT_EQ(session_count(), 1u);
  bool closed = false;
  client.read_to_end(10000, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(eventually([&] { return session_count() == 0; }));
}

TEST_F(McpEndpointTest, InvalidUtf8EndsTheConnection) {
  start();
  SocketClient client(port);
  ASSERT_TRUE(client.send("{\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}\n{\"id\":7,\"method\":\"ping\"}\n"));
  bool closed = false;
  EXPECT_EQ(client.read_to_end(10000, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(McpEndpointTest, OverlongLineGetsParseErrorAndClose) {
  start();
  SocketClient client(port);
  const std::string line(kMaxMcpLine + 1, ' ');
  // The server may close while the client is still sending; what it said first counts.
  std::thread sender([&] { (void)client.send(line + "\n{\"id\":7,\"method\":\"ping\"}\n"); });
  bool closed = false;
  const std::string received = client.read_to_end(20000, &closed);
  sender.join();
  EXPECT_EQ(received, parse_error_reply());
  EXPECT_TRUE(closed);
}

TEST_F(McpEndpointTest, LineOfExactlyTheLimitIsServed) {
  start();
  SocketClient client(port);
  const std::string request = R"({"id":7,"method":"ping"})";
  std::thread sender([&] { (void)client.send(request + std::string(kMaxMcpLine - request.size(), ' ') + "\n"); });
  EXPECT_EQ(client.read_line(20000), kPing7);
  sender.join();
}

TEST_F(McpEndpointTest, HttpRequestsAreClosedUnanswered) {
  start();
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case kCases[] = {
      {"form post from a page",
       "POST / HTTP/1.1\r\nHost: 127.0.0.1:47823\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body},
      {"request line with a path", "GET /sse\n" + body},
      {"version at the end", "OPTIONS * HTTP/1.0\n" + body},
      {"header first", "host: 127.0.0.1\n" + body},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SocketClient client(port);
    ASSERT_TRUE(client.send(c.bytes));
    bool closed = false;
    EXPECT_EQ(client.read_to_end(10000, &closed), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(session_count(), 0u);
}

TEST_F(McpEndpointTest, HttpLookalikesInJsonAreServed) {
  EXPECT_FALSE(looks_like_http(R"({"id":1,"method":"GET /x"})"));
  EXPECT_FALSE(looks_like_http("get /lower"));
  EXPECT_FALSE(looks_like_http("GET nothing"));
  EXPECT_FALSE(looks_like_http("hostname: x"));
  EXPECT_TRUE(looks_like_http("PUT /x"));
  EXPECT_TRUE(looks_like_http("Origin: http://a"));
  EXPECT_TRUE(looks_like_http("whatever HTTP/1.1"));
}

TEST_F(McpEndpointTest, StartFailures) {
  start();
  const std::string taken = "127.0.0.1:" + std::to_string(port);
  const auto second = start_mcp_endpoint(state, taken);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "could not bind MCP on " + taken + ": Address already in use (os error 98)");

  const auto outside = start_mcp_endpoint(state, "0.0.0.0:0");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "refusing to bind MCP outside the loopback interface. Remote control stays off.");

  const auto invalid = start_mcp_endpoint(state, "localhost:47823");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "invalid MCP address localhost:47823");
  // Failed starts keep no reference to the state.
  EXPECT_TRUE(eventually([&] { return state.use_count() == 2; }));
}

TEST_F(McpEndpointTest, StopEndsAccepting) {
  start();
  EXPECT_TRUE(endpoint.running());
  stop_mcp_endpoint(endpoint);
  EXPECT_FALSE(endpoint.running());
  EXPECT_EQ(endpoint.status, EndpointStatus::kStopped);
  stop_mcp_endpoint(endpoint);  // a second stop does nothing
  SocketClient late(port);
  EXPECT_FALSE(late.valid());
}

// Connections that are silent (one between two messages, one halfway through a
// line) would each hold a thread for the 120 s read time-out; stopping the
// endpoint wakes them, closes their sessions and joins their threads.
TEST_F(McpEndpointTest, StopEndsSilentConnectionsAndJoinsThem) {
  start();
  SocketClient between(port);
  ASSERT_TRUE(between.send(R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"Idle"}}})"
                           "\n"));
  ASSERT_TRUE(between.read_line());
  SocketClient halfway(port);
  ASSERT_TRUE(halfway.send(R"({"id":2,"method":"initialize")"));
  // Connections are accepted in order: once a later one is answered, both are being served.
  SocketClient later(port);
  ASSERT_TRUE(later.send("{\"id\":7,\"method\":\"ping\"}\n"));
  ASSERT_EQ(later.read_line(), kPing7);
  EXPECT_EQ(session_count(), 1u);

  const auto started = std::chrono::steady_clock::now();
  stop_mcp_endpoint(endpoint);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "waited for the read time-out";
  // Joined, not merely told: nothing is left to close the session later or to
  // hold the state.
  EXPECT_EQ(session_count(), 0u);
  EXPECT_EQ(state.use_count(), 1);
  for (SocketClient* client : {&between, &halfway}) {
    bool closed = false;
    EXPECT_EQ(client->read_to_end(10000, &closed), "");
    EXPECT_TRUE(closed);
  }
}

TEST_F(McpEndpointTest, PeerOwnerIsFound) {
  start();
  SocketClient client(port);
  ASSERT_TRUE(client.valid());
  // From the client's side the server is the peer; both belong to this process's user.
  EXPECT_EQ(platform::tcp_peer_uid(client.fd()), ::geteuid());
}

TEST_F(McpEndpointTest, OtherUsersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  start();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Connect as "nobody"; exit 0 only when the server closes without answering.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    SocketClient client(port);
    if (!client.valid() || !client.send("{\"id\":7,\"method\":\"ping\"}\n")) ::_exit(4);
    bool closed = false;
    const std::string received = client.read_to_end(10000, &closed);
    ::_exit(received.empty() && closed ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Root itself is still served.
  SocketClient client(port);
  ASSERT_TRUE(client.send("{\"id\":7,\"method\":\"ping\"}\n"));
  EXPECT_EQ(client.read_line(), kPing7);
}

TEST_F(McpEndpointTest, ManyConnectionsUnderLoad) {
  start();
  constexpr int kConnections = 100;
  constexpr int kCalls = 200;
  constexpr int kStatusEvery = 50;
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      SocketClient client(port);
      if (!client.valid()) return;
      for (int i = 0; i < kCalls; ++i) {
        const std::string id = std::to_string(c) + "-" + std::to_string(i);
        // A status call runs the machine-identity probes (child processes), so
        // they are mixed in sparingly among the pings.
        const bool status_call = i % kStatusEvery == kStatusEvery - 1;
        const json request = status_call
                                 ? json{{"jsonrpc", "2.0"},
                                        {"id", id},
                                        {"method", "tools/call"},
                                        {"params", {{"name", "velmora_app_status"}, {"arguments", json::object()}}}}
                                 : json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}};
        if (!client.send(request.dump() + "\n")) return;
        const auto line = client.read_line(60000);
        if (!line) return;
        const json reply = json::parse(*line, nullptr, false);
        if (reply.is_discarded() || reply.value("id", json()) != id || !reply.contains("result")) return;
        if (status_call && reply["result"]["isError"] != false) return;
        good.fetch_add(1);
      }
    });
  }
  for (auto& thread : clients) thread.join();
  EXPECT_EQ(good.load(), kConnections * kCalls);
  EXPECT_TRUE(eventually([&] { return session_count() == 0; }));
}

}  // namespace
}  // namespace velmora::mcp_host

namespace velmora::mcp_host {
namespace {

// This process's peak resident memory, in bytes (VmHWM).
[[maybe_unused]] std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
  }
  return 0;
}

// Many clients that each send a long line without its end cannot together make
// the endpoint hold more than its shared bound: those that would pass it are
// answered as a too-long line and closed, and a well-behaved client is served
// all along.
TEST_F(McpEndpointTest, ManyUnfinishedLinesStayWithinOneBound) {
  start();
  constexpr int kClients = 40;
  const std::string unfinished(kMaxMcpLine - 1, 'x');
  std::vector<std::unique_ptr<SocketClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<SocketClient>(port));
    ASSERT_TRUE(clients.back()->valid());
  }
  {
    std::vector<std::jthread> senders;
    for (auto& client : clients) {
      senders.emplace_back([&client, &unfinished] { (void)client->send(unfinished); });
    }
  }
  SocketClient good(port);
  ASSERT_TRUE(good.send("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n"));
  EXPECT_EQ(good.read_line(), kPing7);

  // Each line ends now: a client still connected is answered as for any bad
  // line, one closed earlier got the same answer before its end.
  for (auto& client : clients) {
    (void)client->send("\n");
    const auto reply = client->read_line();
    if (reply) {
      EXPECT_EQ(*reply, parse_error_reply());
    }
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators keep freed memory in quarantine and add shadow
  // memory, so only a plain build measures the process as users run it.
  EXPECT_LT(peak_resident_bytes(), std::size_t{256} * 1024 * 1024);
#endif
  ASSERT_TRUE(good.send("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n"));
  EXPECT_EQ(good.read_line(), kPing7);
}

}  // namespace
}  // namespace velmora::mcp_host
