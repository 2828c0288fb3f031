// The connection attempt with a deadline, against real loopback listeners.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "mcp_host/internal/tcp_probe.hpp"
#include "platform/socket_address.hpp"
#include "support/loopback.hpp"

namespace velmora::mcp_host::internal {
namespace {

platform::SocketAddress loopback(std::uint16_t port) {
  return *platform::parse_socket_address("127.0.0.1:" + std::to_string(port));
}

TEST(ConnectWithin, ConnectsToAListener) {
  const auto listener = testing::listen_loopback();
  ASSERT_TRUE(listener);
  auto connection = connect_within(loopback(testing::local_port(listener.get())), kProbeTimeout);
  ASSERT_TRUE(connection) << connection.error().message;
  // Back in blocking mode for the plain reads and writes that follow.
  EXPECT_EQ(::fcntl(connection->get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(connection->get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(ConnectWithin, RefusedPortFails) {
  const auto connection = connect_within(loopback(testing::refused_port()), kProbeTimeout);
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message.find("os error"), std::string::npos) << connection.error().message;
}

TEST(ConnectWithin, GivesUpOnAListenerThatNeverAnswers) {
  const testing::SilentListener silent;
  const auto started = std::chrono::steady_clock::now();
  const auto connection = connect_within(loopback(silent.port()), kProbeTimeout);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(connection);
  EXPECT_NE(connection.error().message.find("timed out"), std::string::npos) << connection.error().message;
  // Not a speed check: only that the deadline ends the attempt at all.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_GE(took, kProbeTimeout - std::chrono::milliseconds(5));
}

}  // namespace
}  // namespace velmora::mcp_host::internal
