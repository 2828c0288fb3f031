// The MCP endpoint under clients that hold what it has: descriptors, connection
// slots, threads and line memory. Real loopback clients; a normal client is
// served throughout.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "control/app_state.hpp"
#include "mcp_host/internal/line_server.hpp"
#include "mcp_host/mcp_host.hpp"
#include "support/descriptor_limit.hpp"
#include "support/socket_client.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"

namespace velmora::mcp_host {
namespace {

using common::json;
using testing::DescriptorLimit;
using testing::SocketClient;

const testing::TempHome kHome;

const std::string kPing = "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n";
const std::string kPingReply = "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n";

template <typename Predicate>
bool eventually(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::size_t thread_count() {
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
  }
  return count;
}

// A socket made now and connected later: made before the descriptor limit
// drops, it needs no free descriptor when it connects.
common::UniqueFd unconnected_socket() { return common::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

bool connect_to(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// One request line on a connected socket and its reply line.
std::optional<std::string> exchange(int fd, const std::string& request) {
  std::string_view rest = request;
  while (!rest.empty()) {
    const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string reply;
  char byte = 0;
  while (reply.empty() || reply.back() != '\n') {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 30000) <= 0 || ::recv(fd, &byte, 1, 0) != 1) return std::nullopt;
    reply.push_back(byte);
  }
  return reply;
}

// True once the server has closed the connection (end of stream or reset).
bool closed_by_server(int fd, int timeout_ms = 30000) { return testing::closed_by_peer(fd, timeout_ms); }

// The lowest descriptor number free now: where the next open lands.
int lowest_free_descriptor() {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(probe);
  return probe;
}

class McpPressureTest : public ::testing::Test {
 protected:
  void start(McpEndpointLimits limits = {}) {
    auto started = start_mcp_endpoint(state, "127.0.0.1:0", {}, limits);
    ASSERT_TRUE(started) << started.error().message;
    endpoint = std::move(*started);
    port = endpoint.local_address.port();
  }
  void TearDown() override { stop_mcp_endpoint(endpoint); }

  SharedState state = control::make_serving_state();
  McpEndpoint endpoint;
  std::uint16_t port = 0;
};

// Out of descriptors, the endpoint closes the connections idle longest to take
// new ones: a flood of idle clients never stops it accepting, and a client
// arriving during or after the flood is served.
TEST_F(McpPressureTest, RunningOutOfDescriptorsNeverStopsAccepting) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checker opens a pipe to test memory it reports on
  // (the logger's objects, when the endpoint warns): with no descriptor left it
  // reports a fault that is not there.
  GTEST_SKIP() << "the sanitizer runtime needs descriptors this test takes away";
#endif
  start({.max_connections = 100000});
  constexpr int kFlood = 400;
  constexpr int kNormalEvery = 50;
  std::vector<common::UniqueFd> flood;
  std::vector<common::UniqueFd> normal;
  for (int i = 0; i < kFlood; ++i) flood.push_back(unconnected_socket());
  for (int i = 0; i <= kFlood / kNormalEvery; ++i) normal.push_back(unconnected_socket());
  ASSERT_TRUE(flood.back() && normal.back());

  // Room for a few dozen connections on the server's side, far fewer than the flood.
  const DescriptorLimit limit(static_cast<rlim_t>(lowest_free_descriptor() + 40));
  ASSERT_TRUE(limit.set());
  std::size_t served = 0;
  for (int i = 0; i < kFlood; ++i) {
    ASSERT_TRUE(connect_to(flood[static_cast<std::size_t>(i)].get(), port)) << i;
    if ((i + 1) % kNormalEvery != 0) continue;
    const int client = normal[served++].get();
    ASSERT_TRUE(connect_to(client, port));
    EXPECT_EQ(exchange(client, kPing), kPingReply) << "after " << i + 1 << " idle connections";
  }
  // The first idle ones were closed to make room.
  EXPECT_TRUE(closed_by_server(flood.front().get()));
  flood.clear();
  const int after = normal[served].get();
  ASSERT_TRUE(connect_to(after, port));
  EXPECT_EQ(exchange(after, kPing), kPingReply);
}

// Past its connection limit the endpoint closes the connection idle longest
// for each newcomer; the newest ones stay and are served.
TEST_F(McpPressureTest, ConnectionLimitShedsTheOldestIdle) {
  constexpr std::size_t kLimit = 16;
  constexpr std::size_t kClients = 40;
  start({.max_connections = kLimit});
  std::vector<std::unique_ptr<SocketClient>> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<SocketClient>(port));
    ASSERT_TRUE(clients.back()->valid());
    // Served in turn, each is the most recently active when the next arrives.
    ASSERT_TRUE(clients.back()->send(kPing));
    ASSERT_EQ(clients.back()->read_line(), kPingReply) << i;
  }
  // A client's hand-back after its reply and the next client's arrival may
  // reach the poller in either order, so the two at the boundary may trade
  // places; everything either side of them is fixed.
  for (std::size_t i = 0; i + 1 < kClients - kLimit; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(closed_by_server(clients[i]->fd()));
  }
  for (std::size_t i = kClients - kLimit + 1; i < kClients; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(clients[i]->send(kPing));
    EXPECT_EQ(clients[i]->read_line(), kPingReply);
  }
  // Of the two at the boundary exactly one was closed.
  const bool first_closed = closed_by_server(clients[kClients - kLimit - 1]->fd(), 0);
  const bool second_closed = closed_by_server(clients[kClients - kLimit]->fd(), 0);
  EXPECT_NE(first_closed, second_closed);
}

