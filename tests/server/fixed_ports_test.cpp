// velmora-server on its fixed ports, 127.0.0.1:47822 and 127.0.0.1:47823.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/socket_client.hpp"
#include "support/temp_home.hpp"

namespace velmora::server {
namespace {

const testing::TempHome kHome;

// Starts velmora-server with no arguments and no environment address.
class DefaultServer : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pid = ::fork();
    ASSERT_GE(m_pid, 0);
    if (m_pid == 0) {
      ::unsetenv("VELMORA_BIND");
      ::unsetenv("VELMORA_SERVER_TOKEN");
      const std::string program = std::string(VELMORA_BIN_DIR) + "/velmora-server";
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(wait_until([] { return testing::SocketClient(47822).valid() && testing::SocketClient(47823).valid(); }));
  }
  void TearDown() override {
    ::kill(m_pid, SIGINT);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  template <typename Predicate>
  static bool wait_until(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  pid_t m_pid = -1;
};

TEST_F(DefaultServer, HealthOnTheDefaultAddress) {
  const auto health = testing::http_exchange(47822, testing::http_request_text("GET", "/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
}

TEST_F(DefaultServer, McpOnTheFixedAddress) {
  testing::SocketClient client(47823);
  ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n"));
  EXPECT_EQ(client.read_line(),
            std::string(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"resources":{},"tools":{"listChanged":false}},)"
                        R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Velmora","version":"0.1.0"}}})") +
                "\n");
}

TEST_F(DefaultServer, WebPagePostToMcpRunsNothing) {
  // What a browser sends for a text/plain form post: the JSON body must not run.
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  testing::SocketClient client(47823);
  ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nHost: 127.0.0.1:47823\r\nOrigin: http://evil.example\r\n"
                          "Content-Type: text/plain\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
  bool closed = false;
  EXPECT_EQ(client.read_to_end(10000, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(DefaultServer, SecondServerRunsWithoutMcp) {
  // A second server on another API address cannot take the MCP port and says so.
  const std::string program = std::string(VELMORA_BIN_DIR) + "/velmora-server";
  int err_pipe[2];
  ASSERT_EQ(::pipe(err_pipe), 0);
  const pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    ::dup2(err_pipe[1], 2);
    ::execl(program.c_str(), program.c_str(), "--bind", "127.0.0.1:0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  std::string err;
  char chunk[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (err.find("Terminals remain available.") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    const ssize_t got = ::read(err_pipe[0], chunk, sizeof chunk);
    if (got <= 0) break;
    err.append(chunk, static_cast<std::size_t>(got));
  }
  ::kill(second, SIGTERM);
  int status = 0;
  ::waitpid(second, &status, 0);
  ::close(err_pipe[0]);
  EXPECT_NE(err.find("MCP unavailable: could not bind MCP on 127.0.0.1:47823: Address already in use (os error 98). "
                     "Terminals remain available."),
            std::string::npos)
      << err;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velmora::server
