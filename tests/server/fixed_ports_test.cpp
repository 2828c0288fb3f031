// velmora-server on its fixed ports, 127.0.0.1:47822 and 127.0.0.1:47823.
#include <gtest/gtest.h>

#include "server/server_process.hpp"
#include "support/process.hpp"
#include "support/socket_client.hpp"
#include "support/temp_home.hpp"

namespace velmora::server {
namespace {

using testing::bin;
using testing::ServerProcess;

// One TempHome lives for the whole test binary, from before the first test to after the last, so
// every server started in this file runs while it exists.
const testing::TempHome kHome;

// velmora-server with no arguments and no address or token in the environment.
class DefaultServer : public ::testing::Test {
 protected:
  // Each wait searches all the standard error captured so far, so the API line and the MCP line
  // are found in whatever order they were printed; if either never appears, the test stops here
  // and shows the server's output.
  void SetUp() override {
    ASSERT_TRUE(
        server.wait_for(std::regex("Velmora server listening on http://127\\.0\\.0\\.1:47822 \\(mode server\\)")))
        << server.stderr_text();
    ASSERT_TRUE(server.wait_for(std::regex("Velmora MCP listening on 127\\.0\\.0\\.1:47823"))) << server.stderr_text();
  }
  void TearDown() override {
    // The server must leave on SIGINT with status 0, and TearDown makes this check even after a
    // test body has failed part of the way through.
    server.signal(SIGINT);
    EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
  }

  ServerProcess server{bin("velmora-server"), {}, {"VELMORA_BIND=", "VELMORA_SERVER_TOKEN="}};
};

TEST_F(DefaultServer, HealthOnTheDefaultAddress) {
  const auto health = testing::http_exchange(47822, testing::http_request_text("GET", "/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
}

TEST_F(DefaultServer, McpOnTheFixedAddress) {
  testing::SocketClient client(47823);
  ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                          "\n"));
  // The reply is compared byte for byte, so key order and the newline that ends each reply line
  // are both part of the check.
  EXPECT_EQ(
      client.read_line(),
      std::string(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"resources":{},"tools":{"listChanged":false}},)"
                  R"("protocolVersion":"2024-11-05","serverInfo":{"name":"Velmora","version":"0.1.0"}}})") +
          "\n");
}

TEST_F(DefaultServer, WebPagePostToMcpRunsNothing) {
  // What a browser sends for a text/plain form post: the JSON body must not run.
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  testing::SocketClient client(47823);
  ASSERT_TRUE(
      client.send("POST / HTTP/1.1\r\nHost: 127.0.0.1:47823\r\nOrigin: http://evil.example\r\n"
                  "Content-Type: text/plain\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body));
  // Nothing read and the connection closed means the server dropped the HTTP-framed request
  // without running the ping inside its body.
  bool closed = false;
  EXPECT_EQ(client.read_to_end(10000, &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(DefaultServer, SecondServerRunsWithoutMcp) {
  // A second server on another API address cannot take the MCP port and says so.
  ServerProcess second(bin("velmora-server"), {"--bind", "127.0.0.1:0"});
  EXPECT_TRUE(second.wait_for(std::regex(
      "MCP unavailable: could not bind MCP on 127\\.0\\.0\\.1:47823: Address already in use \\(os error 98\\)\\. "
      "Terminals remain available\\.")))
      << second.stderr_text();
  // port() reads the listening line, so a second server bound to port 0 reports the port it
  // actually got, even though its MCP bind failed.
  const auto port = second.port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(testing::http_exchange(port, testing::http_request_text("GET", "/health")).status, 200);
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait_exit(), 0);
}

}  // namespace
}  // namespace velmora::server
