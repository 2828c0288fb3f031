// The owner of the other end of a loopback connection, through real sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/unique_fd.hpp"
#include "platform/peer_uid.hpp"
#include "platform/socket_address.hpp"

namespace velmora::platform {
namespace {

constexpr uid_t kNobody = 65534;

struct Connection {
  common::UniqueFd listener;
  common::UniqueFd client;
  common::UniqueFd accepted;
};

SocketAddress address_of(const std::string& text) {
  const auto parsed = parse_socket_address(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SocketAddress{});
}

// A listener on `listen_on`, a client connected to it through `connect_host`
// (the listener's port appended), and the accepted end. Invalid parts when the
// machine has no such address.
Connection connect_pair(const std::string& listen_on, const std::string& connect_host) {
  Connection connection;
  auto listener = bind_tcp_listener(address_of(listen_on), 16);
  if (!listener) return connection;
  connection.listener = std::move(*listener);
  const auto port = local_socket_address(connection.listener.get())->port();
  auto client = connect_tcp(address_of(connect_host + ":" + std::to_string(port)));
  if (!client) return connection;
  connection.client = std::move(*client);
  connection.accepted = common::UniqueFd(::accept4(connection.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return connection;
}

TEST(PeerUid, OwnUserIsFoundOnEveryAddressFamily) {
  struct Case {
    const char* name;
    std::string listen_on;
    std::string connect_host;
  };
  const Case kCases[] = {
      {"IPv4", "127.0.0.1:0", "127.0.0.1"},
      {"another loopback address", "127.0.0.2:0", "127.0.0.2"},
      {"IPv6", "[::1]:0", "[::1]"},
      {"dual-stack client to an IPv4 listener", "127.0.0.1:0", "[::ffff:127.0.0.1]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Connection connection = connect_pair(c.listen_on, c.connect_host);
    if (!connection.accepted) {
      ADD_FAILURE_AT(__FILE__, __LINE__) << "no connection; IPv6 loopback missing?";
      continue;
    }
    EXPECT_EQ(tcp_peer_uid(connection.accepted.get()), ::geteuid());
    EXPECT_TRUE(tcp_peer_is_own_user(connection.accepted.get()));
    // Seen from the client, the listener's end is the peer.
    EXPECT_EQ(tcp_peer_uid(connection.client.get()), ::geteuid());
  }
}

TEST(PeerUid, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto listener = bind_tcp_listener(address_of("127.0.0.1:0"), 16);
  ASSERT_TRUE(listener);
  const auto port = local_socket_address(listener->get())->port();
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int release[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As "nobody": connect, then hold the connection open until released.
    ::close(release[1]);
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(3);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) ::_exit(4);
    char byte = 0;
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  common::UniqueFd accepted(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(tcp_peer_uid(accepted.get()), kNobody);
  EXPECT_FALSE(tcp_peer_is_own_user(accepted.get()));
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A closed socket lingering in TIME_WAIT reports uid 0, which is root's: it
// must count as no owner, or any late connection would pass as root's.
TEST(PeerUid, NoOwnerWithoutALiveSocket) {
  EXPECT_EQ(tcp_socket_owner(address_of("127.0.0.1:1"), address_of("127.0.0.1:2")), std::nullopt);
  EXPECT_EQ(tcp_socket_owner(address_of("[::1]:1"), address_of("[::1]:2")), std::nullopt);
  EXPECT_EQ(tcp_socket_owner(address_of("127.0.0.1:1"), address_of("[::1]:2")), std::nullopt);

  Connection connection = connect_pair("127.0.0.1:0", "127.0.0.1");
  ASSERT_TRUE(connection.accepted);
  const SocketAddress client_end = *local_socket_address(connection.client.get());
  const SocketAddress server_end = *local_socket_address(connection.accepted.get());
  EXPECT_EQ(tcp_socket_owner(client_end, server_end), ::geteuid());
  // The client closes first, so its socket is the one left in TIME_WAIT.
  connection.client.reset();
  connection.accepted.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tcp_socket_owner(client_end, server_end) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(tcp_socket_owner(client_end, server_end), std::nullopt);
}

}  // namespace
}  // namespace velmora::platform