// Connections waiting for their next line, silent or half-way through one,
// hold no thread; a normal client is served beside them.
TEST_F(McpPressureTest, WaitingConnectionsHoldNoThread) {
  start();
  const std::size_t before = thread_count();
  std::vector<std::unique_ptr<SocketClient>> clients;
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<SocketClient>(port));
    ASSERT_TRUE(clients.back()->valid());
    if (i % 2 == 1) {
      ASSERT_TRUE(clients.back()->send("{\"jsonrpc\":\"2.0\",\"id\":"));
    }
  }
  SocketClient normal(port);
  ASSERT_TRUE(normal.send(kPing));
  EXPECT_EQ(normal.read_line(), kPingReply);
  // The worker that answered may still be waiting for more work: at most one more.
  EXPECT_LE(thread_count(), before + 1);
  // The half-sent requests are still whole when they end.
  for (std::size_t i = 1; i < clients.size(); i += 2) {
    ASSERT_TRUE(clients[i]->send("5,\"method\":\"ping\"}\n"));
    EXPECT_EQ(clients[i]->read_line(), "{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  }
}

// Many clients each holding megabytes of an unended line: the connections
// holding the most are closed, and an ordinary client's 1 MiB file write,
// within its fair share, succeeds all along. What they held is given back.
TEST_F(McpPressureTest, FairLineBudgetKeepsOrdinaryLargeRequestsServed) {
  const testing::TempDir root;
  state->start_directory = root.path().string();
  control::set_permission(*state, storage::PermissionLevel::kFullControl);
  start();
  const std::string content(1024 * 1024, 'a');
  SocketClient writer(port);
  ASSERT_TRUE(writer.valid());
  // As every MCP client does, it has been served before it sends a large request.
  ASSERT_TRUE(writer.send(kPing));
  ASSERT_EQ(writer.read_line(), kPingReply);
  constexpr int kHogs = 40;
  const std::string chunk(256 * 1024, 'x');
  constexpr int kChunks = 32;  // 8 MiB each
  std::atomic<bool> flooding{true};
  std::vector<std::jthread> hogs;
  for (int h = 0; h < kHogs; ++h) {
    hogs.emplace_back([&] {
      SocketClient hog(port);
      if (!hog.valid()) return;
      for (int c = 0; c < kChunks && hog.send(chunk); ++c) {
      }
      // Held open, unended, until the ordinary client is done.
      while (flooding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
  }

  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const json request = {{"jsonrpc", "2.0"},
                          {"id", i},
                          {"method", "tools/call"},
                          {"params",
                           {{"name", "velmora_fs_write"},
                            {"arguments",
                             {{"directory", root.path().string()},
                              {"path", "big" + std::to_string(i) + ".txt"},
                              {"content", content}}}}}};
    ASSERT_TRUE(writer.send(request.dump() + "\n"));
    const auto line = writer.read_line(60000);
    ASSERT_TRUE(line.has_value());
    const json reply = json::parse(*line, nullptr, false);
    ASSERT_FALSE(reply.is_discarded()) << *line;
    EXPECT_EQ(reply["result"]["isError"], false) << line->substr(0, 300);
    EXPECT_LE(endpoint.server->held_line_bytes(), kMaxMcpHeldBytes);
  }
  flooding = false;
  hogs.clear();
  EXPECT_TRUE(eventually([&] { return endpoint.server->held_line_bytes() == 0; }))
      << endpoint.server->held_line_bytes();
  ASSERT_TRUE(writer.send(kPing));
  EXPECT_EQ(writer.read_line(), kPingReply);
}

}  // namespace
}  // namespace velmora::mcp_host
